// SPDX-License-Identifier: MIT
#include "reference_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "entry_paths.h"
#include "paths.h"

namespace korvane::testing {

namespace {

// Reads errno, so it must run straight after the failed call, before another call can change it.
std::error_code Last() {
  return {errno, std::system_category()};
}

}  // namespace

void ReferenceSink::Prepare() {
  // Results are dropped because an existing folder also makes mkdir fail; a folder that is really
  // missing shows up when Open creates the file.
  for (const auto& folder : RootFolderRequests(root_)) (void)::mkdir(folder.c_str(), 0777);
}

std::error_code ReferenceSink::Open(const EntryInfo& entry) {
  // An entry still open is closed and rolled back first, while path_ and old_ still describe it.
  Abandon();
  for (const auto& folder : EntryFolderRequests(root_, entry.name)) {
    (void)::mkdir(folder.c_str(), 0777);
  }
  path_ = FormEntryPath(root_, entry.name);
  hadOld_ = false;
  old_.clear();
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Tests the mode bits themselves, since root could open the file for writing despite them.
    if ((st.st_mode & 0222) == 0) return std::make_error_code(std::errc::permission_denied);
    const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
      char chunk[65536];
      ssize_t n = 0;
      while ((n = ::read(in, chunk, sizeof chunk)) > 0) old_.insert(old_.end(), chunk, chunk + n);
      ::close(in);
      hadOld_ = true;
    }
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return Last();
  return {};
}

WriteResult ReferenceSink::Write(std::span<const std::byte> data) {
  WriteResult r;
  while (r.done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + r.done, data.size() - r.done);
    // A return of zero counts as a full disk; otherwise the loop could repeat without progress.
    if (n <= 0) {
      r.error = n < 0 ? Last() : std::make_error_code(std::errc::no_space_on_device);
      return r;
    }
    r.done += static_cast<std::size_t>(n);
  }
  return r;
}

std::error_code ReferenceSink::Commit() {
  const int fd = fd_;
  // Cleared before closing, so a later Abandon, including the destructor's, cannot close the
  // descriptor again.
  fd_ = -1;
  if (::close(fd) == 0) return {};
  // Saved before Restore, whose own calls may overwrite errno.
  const std::error_code error = Last();
  Restore();
  return error;
}

void ReferenceSink::Abandon() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  Restore();
}

void ReferenceSink::Restore() noexcept {
  if (!hadOld_) {
    (void)::unlink(path_.c_str());
    return;
  }
  // Rewrites the file in place, so it keeps its inode, owner and mode.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < old_.size()) {
    const ssize_t n = ::write(fd, old_.data() + done, old_.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace korvane::testing
