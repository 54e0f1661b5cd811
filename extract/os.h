#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "result.h"

namespace korvane {

// Owns one file descriptor (on Windows a file handle, whose value always fits
// in 32 bits); closes it on destruction, ignoring the result.
// Call Close() where the close result matters (output files).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// Permission bits and file kind in the POSIX layout (S_IFDIR, 0222 for write
// permission), on every platform.
using FileMode = std::uint32_t;

// Bytes a write delivered before it stopped, and why it stopped (empty on success).
struct WriteResult {
  std::size_t done = 0;
  std::error_code error;
};

// The one seam through which the engine reaches the file system. Every call
// reports the system's reason on failure. Tests derive from NativeOs to inject
// failures or record requests.
class Os {
 public:
  virtual ~Os() = default;

  // Opens an existing file or block device for reading; refuses folders and
  // other kinds of file. Never blocks on a FIFO.
  virtual Result<UniqueFd> OpenInput(const std::string& path) = 0;
  // Size of an open input, taken by seeking to its end (works for block devices).
  virtual Result<std::int64_t> SizeOf(int fd) = 0;
  // Reads up to buffer.size() bytes at offset; 0 means end of input.
  virtual Result<std::size_t> ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) = 0;

  virtual std::error_code MakeFolder(const std::string& path) = 0;
  // Creates a new file that must not exist yet, write-only, mode 0666 less the umask.
  virtual Result<UniqueFd> CreateNew(const std::string& path) = 0;
  // Creates a file without a name in folder, to be named by LinkNew; fails
  // where the file system has no such files.
  virtual Result<UniqueFd> CreateUnnamed(const std::string& folder) = 0;
  // Gives the unnamed file open as fd the name path, which must not exist.
  virtual std::error_code LinkNew(int fd, const std::string& path) = 0;
  // Writes all of data unless the system stops it.
  virtual WriteResult WriteAll(int fd, std::span<const std::byte> data) = 0;
  virtual std::error_code Close(UniqueFd fd) = 0;
  virtual std::error_code Rename(const std::string& from, const std::string& to) = 0;
  virtual std::error_code Remove(const std::string& path) = 0;
  // Permission bits of an existing path (following links).
  virtual Result<FileMode> ModeOf(const std::string& path) = 0;
};

// The platform's file system: os_posix.cpp or os_win32.cpp.
class NativeOs : public Os {
 public:
  Result<UniqueFd> OpenInput(const std::string& path) override;
  Result<std::int64_t> SizeOf(int fd) override;
  Result<std::size_t> ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) override;
  std::error_code MakeFolder(const std::string& path) override;
  Result<UniqueFd> CreateNew(const std::string& path) override;
  Result<UniqueFd> CreateUnnamed(const std::string& folder) override;
  std::error_code LinkNew(int fd, const std::string& path) override;
  WriteResult WriteAll(int fd, std::span<const std::byte> data) override;
  std::error_code Close(UniqueFd fd) override;
  std::error_code Rename(const std::string& from, const std::string& to) override;
  std::error_code Remove(const std::string& path) override;
  Result<FileMode> ModeOf(const std::string& path) override;
};
using PosixOs = NativeOs;

// The process's real file system.
Os& SystemOs();

}  // namespace korvane
