// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace korvane::testing {

// Long enough that a scan of holes (about 11 GiB/s on a fast machine) is
// still going seconds after a test's stop request.
inline constexpr std::uintmax_t kLongRunSize = std::uintmax_t{16} << 30;

// Why this process may not have a file of `size` bytes (a file-size limit,
// which would also end it with SIGXFSZ), or nothing.
inline std::optional<std::string> FileSizeRefused(std::uintmax_t size) {
#if !defined(_WIN32)
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < size) {
    return "needs a file of " + std::to_string(size) + " bytes, above the file-size limit of " +
           std::to_string(limit.rlim_cur) + " bytes (ulimit -f)";
  }
#endif
  (void)size;
  return std::nullopt;
}

// Makes path `size` bytes long, the bytes past its end a hole that reads as
// zeros. When it may not be that large, leaves it as it was and says why, so
// that the test is skipped with the reason rather than failed.
inline std::optional<std::string> MakeSparse(const std::filesystem::path& path,
                                             std::uintmax_t size) {
  if (auto why = FileSizeRefused(size)) return why;
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  if (error == std::errc::file_too_large) {
    return "needs a file of " + std::to_string(size) + " bytes, which the file system refuses (" +
           error.message() + ")";
  }
  if (error) throw std::filesystem::filesystem_error("cannot resize file", path, error);
  return std::nullopt;
}

}  // namespace korvane::testing
