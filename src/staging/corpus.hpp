#pragma once
// The records staging leaves about a corpus of message files: the corpus report of a
// "messages" attestation, the ingestion record of an "ingested" attestation, and the place of
// one message (`At`) that findings point at. Read only; every member is kept as written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/document.hpp"

namespace pelcro::staging {

// The identity of an ingested set of files (Ingested::set, a "corpus" coordinate's ingested).
struct IngestionId {
  std::string text;
  friend bool operator==(const IngestionId&, const IngestionId&) = default;
};

struct PathCount {
  std::uint64_t occurrences = 0;
  bool recognised = false;
  friend bool operator==(const PathCount&, const PathCount&) = default;
};

struct ControlCounts {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t none = 0;
  friend bool operator==(const ControlCounts&, const ControlCounts&) = default;
};

struct Lifecycle {
  std::string id;
  std::string refers;
  std::string function;
  std::vector<std::string> amendment;
  std::vector<std::string> cancellation;
  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};

struct CorpusReport {
  std::uint64_t files = 0;
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
  std::map<std::string, std::uint64_t> by_type;
  std::map<std::string, std::uint64_t> states;
  std::uint64_t accounts = 0;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::uint64_t rows = 0;
  std::map<std::string, std::uint64_t> grains;
  std::map<std::string, PathCount> paths;
  std::map<std::string, std::string> definitions;
  std::map<std::string, std::string> profiles;
  ControlCounts controls;
  std::optional<Lifecycle> lifecycle;
  friend bool operator==(const CorpusReport&, const CorpusReport&) = default;
};

struct FileFailure {
  std::string path;
  std::string why;
  friend bool operator==(const FileFailure&, const FileFailure&) = default;
};

struct ChangedFile {
  std::string path;
  std::string ingested;
  std::string now;
  friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

struct Ingested {
  IngestionId set;
  std::vector<std::string> read;
  std::vector<FileFailure> failed;
  std::vector<ChangedFile> changed;
  std::vector<std::string> removed;
  friend bool operator==(const Ingested&, const Ingested&) = default;
};

// One message of a corpus: its file and its number in that file.
struct At {
  std::string file;
  std::uint64_t message = 0;
  friend bool operator==(const At&, const At&) = default;
};

// Each reads one value (object by member name, or array of the members in declared order),
// from document text or from the members set aside while an attestation's tag was sought.
doc::Status read(doc::Reader& r, IngestionId& out);
doc::Status read(doc::Reader& r, PathCount& out);
doc::Status read(doc::Reader& r, ControlCounts& out);
doc::Status read(doc::Reader& r, Lifecycle& out);
doc::Status read(doc::Reader& r, CorpusReport& out);
doc::Status read(doc::Reader& r, FileFailure& out);
doc::Status read(doc::Reader& r, ChangedFile& out);
doc::Status read(doc::Reader& r, Ingested& out);
doc::Status read(doc::Reader& r, At& out);

}  // namespace pelcro::staging
