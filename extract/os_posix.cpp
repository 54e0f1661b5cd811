// SPDX-License-Identifier: MIT
#include "os_posix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace korvane {

namespace {

std::error_code Errno(int e) {
  return {e, std::system_category()};
}

// The one named temporary file being written, for RemoveUnfinishedOutput.
// Two slots, so that a signal never sees a slot while it is being filled.
struct CleanupSlot {
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
CleanupSlot cleanupSlots[2];
std::atomic<int> armedSlot{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void Arm(int folder, const std::string& name) {
  const int slot = armedSlot.load() == 0 ? 1 : 0;
  cleanupSlots[slot].folder = folder;
  std::snprintf(cleanupSlots[slot].name, sizeof cleanupSlots[slot].name, "%s", name.c_str());
  armedSlot.store(slot);
}

void Disarm() {
  armedSlot.store(-1);
}

class PosixRoot final : public OutputRoot {
 public:
  explicit PosixRoot(UniqueFd opened) : fd(std::move(opened)) {}
  UniqueFd fd;  // O_PATH
  const uid_t self = ::geteuid();
  // Folders files went into, by path beneath the root: a run writes many files
  // into few folders, and a descriptor resolved beneath the root stays the
  // folder it was, wherever that folder is moved or whatever replaces its
  // name. Bounded, so that hostile names cannot use up the descriptors.
  static constexpr std::size_t kHeldFolders = 512;
  std::unordered_map<std::string, UniqueFd> folders;
};

class PosixFile final : public OutputFile {
 public:
  ~PosixFile() override {
    fd = UniqueFd();  // an unnamed file vanishes with its descriptor
    if (!temp.empty()) {
      Disarm();
      (void)::unlinkat(folder, temp.c_str(), 0);
    }
  }
  UniqueFd fd;
  int folder = -1;   // O_PATH of the folder it goes into, held by its root
  std::string name;  // its final name in that folder
  std::string temp;  // the temporary name it has, if any
  bool unnamed = false;
  bool replacing = false;  // something of that name exists
};

std::string TempName() {
  static unsigned long counter = 0;
  return ".korvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

// Folders are opened for reference only, never read or written through.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Where openat2 is missing or filtered: one component at a time, no links at all.
Result<UniqueFd> WalkBeneath(int root, const std::string& path) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return LastError();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    UniqueFd next(::openat(current.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next.valid()) {
      if (errno == ELOOP) return make_error_code(Refusal::LinkLeavesOutputFolder);
      return LastError();
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return LastError();
    if (S_ISLNK(st.st_mode)) return make_error_code(Refusal::LinkLeavesOutputFolder);
    if (!S_ISDIR(st.st_mode)) return Errno(ENOTDIR);
    current = std::move(next);
  }
  return current;
}

// Opens the folder path beneath root. Links that stay inside are followed;
// one that leads out (or an absolute one) is refused.
Result<UniqueFd> OpenBeneath(int root, const std::string& path) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* const p = path.empty() ? "." : path.c_str();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, p, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EAGAIN) continue;  // the folder tree changed while being walked
    if (errno == EXDEV) return make_error_code(Refusal::LinkLeavesOutputFolder);
    if (errno == ENOSYS || errno == EPERM) return WalkBeneath(root, path);
    return LastError();
  }
  return Errno(EAGAIN);
}

// Splits "a/b/c.gsc" into "a/b" and "c.gsc".
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool NoUnnamedFiles(int e) {
  // Older kernels read O_TMPFILE's bits as O_DIRECTORY and answer EISDIR.
  return e == EOPNOTSUPP || e == EISDIR || e == EINVAL;
}

std::error_code LinkUnnamed(const PosixFile& f, const std::string& name) {
  if (::linkat(f.fd.get(), "", f.folder, name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno != ENOENT && errno != EPERM) return LastError();
  // Without the right to link by descriptor, link through its /proc entry.
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), f.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  return LastError();
}

}  // namespace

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

void RemoveUnfinishedOutput() noexcept {
  const int slot = armedSlot.exchange(-1);
  if (slot >= 0) (void)::unlinkat(cleanupSlots[slot].folder, cleanupSlots[slot].name, 0);
}

Result<UniqueFd> PosixOs::OpenInput(const std::string& path) {
  // O_NONBLOCK so that a FIFO without a writer cannot hang the run at open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return LastError();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return LastError();
  return fd;
}

Result<std::int64_t> PosixOs::SizeOf(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return LastError();
  return static_cast<std::int64_t>(end);
}

Result<std::size_t> PosixOs::ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return LastError();
  }
}

std::error_code PosixOs::Close(UniqueFd fd) {
  if (::close(fd.release()) != 0) return LastError();
  return {};
}

std::error_code PosixOs::MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return LastError();
  return {};
}

Result<std::unique_ptr<OutputRoot>> PosixOs::OpenOutputRoot(const std::string& path) {
  UniqueFd fd(::open(path.empty() ? "/" : path.c_str(), kFolderFlags));
  if (!fd.valid()) return LastError();
  return std::unique_ptr<OutputRoot>(new PosixRoot(std::move(fd)));
}

std::error_code PosixOs::MakeFolderBeneath(OutputRoot& root, const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return Errno(EEXIST);
  const auto [parent, leaf] = SplitLast(trimmed);
  auto folder = OpenBeneath(static_cast<PosixRoot&>(root).fd.get(), parent);
  if (!folder) return folder.error();
  if (::mkdirat(folder->get(), leaf.c_str(), 0777) != 0) return LastError();
  return {};
}

Result<std::unique_ptr<OutputFile>> PosixOs::CreateOutput(OutputRoot& root,
                                                          const std::string& path) {
  auto& r = static_cast<PosixRoot&>(root);
  auto file = std::make_unique<PosixFile>();
  auto [parent, leaf] = SplitLast(path);
  auto held = r.folders.find(parent);
  if (held == r.folders.end()) {
    auto folder = OpenBeneath(r.fd.get(), parent);
    if (!folder) return folder.error();
    if (r.folders.size() >= PosixRoot::kHeldFolders) r.folders.clear();
    held = r.folders.emplace(parent, std::move(folder).value()).first;
  }
  file->folder = held->second.get();
  file->name = std::move(leaf);
  const int dir = file->folder;
  if (file->name.size() > NAME_MAX) return Errno(ENAMETOOLONG);

  struct stat old {};
  if (::fstatat(dir, file->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    file->replacing = true;
  } else if (errno != ENOENT) {
    return LastError();  // ENAMETOOLONG where the file system allows less
  }
  const uid_t self = r.self;
  if (file->replacing) {
    if (S_ISDIR(old.st_mode)) return Errno(EISDIR);
    if (!S_ISLNK(old.st_mode)) {
      // A file the user made read-only is kept, even for a caller that could write it.
      if ((old.st_mode & 0222) == 0) return Errno(EACCES);
      if (::faccessat(dir, file->name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
      }
    }
    // In a sticky folder only the owners may replace: say so now, not after the copy.
    struct stat parentStat {};
    if (::fstat(dir, &parentStat) != 0) return LastError();
    if ((parentStat.st_mode & S_ISVTX) != 0 && self != 0 && old.st_uid != self &&
        parentStat.st_uid != self) {
      return Errno(EPERM);
    }
  }

  file->fd = UniqueFd(OpenUnnamed(dir, 0666));
  if (file->fd.valid()) {
    file->unnamed = true;
  } else if (NoUnnamedFiles(errno)) {
    // A temporary name, removed on failure and by RemoveUnfinishedOutput.
    for (int attempt = 0; attempt < 100 && !file->fd.valid(); ++attempt) {
      std::string temp = TempName();
      file->fd = UniqueFd(
          ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (file->fd.valid()) {
        file->temp = std::move(temp);
        Arm(dir, file->temp);
      } else if (errno != EEXIST) {
        return LastError();
      }
    }
    if (!file->fd.valid()) return Errno(EEXIST);
  } else {
    return LastError();
  }

  if (file->replacing && !S_ISLNK(old.st_mode)) {
    // The replacement keeps what truncating the old file would have kept.
    if (self == 0 && ::fchown(file->fd.get(), old.st_uid, old.st_gid) != 0) return LastError();
    if (::fchmod(file->fd.get(), old.st_mode & 0777) != 0) return LastError();
  }
  return std::unique_ptr<OutputFile>(std::move(file));
}

int PosixOs::OpenUnnamed(int folder, unsigned mode) {
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

WriteResult PosixOs::Write(OutputFile& file, std::span<const std::byte> data) {
  const int fd = static_cast<PosixFile&>(file).fd.get();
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

std::error_code PosixOs::Publish(std::unique_ptr<OutputFile> base) {
  auto& f = static_cast<PosixFile&>(*base);
  const int dir = f.folder;
  if (f.unnamed && !f.replacing) {
    // A new name: it appears complete, and only if nothing took it meanwhile.
    if (auto error = LinkUnnamed(f, f.name)) return error;
    if (auto error = Close(std::move(f.fd))) {
      (void)::unlinkat(dir, f.name.c_str(), 0);  // it was new a moment ago: nothing older is lost
      return error;
    }
    return {};
  }
  if (f.unnamed) {
    // Named only now, so that a kill before this point leaves nothing.
    for (int attempt = 0; attempt < 100 && f.temp.empty(); ++attempt) {
      std::string temp = TempName();
      const std::error_code error = LinkUnnamed(f, temp);
      if (!error) {
        f.temp = std::move(temp);
        Arm(dir, f.temp);
      } else if (error != std::errc::file_exists) {
        return error;
      }
    }
    if (f.temp.empty()) return Errno(EEXIST);
  }
  if (auto error = Close(std::move(f.fd))) return error;  // f's end removes the temporary
  int moved = 0;
  if (f.replacing) {
    moved = ::renameat(dir, f.temp.c_str(), dir, f.name.c_str());
  } else {
    moved = ::renameat2(dir, f.temp.c_str(), dir, f.name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) moved = ::renameat(dir, f.temp.c_str(), dir, f.name.c_str());
  }
  if (moved != 0) return LastError();
  Disarm();
  f.temp.clear();
  return {};
}

void PosixOs::Discard(std::unique_ptr<OutputFile> file) noexcept {
  file.reset();
}

Os& SystemOs() {
  static PosixOs os;
  return os;
}

}  // namespace korvane
