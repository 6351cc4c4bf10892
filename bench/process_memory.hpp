#pragma once
// The benchmark process's own resident memory, where the system reports it (Linux).
#include <fstream>
#include <string>

namespace pelcro::bench {

// A figure of /proc/self/status in MiB (its line "{key} {kB} kB"); 0 where there is none.
inline double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

// The peak resident memory since the last reset.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double peak_memory_mib() { return status_mib("VmHWM:"); }
inline double resident_mib() { return status_mib("VmRSS:"); }

}  // namespace pelcro::bench
