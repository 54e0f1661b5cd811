#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os.h"

namespace korvane {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<UniqueFd> NativeOs::OpenInput(const std::string& path) {
  // O_NONBLOCK so that a FIFO without a writer cannot hang the run at open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return LastError();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return std::error_code(EISDIR, std::system_category());
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return LastError();
  return fd;
}

Result<std::int64_t> NativeOs::SizeOf(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return LastError();
  return static_cast<std::int64_t>(end);
}

Result<std::size_t> NativeOs::ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return LastError();
  }
}

std::error_code NativeOs::MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return LastError();
  return {};
}

Result<UniqueFd> NativeOs::CreateNew(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return LastError();
  return fd;
}

Result<UniqueFd> NativeOs::CreateUnnamed(const std::string& folder) {
  UniqueFd fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.valid()) return LastError();
  return fd;
}

std::error_code NativeOs::LinkNew(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno != ENOENT && errno != EPERM) return LastError();
  // Without the right to link by descriptor, link through its /proc entry.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return LastError();
}

WriteResult NativeOs::WriteAll(int fd, std::span<const std::byte> data) {
  WriteResult r;
  while (r.done < data.size()) {
    ssize_t n = ::write(fd, data.data() + r.done, data.size() - r.done);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = LastError();
      return r;
    }
    if (n == 0) {
      r.error = std::make_error_code(std::errc::no_space_on_device);
      return r;
    }
    r.done += static_cast<std::size_t>(n);
  }
  return r;
}

std::error_code NativeOs::Close(UniqueFd fd) {
  if (::close(fd.release()) != 0) return LastError();
  return {};
}

std::error_code NativeOs::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return {};
}

std::error_code NativeOs::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

Result<FileMode> NativeOs::ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  return st.st_mode;
}

Os& SystemOs() {
  static NativeOs os;
  return os;
}

}  // namespace korvane
