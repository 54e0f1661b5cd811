#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane::testing {

// The size of the largest file without a name that process pid holds open, or
// -1: how far a run has written an entry it has not yet put in place.
inline std::int64_t UnnamedBytes(pid_t pid) {
  namespace fs = std::filesystem;
  std::int64_t largest = -1;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    std::error_code bad;
    const std::string target = fs::read_symlink(e.path(), bad).string();
    if (bad || target.find("(deleted)") == std::string::npos) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) largest = std::max<std::int64_t>(largest, st.st_size);
  }
  return largest;
}

}  // namespace korvane::testing
