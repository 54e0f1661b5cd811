// SPDX-License-Identifier: MIT
#include "os_posix.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quiet_thread.h"

namespace korvane {

namespace {

std::error_code Errno(int e) {
  return {e, std::system_category()};
}

// The named temporary files being written, for RemoveUnfinishedOutput: one
// for each file waiting to be put in place, at most. A slot is filled before
// it is marked armed, so that a signal never reads one half-filled.
struct CleanupSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
CleanupSlot cleanupSlots[64];
static_assert(std::atomic<int>::is_always_lock_free);

// Threads inside a Naming, and whether an ending handler has begun.
std::atomic<int> namingThreads{0};
std::atomic<bool> ending{false};
thread_local int namingHere = 0;

// Returns the slot that now names folder/name, or -1 when none is free.
int Arm(int folder, const std::string& name) {
  for (int k = 0; k < static_cast<int>(std::size(cleanupSlots)); ++k) {
    int expected = 0;
    CleanupSlot& slot = cleanupSlots[k];
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    slot.folder = folder;
    std::snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
    slot.state.store(2);
    return k;
  }
  return -1;
}

void Disarm(int& slot) {
  if (slot >= 0) cleanupSlots[slot].state.store(0);
  slot = -1;
}

// Brackets the making of a named temporary and its arming, so that a handler
// ending the process from another thread waits until the name is armed.
// Refused once the process is ending.
class Naming {
 public:
  Naming() {
    namingThreads.fetch_add(1);
    ++namingHere;
    allowed_ = !ending.load();
  }
  ~Naming() {
    --namingHere;
    namingThreads.fetch_sub(1);
  }
  Naming(const Naming&) = delete;
  Naming& operator=(const Naming&) = delete;
  bool Allowed() const { return allowed_; }

 private:
  bool allowed_ = false;
};

// The mask new files get, read without changing it (umask() would, for a moment).
mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      std::string octal;
      status >> octal;
      return static_cast<mode_t>(std::stoul(octal, nullptr, 8)) & 0777;
    }
    status.ignore(1 << 16, '\n');
  }
  return 022;
}

// What sits at a name, as statx sees it without following a link.
struct Seen {
  struct statx st {};
  bool SameFile(const Seen& other) const {
    return st.stx_dev_major == other.st.stx_dev_major &&
           st.stx_dev_minor == other.st.stx_dev_minor && st.stx_ino == other.st.stx_ino;
  }
  bool Has(std::uint64_t attribute) const {
    return (st.stx_attributes_mask & attribute) != 0 && (st.stx_attributes & attribute) != 0;
  }
  bool SameFile(const struct stat& other) const {
    return makedev(st.stx_dev_major, st.stx_dev_minor) == other.st_dev &&
           st.stx_ino == other.st_ino;
  }
};

// How many folders a run may hold open: a share of the soft descriptor limit
// (the rest is for the input, the files and whatever else the process holds).
std::size_t HeldFolderLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
  const rlim_t share = limit.rlim_cur / 4;
  return static_cast<std::size_t>(std::min<rlim_t>(512, share > 8 ? share - 8 : 0));
}

class PosixRoot final : public OutputRoot {
 public:
  explicit PosixRoot(UniqueFd opened) : fd(std::move(opened)) {}
  UniqueFd fd;  // O_PATH
  const uid_t self = ::geteuid();
  const mode_t umask = ProcessUmask();
  // Folders files were put in, by path beneath the root, as each file's check
  // after it was put in place resolved them: a run writes many files into few
  // folders, and every file's own check after it is put in place catches a
  // folder moved since. Sized from the descriptor limit, so that the files
  // themselves always have room.
  // CreateOutput and Publish both touch it: guard it when files are written
  // on several threads.
  struct Held {
    std::shared_ptr<const UniqueFd> fd;
    Seen seen;
  };
  std::unordered_map<std::string, Held> held;
  // Folders found moved out after a file was put in one: files made there
  // before that was known (waiting to be put in place) are not put there.
  struct Moved {
    Seen folder;
    std::uint64_t madeBefore;  // files numbered below this were made before it was known
  };
  static constexpr std::size_t kMovedOutKept = 64;
  // Room for all of them from the start: a folder found moved out after a
  // file was put in place is noted without asking for memory.
  std::vector<Moved> movedOut = [] {
    std::vector<Moved> v;
    v.reserve(kMovedOutKept);
    return v;
  }();
  std::atomic<std::uint64_t> filesMade{0};
  // How each file system met (by device) tells its files apart, once known.
  std::vector<std::pair<dev_t, OutputIdentity::Names>> names;
  std::mutex heldLock;  // files are created on one thread and put in place on another
  const std::size_t heldLimit = HeldFolderLimit();
};

class PosixFile final : public OutputFile {
 public:
  ~PosixFile() override {
    fd = UniqueFd();  // an unnamed file vanishes with its descriptor
    if (!temp.empty()) {
      (void)::unlinkat(dir(), temp.c_str(), 0);
      Disarm(slot);
    }
  }
  int dir() const { return folder->get(); }
  UniqueFd fd;
  // The folder it goes into (O_PATH), resolved beneath the root, and what it was then.
  std::shared_ptr<const UniqueFd> folder;
  Seen folderSeen;
  PosixRoot* root = nullptr;  // outlives the file
  std::uint64_t number = 0;   // in the order the root's files were made
  uid_t self = 0;
  mode_t umask = 022;
  std::string parent;  // the folder's path beneath the root
  std::string name;    // its final name in that folder
  std::string temp;    // the temporary name it has, if any
  int slot = -1;       // its cleanup slot while it has one
  bool unnamed = false;
  // The file it replaces, as seen when it was created (O_PATH or read-only).
  UniqueFd old;
  bool oldReadable = false;  // old can be read through, so its attributes can be
  bool privateMode = false;  // made readable by its owner only; its mode comes at Publish
  bool replacing = false;    // something had its name when it was created
  bool unlooked = false;     // created without a look at its name: nothing was expected there
  bool neverReplace = false;  // whatever has its name when it is published stays
  bool deferred = false;      // checked, but made only when first needed (PrepareOutput)
  bool onDisk = false;        // its bytes were put on disk (or that failed: diskError)
  std::error_code diskError;
  OutputIdentity::Names names = OutputIdentity::Names::ByNumber;
};

// The file system cannot put one file's bytes on disk alone (it syncs
// nothing, or only whole file systems).
bool CannotSync(int e) {
  return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP;
}

// Puts the file's bytes on disk, once.
void SyncData(PosixFile& f) {
  if (f.onDisk) return;
  f.onDisk = true;
  if (::fdatasync(f.fd.get()) != 0 && !CannotSync(errno)) f.diskError = LastError();
}

// A temporary name for name. It carries the final name, so that a file
// system which refuses the final name refuses it when the file is created.
std::string TempName(const std::string& name) {
  static std::atomic<unsigned long> counter{0};
  std::string temp =
      ".korvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".";
  const std::size_t room = NAME_MAX - std::min<std::size_t>(NAME_MAX, temp.size() + 5);
  temp.append(name, 0, std::min(room, name.size()));
  return temp + ".part";
}

// The name with the case of its ASCII letters swapped.
std::string SwappedCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

// How the file system of f's folder tells files apart; asked once for each
// file system. FUSE numbers each name it is looked up by, so there names
// decide, and whether it folds case shows in whether the temporary, which
// only this run can have named, is found under its name in the other case.
OutputIdentity::Names NamesOf(PosixFile& f) {
  const dev_t dev = makedev(f.folderSeen.st.stx_dev_major, f.folderSeen.st.stx_dev_minor);
  {
    const std::lock_guard lock(f.root->heldLock);
    for (const auto& [known, names] : f.root->names) {
      if (known == dev) return names;
    }
  }
  constexpr long kFuseMagic = 0x65735546;
  struct statfs st {};
  if (::fstatfs(f.dir(), &st) != 0) return OutputIdentity::Names::ByNumber;
  OutputIdentity::Names names = OutputIdentity::Names::ByNumber;
  if (st.f_type == kFuseMagic) {
    if (f.temp.empty()) return OutputIdentity::Names::Exact;  // not known yet
    struct stat other {};
    names = ::fstatat(f.dir(), SwappedCase(f.temp).c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0
                ? OutputIdentity::Names::FoldedCase
                : OutputIdentity::Names::Exact;
  }
  const std::lock_guard lock(f.root->heldLock);
  f.root->names.emplace_back(dev, names);
  return names;
}

// Creates f's final name, which nothing has, and removes it at once: whether
// the file system takes that name. The name is armed while it exists, so
// that a signal ending the process removes it.
std::error_code TryName(PosixFile& f) {
  const Naming naming;
  if (!naming.Allowed()) return Errno(EINTR);
  UniqueFd tried(::openat(f.dir(), f.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!tried.valid()) return LastError();
  int slot = Arm(f.dir(), f.name);
  tried = UniqueFd();
  const bool removed = ::unlinkat(f.dir(), f.name.c_str(), 0) == 0;
  const std::error_code why = removed ? std::error_code() : LastError();
  Disarm(slot);
  return why;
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
    // Spelt out in place: the check after a file is put in place asks for no memory.
    char part[NAME_MAX + 1];
    if (end - start > NAME_MAX) return Errno(ENAMETOOLONG);
    path.copy(part, end - start, start);
    part[end - start] = '\0';
    start = end + 1;
    if (part[0] == '\0' || std::strcmp(part, ".") == 0) continue;
    UniqueFd next(::openat(current.get(), part, kFolderFlags | O_NOFOLLOW));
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

// Makes the folder at path beneath root; its parent must be there.
std::error_code MakeBeneath(int root, const std::string& path) {
  const auto [parent, leaf] = SplitLast(path);
  auto folder = OpenBeneath(root, parent);
  if (!folder) return folder.error();
  if (::mkdirat(folder->get(), leaf.c_str(), 0777) != 0) return LastError();
  return {};
}

bool NoUnnamedFiles(int e) {
  // Older kernels read O_TMPFILE's bits as O_DIRECTORY and answer EISDIR.
  return e == EOPNOTSUPP || e == EISDIR || e == EINVAL;
}

std::error_code LinkUnnamed(const PosixFile& f, const std::string& name) {
  const int dir = f.dir();
  if (::linkat(f.fd.get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno != ENOENT && errno != EPERM) return LastError();
  // Without the right to link by descriptor, link through its /proc entry.
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  return LastError();
}

std::string ProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

constexpr unsigned kLookMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO;

// What sits at name in folder; exists is false when nothing does.
std::error_code Look(int folder, const std::string& name, Seen& seen, bool& exists) {
  exists = ::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, kLookMask, &seen.st) == 0;
  if (exists || errno == ENOENT) return {};
  return LastError();  // ENAMETOOLONG where the file system allows less
}

std::error_code LookAtFolder(int folder, Seen& seen) {
  if (::statx(folder, "", AT_EMPTY_PATH, kLookMask, &seen.st) == 0) return {};
  return LastError();
}

// The file system cannot keep a mode, owner or attribute on a file this
// process has just made (FAT keeps no modes; some answer "not implemented").
bool CannotStore(int e) {
  return e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP || e == EPERM;
}

// Whether old may give its name to a new file: every refusal that truncating
// it, or renaming over it, would meet.
std::error_code MayReplace(const PosixFile& f, const Seen& old, const Seen& folder) {
  const mode_t mode = old.st.stx_mode;
  if (S_ISDIR(mode)) return Errno(EISDIR);
  // Nothing takes the name of an append-only or immutable file, nor any name
  // in an append-only folder.
  if (old.Has(STATX_ATTR_APPEND) || old.Has(STATX_ATTR_IMMUTABLE) ||
      folder.Has(STATX_ATTR_APPEND)) {
    return Errno(EPERM);
  }
  if (!S_ISLNK(mode)) {
    // A file the user made read-only is kept, even for a caller that could write it.
    if ((mode & 0222) == 0) return Errno(EACCES);
    if (::faccessat(f.dir(), f.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return LastError();
    }
  }
  // In a sticky folder only the owners may replace.
  if ((folder.st.stx_mode & S_ISVTX) != 0 && f.self != 0 && old.st.stx_uid != f.self &&
      folder.st.stx_uid != f.self) {
    return Errno(EPERM);
  }
  return {};
}

// Holds the file that is to be replaced, so that it can be looked at again
// and its attributes read. Links are replaced, never read.
std::error_code HoldOld(PosixFile& f, const Seen& old) {
  f.old = UniqueFd();
  f.oldReadable = false;
  if (S_ISLNK(old.st.stx_mode)) return {};
  if (S_ISREG(old.st.stx_mode)) {
    // Without blocking on a lease; opening for reading changes nothing.
    // Its access time stays where the file is this user's: it may turn out
    // to be left as it is.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    f.old = UniqueFd(::openat(f.dir(), f.name.c_str(), kFlags | O_NOATIME));
    if (!f.old.valid() && errno == EPERM) {
      f.old = UniqueFd(::openat(f.dir(), f.name.c_str(), kFlags));
    }
    f.oldReadable = f.old.valid();
  }
  if (!f.old.valid())
    f.old = UniqueFd(::openat(f.dir(), f.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!f.old.valid()) return LastError();
  // What it keeps of the old file must come from the file that was checked.
  struct stat held {};
  if (::fstat(f.old.get(), &held) != 0) return LastError();
  if (!old.SameFile(held)) {
    f.old = UniqueFd();
    f.oldReadable = false;
    return make_error_code(Refusal::NameTakenMeanwhile);
  }
  return {};
}

// File capabilities grant privileges to the bytes they were given for; a
// write drops them, and new content never gets them.
constexpr const char* kCapabilityAttribute = "security.capability";

// Which attributes travel to the new file: what the system's rules for
// copying them allow, and never file capabilities.
int CarriedAttribute(const char* name, struct error_context* context) {
  return std::strcmp(name, kCapabilityAttribute) != 0 &&
         ::attr_copy_check_permissions(name, context) != 0;
}

// Gives the new file what truncating the old one would have kept: its owner
// and group, its extended attributes (when `attributes`) and, when `final`,
// its permissions with its ACL. Before the copy (not final) the new file
// stays readable by its owner only, and a refusal here is met at creation.
std::error_code Carry(PosixFile& f, bool attributes, bool final) {
  struct stat old {};
  struct stat now {};
  if (::fstat(f.old.get(), &old) != 0 || ::fstat(f.fd.get(), &now) != 0) return LastError();
  const int fd = f.fd.get();
  bool groupKept = true;
  if (f.self == 0) {
    if ((old.st_uid != now.st_uid || old.st_gid != now.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0 && !CannotStore(errno)) {
      return LastError();
    }
  } else if (old.st_gid != now.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not a member of the old file's group: its group's rights are not given to another.
    if (errno == EPERM) {
      groupKept = false;
    } else if (!CannotStore(errno)) {
      return LastError();
    }
  }
  if (attributes && S_ISREG(old.st_mode)) {
    if (f.oldReadable) {
      // Everything but the ACL, which travels with the permissions below.
      if (::attr_copy_fd("", f.old.get(), "", fd, CarriedAttribute, nullptr) != 0) {
        return LastError();
      }
    } else {
      // Attributes that cannot be read cannot be kept: refuse rather than drop them.
      std::vector<char> names(64 * 1024);
      const ssize_t n = ::listxattr(ProcPath(f.old.get()).c_str(), names.data(), names.size());
      if (n < 0 && errno != ENOTSUP && errno != ENOSYS) return LastError();
      const std::size_t listed = n > 0 ? static_cast<std::size_t>(n) : 0;
      for (std::size_t k = 0; k < listed; k += std::strlen(&names[k]) + 1) {
        if (std::strncmp(&names[k], "system.posix_acl_", 17) != 0 &&
            std::strcmp(&names[k], kCapabilityAttribute) != 0) {
          return Errno(EACCES);
        }
      }
    }
  }
  acl_t acl = ::acl_get_file(ProcPath(f.old.get()).c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr && errno != ENOTSUP && errno != ENOSYS && errno != ENODATA) {
    return LastError();
  }
  const bool extended = acl != nullptr && ::acl_equiv_mode(acl, nullptr) == 1;
  std::error_code error;
  if (extended && !groupKept) {
    error = Errno(EPERM);  // its group entry would name another group
  } else if (final && extended) {
    if (::acl_set_fd(fd, acl) != 0) error = LastError();
  } else if (final) {
    // Without an ACL of its own the old file's access is its mode alone: an
    // access ACL the new file inherited from its folder's default goes.
    if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA &&
        !CannotStore(errno)) {
      error = LastError();
    }
    const mode_t mode = (old.st_mode & 0777) & (groupKept ? 0777 : ~mode_t{070});
    if (!error && ::fchmod(fd, mode) != 0 && !CannotStore(errno)) error = LastError();
  }
  if (acl != nullptr) ::acl_free(acl);
  return error;
}

// Gives a file that replaces no file of its own the access a plain create of
// mode 0666 gets in its folder: the folder's default ACL masked by that mode
// where it has one, else the mode less the umask. The private mode it was
// made with masked the inherited ACL as well.
std::error_code GiveCreatedAccess(PosixFile& f) {
  const int fd = f.fd.get();
  acl_t acl = ::acl_get_file(ProcPath(f.dir()).c_str(), ACL_TYPE_DEFAULT);
  if (acl == nullptr && !CannotStore(errno) && errno != ENODATA) {
    return LastError();
  }
  std::error_code error;
  if (acl != nullptr && ::acl_entries(acl) > 0) {
    // A local file system does not apply the umask where a default ACL
    // decides; FUSE applies it before the file system sees the create.
    constexpr long kFuseMagic = 0x65735546;
    struct statfs st {};
    const mode_t mode =
        ::fstatfs(f.dir(), &st) == 0 && st.f_type == kFuseMagic ? 0666 & ~f.umask : 0666;
    const auto mask = [](acl_entry_t entry, mode_t bits) {
      acl_permset_t perms = nullptr;
      if (::acl_get_permset(entry, &perms) != 0) return;
      if ((bits & 4) == 0) (void)::acl_delete_perm(perms, ACL_READ);
      if ((bits & 2) == 0) (void)::acl_delete_perm(perms, ACL_WRITE);
      if ((bits & 1) == 0) (void)::acl_delete_perm(perms, ACL_EXECUTE);
    };
    acl_entry_t entry = nullptr;
    acl_entry_t groupClass = nullptr;  // the mask, or the group without one
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
      acl_tag_t tag{};
      if (::acl_get_tag_type(entry, &tag) != 0) continue;
      if (tag == ACL_USER_OBJ) {
        mask(entry, mode >> 6);
      } else if (tag == ACL_OTHER) {
        mask(entry, mode);
      } else if (tag == ACL_MASK || (tag == ACL_GROUP_OBJ && groupClass == nullptr)) {
        groupClass = entry;
      }
    }
    if (groupClass != nullptr) mask(groupClass, mode >> 3);
    if (::acl_set_fd(fd, acl) != 0 && !CannotStore(errno)) error = LastError();
  } else if (::fchmod(fd, 0666 & ~f.umask) != 0 && !CannotStore(errno)) {
    error = LastError();
  }
  if (acl != nullptr) ::acl_free(acl);
  return error;
}

// Whether the file's folder is still where its path beneath the root leads,
// so that a folder moved out of the output folder receives nothing. When it
// is, and `remember`, the next file in that folder starts from this answer.
std::error_code StillBeneath(PosixFile& f, bool remember) {
  auto now = OpenBeneath(f.root->fd.get(), f.parent);
  if (!now) {
    const std::error_code e = now.error();
    if (e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory ||
        e == Refusal::LinkLeavesOutputFolder) {
      return make_error_code(Refusal::FolderMovedOut);
    }
    return e;
  }
  Seen seen;
  if (auto error = LookAtFolder(now->get(), seen)) return error;
  if (!seen.SameFile(f.folderSeen)) return make_error_code(Refusal::FolderMovedOut);
  if (remember) {
    // Only a saving for later files: without the memory for it the file
    // stays where it was put, and the next one looks its folder up afresh.
    const std::lock_guard lock(f.root->heldLock);
    auto& held = f.root->held;
    auto found = held.find(f.parent);
    try {
      if (found != held.end()) {
        found->second = {std::make_shared<const UniqueFd>(std::move(now).value()), seen};
      } else if (f.root->heldLimit > 0) {
        if (held.size() >= f.root->heldLimit) held.clear();
        held.emplace(f.parent, PosixRoot::Held{
                                   std::make_shared<const UniqueFd>(std::move(now).value()), seen});
      }
    } catch (const std::bad_alloc&) {
      if (found != held.end()) held.erase(found);
    }
  }
  return {};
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
  ending.store(true);
  // A thread naming a temporary arms it before it leaves the Naming; this
  // thread's own, if the signal came inside one, is not waited for. Bounded,
  // so that the process still ends.
  for (int k = 0; k < 500 && namingThreads.load() > namingHere; ++k) {
    const struct timespec pause { 0, 200000 };
    ::nanosleep(&pause, nullptr);
  }
  for (CleanupSlot& slot : cleanupSlots) {
    if (slot.state.load() == 2) (void)::unlinkat(slot.folder, slot.name, 0);
  }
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
  return MakeBeneath(static_cast<PosixRoot&>(root).fd.get(), trimmed);
}

namespace {

// What sits at the file's name, and whether it may be replaced.
std::error_code LookAtName(PosixFile& f) {
  Seen old;
  bool replacing = false;
  if (auto error = Look(f.dir(), f.name, old, replacing)) return error;
  if (replacing) {
    if (auto error = MayReplace(f, old, f.folderSeen)) return error;
    if (auto error = HoldOld(f, old)) return error;
  }
  f.replacing = replacing;
  return {};
}

}  // namespace

// The file for path beneath the root, its folder found and its name looked
// at (unless `look` is false), with every check but making it.
Result<std::unique_ptr<OutputFile>> PosixOs::CheckOutput(OutputRoot& root, const std::string& path,
                                                         bool look) {
  auto& r = static_cast<PosixRoot&>(root);
  auto file = std::make_unique<PosixFile>();
  auto [parent, leaf] = SplitLast(path);
  if (leaf.size() > NAME_MAX) return Errno(ENAMETOOLONG);
  Seen seenFolder;
  {
    const std::lock_guard lock(r.heldLock);
    if (auto found = r.held.find(parent); found != r.held.end()) {
      file->folder = found->second.fd;
      seenFolder = found->second.seen;
    }
  }
  if (!file->folder) {
    auto folder = OpenBeneath(r.fd.get(), parent);
    if (!folder && (folder.error() == std::errc::too_many_files_open ||
                    folder.error() == std::errc::too_many_files_open_in_system)) {
      // What the run holds for later files makes room for this one.
      const std::lock_guard lock(r.heldLock);
      r.held.clear();
      folder = OpenBeneath(r.fd.get(), parent);
    }
    if (!folder) return folder.error();
    file->folder = std::make_shared<const UniqueFd>(std::move(folder).value());
    if (auto error = LookAtFolder(file->dir(), seenFolder)) return error;
  }
  file->folderSeen = seenFolder;
  file->root = &r;
  file->number = r.filesMade.fetch_add(1);
  file->self = r.self;
  file->umask = r.umask;
  file->parent = std::move(parent);
  file->name = std::move(leaf);

  if (seenFolder.Has(STATX_ATTR_IMMUTABLE)) return Errno(EPERM);
  if (look) {
    if (auto error = LookAtName(*file)) return error;
  }
  return std::unique_ptr<OutputFile>(std::move(file));
}

// Makes the checked file: without a name where the file system allows.
// `looked`: whether its name was looked at.
std::error_code PosixOs::MakeOutput(OutputFile& base, bool looked) {
  auto& f = static_cast<PosixFile&>(base);
  const int dir = f.dir();
  // A new file without a name is seen by nobody, so it takes its final mode
  // now; anything with a name stays readable by its owner only until it is
  // put in place.
  f.fd = UniqueFd(OpenUnnamed(dir, f.replacing ? 0600 : 0666));
  if (f.fd.valid()) {
    f.unnamed = true;
    f.privateMode = f.replacing;
    f.unlooked = !looked;
  } else if (NoUnnamedFiles(errno) || errno == ENOSPC) {
    // xfs can refuse an unnamed file room it would give a named one (its
    // reservations for such files are larger): a full disk is only believed
    // from the named temporary.
    if (!looked) {
      if (auto error = LookAtName(f)) return error;
    }
    // A temporary name can only leave an append-only folder by the rename it forbids.
    if (f.folderSeen.Has(STATX_ATTR_APPEND)) return Errno(EPERM);
    if (!f.replacing) {
      // The temporary carries the final name only in part, and this file
      // system's rules for names are not known: a name it refuses must be
      // refused now, as a plain create would be, not at the rename.
      const std::error_code tried = TryName(f);
      if (tried == std::errc::file_exists) {
        if (auto error = LookAtName(f)) return error;  // it was made meanwhile
      } else if (tried) {
        return tried;
      }
    }
    // Removed on failure and by RemoveUnfinishedOutput.
    for (int attempt = 0; attempt < 100 && !f.fd.valid(); ++attempt) {
      std::string temp = TempName(f.name);
      const Naming naming;
      if (!naming.Allowed()) return Errno(EINTR);
      // Armed before the name exists, so that no signal finds it unarmed.
      int slot = Arm(dir, temp);
      f.fd = UniqueFd(
          ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (f.fd.valid()) {
        f.temp = std::move(temp);
        f.slot = slot;
      } else {
        const int e = errno;
        Disarm(slot);
        if (e != EEXIST) return Errno(e);
      }
    }
    if (!f.fd.valid()) return Errno(EEXIST);
    f.privateMode = true;
    f.names = NamesOf(f);
  } else {
    return LastError();
  }

  if (f.old.valid()) {
    if (auto error = Carry(f, true, false)) return error;
  }
  return {};
}

Result<std::unique_ptr<OutputFile>> PosixOs::CreateOutput(OutputRoot& root, const std::string& path,
                                                          bool expectFree) {
  // A file without a name needs no look where nothing should be: its link
  // says whether the name is free after all (Publish).
  const bool looked = !expectFree || !unnamedFiles_;
  auto file = CheckOutput(root, path, looked);
  if (!file) return file.error();
  if (auto error = MakeOutput(**file, looked)) return error;
  return file;
}

Result<std::unique_ptr<OutputFile>> PosixOs::PrepareOutput(OutputRoot& root,
                                                           const std::string& path) {
  auto file = CheckOutput(root, path, true);
  if (!file) return file.error();
  auto& f = static_cast<PosixFile&>(**file);
  // What making it would meet first: a folder this user may not write, a
  // read-only file system.
  if (::faccessat(f.dir(), ".", W_OK | X_OK, AT_EACCESS) != 0) return LastError();
  f.deferred = true;
  return file;
}

std::error_code PosixOs::Made(OutputFile& base) {
  auto& f = static_cast<PosixFile&>(base);
  if (!f.deferred) return {};
  f.deferred = false;
  return MakeOutput(f, true);
}

int PosixOs::OpenUnnamed(int folder, unsigned mode) const {
  if (!unnamedFiles_) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

WriteResult PosixOs::Write(OutputFile& file, std::span<const std::byte> data) {
  WriteResult r;
  if (auto error = Made(file)) {
    r.error = error;
    return r;
  }
  const int fd = static_cast<PosixFile&>(file).fd.get();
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

namespace {

// The file's folder could not be found where it was (`why`): later files look
// for it afresh. If it was moved out, those already made in it (waiting to be
// put in place) are not put there either.
void ForgetFolder(PosixFile& f, std::error_code why) {
  const std::lock_guard lock(f.root->heldLock);
  if (auto found = f.root->held.find(f.parent);
      found != f.root->held.end() && found->second.seen.SameFile(f.folderSeen)) {
    f.root->held.erase(found);
  }
  if (why != Refusal::FolderMovedOut) return;
  auto& moved = f.root->movedOut;
  if (moved.size() >= PosixRoot::kMovedOutKept) moved.erase(moved.begin());
  moved.push_back({f.folderSeen, f.root->filesMade.load()});
}

// Whether the file at name in f's folder is the one placed.
bool PlacedThere(const PosixFile& f, const struct stat& placed) {
  struct stat there {};
  return ::fstatat(f.dir(), f.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         there.st_dev == placed.st_dev && there.st_ino == placed.st_ino;
}

// After a replacement swapped in under the old file's name (which the old
// file left for the temporary one): if what left the name is not the old file
// checked (`old`: something was put there meanwhile), or the folder has been
// moved out meanwhile, what left the name is given it back and the new file
// goes with f; otherwise the old file is removed, as a rename over it would have.
std::error_code CheckExchanged(PosixFile& f, const struct stat& placed, const Seen& old) {
  Seen swapped;
  bool there = false;
  std::error_code error;
  if (Look(f.dir(), f.temp, swapped, there) || !there || !swapped.SameFile(old)) {
    error = make_error_code(Refusal::NameTakenMeanwhile);
  } else if ((error = StillBeneath(f, true))) {
    ForgetFolder(f, error);
  } else {
    (void)::unlinkat(f.dir(), f.temp.c_str(), 0);
    Disarm(f.slot);
    f.temp.clear();
    return {};
  }
  if (PlacedThere(f, placed)) {
    (void)::renameat2(f.dir(), f.temp.c_str(), f.dir(), f.name.c_str(), RENAME_EXCHANGE);
  } else {
    // Something else took the name: what left it stays under the temporary one.
    Disarm(f.slot);
    f.temp.clear();
  }
  return error;
}

// After a file was put in place: if its folder has been moved out of the
// output folder meanwhile, the file is taken back out of there.
std::error_code CheckPlaced(PosixFile& f, const struct stat* placed) {
  const std::error_code error = StillBeneath(f, true);
  if (!error) return {};
  ForgetFolder(f, error);
  struct stat mine {};
  if (placed == nullptr && ::fstat(f.fd.get(), &mine) != 0) return error;
  if (placed == nullptr) placed = &mine;
  if (PlacedThere(f, *placed)) (void)::unlinkat(f.dir(), f.name.c_str(), 0);
  return error;
}

// A new file made in a folder since found moved out goes where a file made
// after that would: to the folder of its path beneath the root, made again
// if it is missing, where nothing has its name.
std::error_code Relocate(PosixFile& f) {
  auto folder = OpenBeneath(f.root->fd.get(), f.parent);
  if (!folder && folder.error() == std::errc::no_such_file_or_directory) {
    for (std::size_t k = 0; k != std::string::npos && k <= f.parent.size();) {
      const std::size_t end = f.parent.find('/', k);
      k = end == std::string::npos ? end : end + 1;
      const std::error_code made = MakeBeneath(f.root->fd.get(), f.parent.substr(0, end));
      if (made && made != std::errc::file_exists) return made;
    }
    folder = OpenBeneath(f.root->fd.get(), f.parent);
  }
  if (!folder) return folder.error();
  Seen seen;
  if (auto error = LookAtFolder(folder->get(), seen)) return error;
  if (seen.Has(STATX_ATTR_IMMUTABLE)) return Errno(EPERM);
  Seen old;
  bool taken = false;
  if (auto error = Look(folder->get(), f.name, old, taken)) return error;
  // A name taken there needs the checks of a replacement: not made here.
  if (taken) return make_error_code(Refusal::FolderMovedOut);
  f.folder = std::make_shared<const UniqueFd>(std::move(folder).value());
  f.folderSeen = seen;
  return {};
}

bool KnownMovedOut(PosixFile& f) {
  const std::lock_guard lock(f.root->heldLock);
  return std::any_of(f.root->movedOut.begin(), f.root->movedOut.end(),
                     [&](const PosixRoot::Moved& moved) {
                       return f.number < moved.madeBefore && moved.folder.SameFile(f.folderSeen);
                     });
}

}  // namespace

std::error_code PosixOs::Publish(std::unique_ptr<OutputFile> base) {
  auto& f = static_cast<PosixFile&>(*base);
  if (f.neverReplace && f.replacing) return Errno(EEXIST);
  if (auto error = Made(f)) return error;
  if (KnownMovedOut(f)) {
    if (!f.unnamed || f.replacing) return make_error_code(Refusal::FolderMovedOut);
    if (auto error = Relocate(f)) return error;
  }
  const int dir = f.dir();
  if (f.unnamed && !f.replacing) {
    // A new name: it appears complete, and only if nothing took it meanwhile.
    const std::error_code linked = LinkUnnamed(f, f.name);
    if (!linked) {
      if (auto error = CheckPlaced(f, nullptr)) return error;
      if (auto error = Close(std::move(f.fd))) {
        (void)::unlinkat(dir, f.name.c_str(), 0);  // it was new a moment ago: nothing older is lost
        return error;
      }
      return {};
    }
    // Unlooked at, the name turned out taken: a replacement, with its checks.
    if (linked != std::errc::file_exists || !f.unlooked || f.neverReplace) return linked;
    f.replacing = true;
  }

  if (auto error = StillBeneath(f, false)) {
    if (error == Refusal::FolderMovedOut) ForgetFolder(f, error);
    return error;
  }
  // What sits at the name now decides: a file made read-only during the copy
  // is kept, and a replacement takes the old file's mode and owner as they are now.
  Seen seenFolder;
  Seen old;
  bool replacing = false;
  if (auto error = LookAtFolder(dir, seenFolder)) return error;
  if (auto error = Look(dir, f.name, old, replacing)) return error;
  if (replacing && f.neverReplace) return Errno(EEXIST);
  if (replacing) {
    if (auto error = MayReplace(f, old, seenFolder)) return error;
  }
  if (replacing && !S_ISLNK(old.st.stx_mode)) {
    struct stat held {};
    const bool same = f.old.valid() && ::fstat(f.old.get(), &held) == 0 && old.SameFile(held);
    if (!same) {
      if (auto error = HoldOld(f, old)) return error;
    }
    if (auto error = Carry(f, !same, true)) return error;
  } else if (f.privateMode) {
    if (auto error = GiveCreatedAccess(f)) return error;
  }
  if (replacing) {
    // On disk before it takes the old file's name: until then a crash keeps the old one.
    SyncData(f);
    if (f.diskError) return f.diskError;
  }
  struct stat mine {};
  if (::fstat(f.fd.get(), &mine) != 0) return LastError();
  if (f.unnamed) {
    // Named only now, so that a kill before this point leaves nothing.
    for (int attempt = 0; attempt < 100 && f.temp.empty(); ++attempt) {
      std::string temp = TempName(f.name);
      const Naming naming;
      if (!naming.Allowed()) return Errno(EINTR);
      int slot = Arm(dir, temp);
      const std::error_code error = LinkUnnamed(f, temp);
      if (!error) {
        f.temp = std::move(temp);
        f.slot = slot;
      } else {
        Disarm(slot);
        if (error != std::errc::file_exists) return error;
      }
    }
    if (f.temp.empty()) return Errno(EEXIST);
  }
  if (auto error = Close(std::move(f.fd))) return error;  // f's end removes the temporary
  int moved = 0;
  bool exchanged = false;
  if (replacing) {
    // Swapped rather than renamed over, so that the old file can be given its
    // name back should the folder turn out to have been moved out meanwhile.
    moved = ExchangeNames(dir, f.temp, f.name);
    exchanged = moved == 0;
    if (moved != 0 &&
        (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOENT))
      moved = ::renameat(dir, f.temp.c_str(), dir, f.name.c_str());
  } else {
    moved = ::renameat2(dir, f.temp.c_str(), dir, f.name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // Where a rename cannot refuse to replace, a file that must replace
      // nothing takes its name by a link, which can.
      if (f.neverReplace && ::linkat(dir, f.temp.c_str(), dir, f.name.c_str(), 0) == 0) {
        moved = 0;
        (void)::unlinkat(dir, f.temp.c_str(), 0);
      } else if (f.neverReplace && errno == EEXIST) {
        moved = -1;
      } else if (f.neverReplace && (Look(dir, f.name, old, replacing) || replacing)) {
        errno = EEXIST;
        moved = -1;
      } else {
        moved = ::renameat(dir, f.temp.c_str(), dir, f.name.c_str());
      }
    }
    // Its name tried at creation was taken then; refused now, it is refused
    // as it would have been at creation.
    if (moved != 0 && !f.unnamed &&
        (errno == EINVAL || errno == EILSEQ || errno == ENAMETOOLONG || errno == EPERM ||
         errno == ENOENT)) {
      return {errno, RefusedNameCategory()};
    }
  }
  if (moved != 0) return LastError();
  if (exchanged) return CheckExchanged(f, mine, old);
  Disarm(f.slot);
  f.temp.clear();
  return CheckPlaced(f, &mine);
}

int PosixOs::ExchangeNames(int folder, const std::string& a, const std::string& b) {
  return ::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE);
}

void PosixOs::Discard(std::unique_ptr<OutputFile> file) noexcept {
  file.reset();
}

bool PosixOs::NamedUntilPublished(OutputFile& base) {
  const auto& f = static_cast<PosixFile&>(base);
  return !f.unnamed && !f.replacing;
}

bool PosixOs::AwaitsDisk(OutputFile& base) {
  const auto& f = static_cast<PosixFile&>(base);
  return f.replacing && !f.onDisk && f.fd.valid();
}

// Each file is synced on its own (fdatasync) but side by side with the
// others, so that their waits overlap and the file system commits them
// together: a batch of small files costs about one journal commit. A syncfs
// would do that in one call, but it also waits for whatever else is unwritten
// on that file system, which other programs decide.
void PosixOs::PutOnDisk(std::span<OutputFile* const> files) {
  std::atomic<std::size_t> next{0};
  const auto sync = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
      auto& f = static_cast<PosixFile&>(*files[k]);
      if (AwaitsDisk(f)) SyncData(f);
    }
  };
  constexpr std::size_t kMostSyncing = 8;
  std::vector<std::thread> helpers;
  helpers.reserve(kMostSyncing);  // so that no started thread is lost to an allocation
  for (std::size_t t = 1; t < std::min(kMostSyncing, files.size()); ++t) {
    try {
      helpers.push_back(StartQuietThread(sync));
    } catch (const std::system_error&) {
      break;  // the rest are synced by fewer
    } catch (const std::bad_alloc&) {
      break;  // a thread's state takes memory too; the started ones are joined
    }
  }
  sync();
  for (std::thread& helper : helpers) helper.join();
}

OutputIdentity PosixOs::Identify(OutputFile& base) {
  auto& f = static_cast<PosixFile&>(base);
  OutputIdentity identity;
  auto of = [](int fd) -> std::optional<FileId> {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  };
  if (f.fd.valid()) identity.self = of(f.fd.get());
  // A link at the name is not held: it is no file this run wrote.
  if (f.replacing && f.old.valid()) identity.replaces = of(f.old.get());
  identity.names = f.names;
  return identity;
}

std::optional<FileId> PosixOs::FolderOf(OutputFile& base) {
  const auto& f = static_cast<PosixFile&>(base);
  return FileId{makedev(f.folderSeen.st.stx_dev_major, f.folderSeen.st.stx_dev_minor),
                f.folderSeen.st.stx_ino};
}

Result<bool> PosixOs::Taken(OutputRoot& root, const std::string& path) {
  auto& r = static_cast<PosixRoot&>(root);
  const auto [parent, leaf] = SplitLast(path);
  if (leaf.size() > NAME_MAX) return Errno(ENAMETOOLONG);
  std::shared_ptr<const UniqueFd> folder;
  {
    const std::lock_guard lock(r.heldLock);
    if (auto found = r.held.find(parent); found != r.held.end()) folder = found->second.fd;
  }
  if (!folder) {
    auto opened = OpenBeneath(r.fd.get(), parent);
    if (!opened) return false;  // creating the file says why
    folder = std::make_shared<const UniqueFd>(std::move(opened).value());
  }
  Seen seen;
  bool exists = false;
  if (auto error = Look(folder->get(), leaf, seen, exists)) return error;
  if (exists && S_ISDIR(seen.st.stx_mode)) return Errno(EISDIR);
  return exists;
}

std::error_code PosixOs::NeverReplace(OutputFile& file) {
  static_cast<PosixFile&>(file).neverReplace = true;
  return {};
}

std::optional<std::int64_t> PosixOs::ReplacedSize(OutputFile& base) {
  auto& f = static_cast<PosixFile&>(base);
  struct stat st {};
  if (!f.replacing || !f.oldReadable || ::fstat(f.old.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::size_t> PosixOs::ReadReplaced(OutputFile& base, std::int64_t offset,
                                          std::span<std::byte> buffer) {
  auto& f = static_cast<PosixFile&>(base);
  if (!f.replacing || !f.oldReadable) return Errno(EBADF);
  return ReadAt(f.old.get(), offset, buffer);
}

std::optional<std::uint64_t> PosixOs::FreeBytes(OutputRoot& root) {
  struct statvfs st {};
  if (::fstatvfs(static_cast<PosixRoot&>(root).fd.get(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Os& SystemOs() {
  static PosixOs os;
  return os;
}

std::error_code NameRefusal(const std::string& path) {
  (void)path;
  return {};
}

}  // namespace korvane
