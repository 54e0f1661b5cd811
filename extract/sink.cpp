#include "sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace korvane {

FilesSink::FilesSink(Os& os, std::string root)
    : os_(os), root_(std::move(root)), tempTag_(".korvane-" + std::to_string(::getpid()) + "-") {}

void FilesSink::Prepare() {
  for (const auto& folder : RootFolderRequests(root_)) (void)os_.MakeFolder(folder);
}

std::error_code FilesSink::Open(const EntryInfo& entry) {
  Abandon();
  for (auto& folder : EntryFolderRequests(root_, entry.name)) {
    if (requested_.count(folder) != 0) continue;
    const std::error_code error = os_.MakeFolder(folder);
    if (error && error != std::errc::file_exists) continue;  // may work next time
    if (requested_.size() >= kRememberedFolders) requested_.clear();
    requested_.insert(std::move(folder));
  }
  target_ = FormEntryPath(root_, entry.name);

  const auto mode = os_.ModeOf(target_);
  // A file the user made read-only is kept, even for a caller that could write it.
  if (mode && !S_ISDIR(*mode) && (*mode & 0222) == 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  const std::string folder = target_.substr(0, target_.rfind('/') + 1);
  if (!mode && mode.error() == std::errc::no_such_file_or_directory) {
    // A new name: write a file that has none yet and link it in when complete,
    // so that a failure or a crash leaves nothing behind.
    if (auto fd = os_.CreateUnnamed(folder)) {
      file_ = std::move(fd).value();
      unnamed_ = true;
      return {};
    }
  }
  // Replacing, or no unnamed files here: a temporary name, renamed into place.
  // It is short, so that a long entry name cannot make it too long.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = folder + tempTag_ + std::to_string(tempCounter_++) + ".part";
    auto fd = os_.CreateNew(temp_);
    if (fd) {
      file_ = std::move(fd).value();
      return {};
    }
    temp_.clear();
    if (fd.error() != std::errc::file_exists) return fd.error();
  }
  return std::make_error_code(std::errc::file_exists);
}

WriteResult FilesSink::Write(std::span<const std::byte> data) {
  if (data.empty()) return {};
  return os_.WriteAll(file_.get(), data);
}

std::error_code FilesSink::Commit() {
  if (unnamed_) {
    unnamed_ = false;
    std::error_code error = os_.LinkNew(file_.get(), target_);
    const std::error_code closed = os_.Close(std::move(file_));
    if (!error && closed) {
      (void)os_.Remove(target_);  // it was new a moment ago: nothing older is lost
      error = closed;
    }
    return error;
  }
  std::error_code error = os_.Close(std::move(file_));
  if (!error) error = os_.Rename(temp_, target_);
  if (error) {
    Abandon();
    return error;
  }
  temp_.clear();
  return {};
}

void FilesSink::Abandon() noexcept {
  unnamed_ = false;
  file_ = UniqueFd();  // an unnamed file vanishes with its descriptor
  if (temp_.empty()) return;
  (void)os_.Remove(temp_);
  temp_.clear();
}

std::error_code ListSink::Open(const EntryInfo& entry) {
  name_.assign(entry.name);
  current_ = entry;
  current_.name = name_;
  return {};
}

std::error_code ListSink::Commit() {
  if (onEntry_) onEntry_(current_);
  return {};
}

}  // namespace korvane
