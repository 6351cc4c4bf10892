#pragma once
// The server as a test runs it under another user's id (a test run as root that needs a file's
// modes to hold): the build's server lies in the checkout, which may sit where that user cannot
// enter (a root user's home, a folder made by mktemp -d). So the server, with the DuckDB library
// it loads from beside itself, is copied as an install lays them out into a folder of its own
// in the system's temporary folder, which that user can reach; removed with this object.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelcro::testing {

class ServerForUser {
 public:
  explicit ServerForUser(std::uint32_t user);
  ServerForUser(const ServerForUser&) = delete;
  ServerForUser& operator=(const ServerForUser&) = delete;
  ~ServerForUser();

  // The copy the user runs; empty when it cannot, and `unreachable` says why.
  const std::string& binary() const { return binary_; }
  const std::string& unreachable() const { return unreachable_; }
  // What to run the copy with: a sanitized suite's report files (in the checkout) are written
  // in the copy's folder instead, and moved to where the suite looks for them as the copy is
  // removed.
  const std::vector<std::string>& environment() const { return environment_; }

 private:
  std::filesystem::path folder_;
  std::string binary_;
  std::string unreachable_;
  std::vector<std::string> environment_;
  std::filesystem::path reports_;      // where the copy writes its reports
  std::filesystem::path reports_for_;  // where the suite reads them
};

}  // namespace pelcro::testing
