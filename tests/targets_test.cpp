// The output on the file systems users extract to, made here from the packages
// the install script brings: FAT, exFAT and NTFS through FUSE, a pass-through
// without unnamed files, xfs and btrfs loop images; and on the test folder's
// own file system, real other users (setpriv), flags, limits and signals.
// Each mount or loop device is removed when its test ends, however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "generator.h"
#include "literal_model.h"
#include "memory_input.h"
#include "os.h"
#include "reference_sink.h"
#include "run.h"
#include "signals.h"
#include "sink.h"
#include "temp_dir.h"
#include "unnamed_files.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Users and a group that exist only as numbers, as setpriv needs nothing more.
constexpr int kOwner = 4101, kSecond = 4102, kMember = 4103, kWatcher = 4104, kShare = 4200;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Slurp(const std::string& path) {
  const Bytes b = ReadFile(path);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

bool Installed(const std::string& program) {
  return Shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

std::string Cli() {
  return std::getenv("KORVANE_CLI");
}

// Runs korvane-cli as the given user (or as this one for uid < 0) with its
// output in dir/stdout and dir/stderr; returns its exit status.
int RunCli(const TempDir& dir, const fs::path& input, const fs::path& out, int uid = -1,
           const std::string& groups = "--clear-groups", const std::string& prefix = "") {
  std::string as;
  if (uid >= 0) {
    as = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) + " " +
         groups + " ";
  }
  return Shell(prefix + as + Quote(Cli()) + " " + Quote(input.string()) + " " +
               Quote(out.string()) + " > " + Quote(dir / "stdout") + " 2> " +
               Quote(dir / "stderr"));
}

// Names of the temporaries a run may leave.
std::set<std::string> Leftovers(const fs::path& top) {
  std::set<std::string> out;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(top, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".korvane-", 0) == 0) out.insert(fs::relative(it->path(), top).string());
  }
  return out;
}

Bytes Nested(const std::string& inner, std::string_view payload) {
  Bytes b;
  gen::ContainerWriter w(b);
  w.Entry(inner, Text(payload));
  w.Bytes(std::string_view("pad"));
  return b;
}

// Whether something has that name; a name the file system cannot even look up has none.
bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool NeedsRoot() {
  return ::geteuid() == 0;
}

// One file system made for a test and removed with it.
class Mounted {
 public:
  enum class Kind { Fat, ExFat, Ntfs, Bindfs, Xfs, Btrfs, Ext4 };

  // Null, with the reason in why, where this machine cannot make it.
  static std::unique_ptr<Mounted> Make(Kind kind, std::string& why) {
    if (!NeedsRoot()) {
      why = "needs root to mount file systems";
      return nullptr;
    }
    auto m = std::unique_ptr<Mounted>(new Mounted(kind));
    if (!m->Mount(why)) return nullptr;
    return m;
  }
  ~Mounted() {
    if (mounted_) {
      // Lazily, so that a process still inside cannot keep it; a loop device
      // mounted with -o loop is released with it.
      (void)Shell("umount -l " + Quote(path_.string()) + " 2>/dev/null");
    }
    if (fs::exists(dir_ / "device")) {
      (void)Shell("losetup -d \"$(cat " + Quote(dir_ / "device") + ")\" 2>/dev/null");
    }
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  const fs::path& path() const { return path_; }
  bool unnamedFiles() const {
    return kind_ == Kind::Xfs || kind_ == Kind::Btrfs || kind_ == Kind::Ext4;
  }
  // FAT, and NTFS mounted with Windows' naming rules, refuse "?" in names.
  bool refusesQuestionMark() const { return kind_ == Kind::Fat || kind_ == Kind::Ntfs; }

  // Takes a loop image's file system down as a power loss would (what is in
  // its journal stays, no data still in memory reaches the disk), then
  // mounts it again; false, with the reason in why, where that failed.
  bool CrashAndMountAgain(std::string& why) {
    const std::string mnt = Quote(path_.string());
    const std::string log = Quote(dir_ / "log");
    if (Shell("xfs_io -x -c 'shutdown -f' " + mnt + " > " + log + " 2>&1") != 0) {
      why = "could not shut it down: " + Slurp(dir_ / "log");
      return false;
    }
    if (Shell("umount " + mnt + " > " + log + " 2>&1") != 0) {
      why = "could not unmount it: " + Slurp(dir_ / "log");
      return false;
    }
    mounted_ = false;
    if (Shell(mount_ + " > " + log + " 2>&1") != 0) {
      why = "could not mount it again: " + Slurp(dir_ / "log");
      return false;
    }
    mounted_ = true;
    return true;
  }

 private:
  explicit Mounted(Kind kind) : kind_(kind), path_(dir_.path() / "mnt") {
    fs::create_directories(path_);
  }

  bool Mount(std::string& why) {
    const std::string img = Quote(dir_ / "image");
    const std::string mnt = Quote(path_.string());
    const bool fuse =
        kind_ == Kind::Fat || kind_ == Kind::ExFat || kind_ == Kind::Ntfs || kind_ == Kind::Bindfs;
    if (fuse && !fs::exists("/dev/fuse")) {
      why = "this machine has no /dev/fuse";
      return false;
    }
    if (!fuse && !fs::exists("/dev/loop-control")) {
      why = "this machine has no loop devices";
      return false;
    }
    struct Recipe {
      std::vector<std::string> tools;
      std::string make, mount;
    };
    Recipe r;
    switch (kind_) {
      case Kind::Fat:
        r = {{"mkfs.fat", "fusefat"},
             "mkfs.fat -C " + img + " 98304",
             "fusefat -o rw+ " + img + " " + mnt};
        break;
      case Kind::ExFat:
        // exfat-fuse run by root wants a block device: a loop device over the image.
        r = {{"mkfs.exfat", "mount.exfat-fuse", "losetup"},
             "truncate -s 96M " + img + " && mkfs.exfat " + img + " && losetup -f --show " + img +
                 " > " + Quote(dir_ / "device"),
             "mount.exfat-fuse \"$(cat " + Quote(dir_ / "device") + ")\" " + mnt};
        break;
      case Kind::Ntfs:
        r = {{"mkntfs", "ntfs-3g"},
             "truncate -s 96M " + img + " && mkntfs -F -Q -q " + img,
             "ntfs-3g -o windows_names " + img + " " + mnt};
        break;
      case Kind::Bindfs:
        fs::create_directories(dir_.path() / "under");
        r = {{"bindfs"}, "true", "bindfs " + Quote(dir_ / "under") + " " + mnt};
        break;
      case Kind::Xfs:
        r = {{"mkfs.xfs"},
             "truncate -s 320M " + img + " && mkfs.xfs -q " + img,
             "mount -o loop " + img + " " + mnt};
        break;
      case Kind::Btrfs:
        r = {{"mkfs.btrfs"},
             "truncate -s 128M " + img + " && mkfs.btrfs -q " + img,
             "mount -o loop " + img + " " + mnt};
        break;
      case Kind::Ext4:
        r = {{"mkfs.ext4"},
             "truncate -s 64M " + img + " && mkfs.ext4 -q -F " + img,
             "mount -o loop " + img + " " + mnt};
        break;
    }
    for (const auto& tool : r.tools) {
      if (!Installed(tool)) {
        why = tool + " is not installed (scripts/install-deps.sh installs it)";
        return false;
      }
    }
    const std::string log = Quote(dir_ / "log");
    if (Shell("(" + r.make + ") > " + log + " 2>&1") != 0) {
      why = "could not make the file system: " + Slurp(dir_ / "log");
      return false;
    }
    if (Shell(r.mount + " > " + log + " 2>&1") != 0) {
      why = "could not mount it here: " + Slurp(dir_ / "log");
      return false;
    }
    mounted_ = true;
    mount_ = r.mount;
    // Every user may work in it; each test narrows what it needs.
    fs::permissions(dir_.path(), fs::perms::all);
    std::error_code ignored;
    fs::permissions(path_, fs::perms::all, ignored);
    return true;
  }

  Kind kind_;
  TempDir dir_;
  fs::path path_;
  std::string mount_;  // the command that mounts it
  bool mounted_ = false;
};

using Kind = Mounted::Kind;

struct FsCase {
  const char* name;
  Kind kind;
};

void PrintTo(const FsCase& c, std::ostream* os) {
  *os << c.name;
}

const FsCase kFileSystems[] = {
    {"fat", Kind::Fat},       {"exfat", Kind::ExFat}, {"ntfs", Kind::Ntfs},
    {"bindfs", Kind::Bindfs}, {"xfs", Kind::Xfs},     {"btrfs", Kind::Btrfs},
};

class OnFileSystem : public ::testing::TestWithParam<FsCase> {
 protected:
  void SetUp() override {
    std::string why;
    mounted_ = Mounted::Make(GetParam().kind, why);
    if (!mounted_) GTEST_SKIP() << GetParam().name << ": " << why;
  }
  const fs::path& root() const { return mounted_->path(); }
  std::unique_ptr<Mounted> mounted_;
  TempDir dir_;  // input, logs
};

// Extracting twice into the same folder: the second run replaces every file.
TEST_P(OnFileSystem, ExtractTwiceReplacesEveryFile) {
  Bytes container;
  gen::ContainerWriter w(container);
  std::map<std::string, std::string> expected;
  for (int k = 0; k < 200; ++k) {
    const std::string name =
        "maps\\d" + std::to_string(k % 20) + "\\s" + std::to_string(k) + ".gsc";
    const std::string body = "script " + std::to_string(k);
    w.Entry(name, Text(body));
    expected["maps/d" + std::to_string(k % 20) + "/s" + std::to_string(k) + ".gsc"] = body;
  }
  w.Bytes(std::string_view("tail"));
  WriteFile(dir_ / "in.bin", container);
  const fs::path out = root() / "out";
  ASSERT_EQ(RunCli(dir_, dir_ / "in.bin", out), 0) << Slurp(dir_ / "stderr");
  // Damage one file and narrow another's mode; the second run mends the one and keeps the other's
  // mode.
  WriteFile((out / "maps/d0/s0.gsc").string(), Text("stale"));
  std::error_code ignored;
  fs::permissions(out / "maps/d1/s1.gsc", fs::perms::owner_read | fs::perms::owner_write, ignored);
  const fs::perms narrowed = fs::status(out / "maps/d1/s1.gsc").permissions();
  EXPECT_EQ(RunCli(dir_, dir_ / "in.bin", out), 0) << Slurp(dir_ / "stderr");
  EXPECT_EQ(Slurp(dir_ / "stdout"), "Found 200 script(s)\n");
  EXPECT_EQ(Slurp(dir_ / "stderr"), "");
  std::map<std::string, std::string> got;
  for (const auto& [path, bytes] : ReadTree(out)) {
    got[path] = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(fs::status(out / "maps/d1/s1.gsc").permissions(), narrowed);
  EXPECT_EQ(Leftovers(out), std::set<std::string>{});
}

// A name the file system refuses fails when its file is created, so the entry
// stored in its payload is still found; a name it accepts hides it.
TEST_P(OnFileSystem, RefusedNamesStillShowNestedEntries) {
  const std::vector<std::pair<std::string, std::string>> outer = {{"q?.gsc", "inner1.gsc"},
                                                                  {"s*.gsc", "inner2.gsc"},
                                                                  {"\x80.gsc", "inner3.gsc"},
                                                                  {"a\"b.gsc", "inner4.gsc"}};
  Bytes container;
  gen::ContainerWriter w(container);
  for (const auto& [name, inner] : outer) w.Entry(name, Nested(inner, "nested"));
  w.Entry("plain.gsc", Text("plain"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir_ / "in.bin", container);
  const fs::path out = root() / "out";
  const int status = RunCli(dir_, dir_ / "in.bin", out);
  EXPECT_TRUE(status == 0 || status == 3) << status;
  EXPECT_TRUE(Exists(out / "plain.gsc"));
  for (const auto& [name, inner] : outer) {
    SCOPED_TRACE(name);
    const bool written = Exists(out / name);
    EXPECT_NE(written, Exists(out / inner)) << Slurp(dir_ / "stderr");
    EXPECT_EQ(written,
              Slurp(dir_ / "stderr").find("could not write " + name + ":") == std::string::npos);
  }
  if (mounted_->refusesQuestionMark()) {
    EXPECT_TRUE(Exists(out / "inner1.gsc"));
  }
  EXPECT_EQ(Leftovers(out), std::set<std::string>{});
}

// The size of the largest temporary under folder, or -1.
std::int64_t NamedTemporaryBytes(const fs::path& folder) {
  std::int64_t largest = -1;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(folder, ignored)) {
    if (e.path().filename().string().rfind(".korvane-", 0) != 0) continue;
    std::error_code bad;
    const auto size = fs::file_size(e.path(), bad);
    if (!bad) largest = std::max<std::int64_t>(largest, static_cast<std::int64_t>(size));
  }
  return largest;
}

// Starts korvane-cli on input into out; with stdout and stderr to /dev/null.
pid_t StartCli(const fs::path& input, const fs::path& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string cli = Cli();
    ::execl(cli.c_str(), cli.c_str(), input.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  return pid;
}

// Waits until pid has written at least bytes of an entry, in a file without a
// name or under a temporary name in folder.
bool WaitForCopy(pid_t pid, const fs::path& folder, std::int64_t bytes) {
  for (int k = 0; k < 40000; ++k) {
    if (std::max(UnnamedBytes(pid), NamedTemporaryBytes(folder)) >= bytes) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    ::usleep(250);
  }
  return false;
}

// A container whose one entry, big.gsc, is large and mostly a hole.
void WriteBigEntry(const TempDir& dir, std::int64_t size) {
  Bytes head;
  gen::ContainerWriter w(head);
  w.Bytes(std::string_view("lead"));
  w.Entry("big.gsc", static_cast<std::int32_t>(size), {});
  WriteFile(dir / "big.bin", head);
  fs::resize_file(dir / "big.bin", head.size() + static_cast<std::uintmax_t>(size) + 10);
}

// Ended by a signal while replacing a file: the old file stays and nothing
// partial does. Without unnamed files a kill -9 may leave the temporary, as
// the README says; every signal the program can catch removes it.
TEST_P(OnFileSystem, KilledDuringAReplacement) {
  WriteBigEntry(dir_, 200 << 20);
  struct Case {
    const char* what;
    std::vector<int> signals;
  };
  std::vector<Case> cases = {{"SIGTERM", {SIGTERM}}, {"SIGKILL", {SIGKILL}}};
  if (GetParam().kind == Kind::Bindfs) {
    // Where the temporary has a name for the whole copy, every ending signal.
    for (int s : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGHUP,
                  SIGRTMIN + 3}) {
      cases.push_back({strsignal(s), {s}});
    }
    cases.push_back({"second Ctrl-C", {SIGINT, SIGINT}});
  }
  const fs::path out = root() / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directories(out);
    WriteFile((out / "big.gsc").string(), Text("old"));
    const pid_t pid = StartCli(dir_ / "big.bin", out);
    EXPECT_TRUE(WaitForCopy(pid, out, 1 << 20)) << "the copy was not seen in progress";
    for (int s : c.signals) SendAndWaitTaken(pid, s);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signals.back()) << status;
    EXPECT_EQ(Slurp(out / "big.gsc"), "old");
    const std::set<std::string> left = Leftovers(out);
    if (c.signals.back() == SIGKILL && !mounted_->unnamedFiles()) {
      EXPECT_LE(left.size(), 1u);
    } else {
      EXPECT_EQ(left, std::set<std::string>{});
    }
  }
}

// A newer container extracted over an older one's tree, and the machine goes
// down right after, as a power loss would take it: every replaced file is then
// the old one whole or the new one whole, never empty or cut short.
TEST(Targets, ACrashAfterAReExtractionLosesNoReplacedFile) {
  if (!Installed("xfs_io")) GTEST_SKIP() << "xfs_io is not installed";
  constexpr int kEntries = 2000;
  const auto container = [](const std::string& version) {
    Bytes b;
    gen::ContainerWriter w(b);
    for (int k = 0; k < kEntries; ++k) {
      // Sizes differ between the versions, so that neither is a prefix of the other.
      const std::string body = version + " of script " + std::to_string(k) + " " +
                               std::string(static_cast<std::size_t>(300 + (k * 37) % 3000),
                                           version == "old" ? 'o' : 'n');
      w.Entry("maps\\d" + std::to_string(k % 40) + "\\s" + std::to_string(k) + ".gsc", Text(body));
    }
    w.Bytes(std::string_view("tail"));
    return b;
  };
  TempDir dir;
  WriteFile(dir / "old.bin", container("old"));
  WriteFile(dir / "new.bin", container("new"));
  std::map<std::string, std::string> olds;
  std::map<std::string, std::string> news;
  {
    TempDir scratch;
    for (const auto& [version, into] : {std::pair{"old", &olds}, std::pair{"new", &news}}) {
      ASSERT_EQ(RunCli(dir, dir / (std::string(version) + ".bin"), scratch / version), 0);
      for (const auto& [path, bytes] : ReadTree(scratch / version)) {
        (*into)[path] = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
    }
  }
  ASSERT_EQ(olds.size(), static_cast<std::size_t>(kEntries));
  for (const Kind kind : {Kind::Ext4, Kind::Xfs}) {
    SCOPED_TRACE(kind == Kind::Ext4 ? "ext4" : "xfs");
    std::string why;
    auto mounted = Mounted::Make(kind, why);
    if (!mounted) GTEST_SKIP() << why;
    const fs::path out = mounted->path() / "out";
    ASSERT_EQ(RunCli(dir, dir / "old.bin", out), 0) << Slurp(dir / "stderr");
    ASSERT_EQ(Shell("sync"), 0);
    ASSERT_EQ(RunCli(dir, dir / "new.bin", out), 0) << Slurp(dir / "stderr");
    ASSERT_TRUE(mounted->CrashAndMountAgain(why)) << why;
    int oldWhole = 0;
    int newWhole = 0;
    std::vector<std::string> damaged;
    for (const auto& [path, old] : olds) {
      const std::string now = Slurp(out / path);
      if (now == old) {
        ++oldWhole;
      } else if (now == news.at(path)) {
        ++newWhole;
      } else {
        damaged.push_back(path + " (" + std::to_string(now.size()) + " bytes)");
      }
    }
    EXPECT_EQ(damaged.size(), 0u) << damaged.size() << " damaged, the first "
                                  << (damaged.empty() ? "" : damaged.front());
    EXPECT_EQ(oldWhole + newWhole, kEntries);
    // The journal is written out as it goes down, so the swaps the run made
    // stay: the crash was not one that simply kept every old file.
    EXPECT_GT(newWhole, 0);
    EXPECT_EQ(ReadTree(out).size(), static_cast<std::size_t>(kEntries));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, OnFileSystem, ::testing::ValuesIn(kFileSystems),
                         [](const auto& test) { return std::string(test.param.name); });

// FAT, exFAT and NTFS through FUSE: no files without names there, so each
// file is written under a temporary name, which carries the final name only
// in part, and whose rules (Windows' device names) may differ from it.
class OnFuseTarget : public OnFileSystem {};

// Names the target refuses only as the final name: a device name, in the
// root and in a folder, and a name of 250 bytes whose "?" lies past what a
// temporary name holds. They fail when their files are created, as a plain
// create fails, so the entries in their payloads are found: the engine's
// files and counts are the literal model's writing with create-or-truncate.
TEST_P(OnFuseTarget, NamesRefusedOnlyAsTheFinalNameFailAtCreation) {
  const std::string stem = std::string(241, 'x') + "?yyyy";
  ASSERT_EQ(stem.size() + 4, 250u);
  Bytes bytes;
  gen::ContainerWriter w(bytes);
  w.Entry("CON.gsc", Nested("in1.gsc", "nested one"));
  w.Entry("sub\\AUX.gsc", Nested("in2.gsc", "nested two"));
  w.Entry(stem + ".gsc", Nested("in3.gsc", "nested three"));
  w.Entry("plain.gsc", Text("plain"));
  w.Bytes(std::string_view("tail"));
  MemoryInput modelInput(bytes), engineInput(bytes);
  ReferenceSink modelSink((root() / "model").string());
  FilesSink engineSink(SystemOs(), (root() / "engine").string());
  const RunOutcome m = model::RunLiteralModel(modelInput, modelSink, {});
  const RunOutcome e = ExtractScripts(engineInput, engineSink, {}, {}, RunOverlap::Always);
  EXPECT_EQ(e.kind, m.kind);
  EXPECT_EQ(e.count, m.count);
  EXPECT_EQ(e.notWritten, m.notWritten);
  EXPECT_TRUE(ReadTree(root() / "engine") == ReadTree(root() / "model"));
  EXPECT_EQ(Leftovers(root() / "engine"), std::set<std::string>{});
  // Whatever this target refuses, the entry nested in its payload is there.
  EXPECT_TRUE(Exists(root() / "engine" / "in3.gsc"));
  if (GetParam().kind == Kind::Ntfs) {
    EXPECT_TRUE(Exists(root() / "engine" / "in1.gsc"));
    EXPECT_TRUE(Exists(root() / "engine" / "in2.gsc"));
    EXPECT_EQ(e.notWritten, 3);
  }
}

// Names that differ only in case are one file where the target folds case,
// though FUSE gives each spelling a number of its own: each later one
// replaced an earlier one. Where it does not (ntfs-3g), only the same name does.
TEST_P(OnFuseTarget, CaseOnlyDuplicatesReplaceWhereTheTargetFoldsCase) {
  Bytes container;
  gen::ContainerWriter w(container);
  for (const char* name : {"a.gsc", "A.gsc", "d/x.gsc", "D/x.gsc", "a.gsc"}) {
    w.Entry(name, Text(std::string("from ") + name));
  }
  w.Bytes(std::string_view("tail"));
  WriteFile(dir_ / "in.bin", container);
  const bool folds = GetParam().kind != Kind::Ntfs;
  for (int run = 0; run < 2; ++run) {  // into a new folder, then over the same files
    SCOPED_TRACE(run == 0 ? "new" : "again");
    EXPECT_EQ(RunCli(dir_, dir_ / "in.bin", root() / "out"), 0) << Slurp(dir_ / "stderr");
    EXPECT_EQ(Slurp(dir_ / "stdout"), std::string("Found 5 script(s)\n") + (folds ? "3" : "1") +
                                          " script(s) replaced one written earlier in this run\n");
    EXPECT_EQ(Slurp(dir_ / "stderr"),
              folds ? "replaced A.gsc\nreplaced D/x.gsc\nreplaced a.gsc\n" : "replaced a.gsc\n");
    EXPECT_EQ(Leftovers(root() / "out"), std::set<std::string>{});
  }
  EXPECT_EQ(Slurp(root() / "out" / "a.gsc"), "from a.gsc");
  EXPECT_EQ(Slurp(root() / "out" / "d" / "x.gsc"), folds ? "from D/x.gsc" : "from d/x.gsc");
}

INSTANTIATE_TEST_SUITE_P(Fuse, OnFuseTarget,
                         ::testing::Values(FsCase{"fat", Kind::Fat}, FsCase{"exfat", Kind::ExFat},
                                           FsCase{"ntfs", Kind::Ntfs}),
                         [](const auto& test) { return std::string(test.param.name); });

bool CanChangeUser() {
  return NeedsRoot() && Installed("setpriv");
}

std::string Acl(const fs::path& file) {
  TempDir scratch;
  (void)Shell("getfacl -cp " + Quote(file.string()) + " > " + Quote(scratch / "acl") + " 2>&1");
  return Slurp(scratch / "acl");
}

// As user uid (with groups), reads file; its bytes, or "denied".
std::string ReadAs(int uid, const std::string& groups, const fs::path& file) {
  TempDir scratch;
  fs::permissions(scratch.path(), fs::perms::all);
  const int status = Shell("setpriv --reuid=" + std::to_string(uid) +
                           " --regid=" + std::to_string(uid) + " " + groups + " cat " +
                           Quote(file.string()) + " > " + Quote(scratch / "got") + " 2>/dev/null");
  return status == 0 ? Slurp(scratch / "got") : "denied";
}

// A file shared through an ACL that lets a second user in and keeps the
// group out: replaced by root or by its owner, it keeps its ACL and its
// attributes; replaced by a user who could not keep its group, it is refused.
TEST(Targets, AnAclKeepsWhoMayRead) {
  if (!CanChangeUser() || !Installed("setfacl") || !Installed("setfattr")) {
    GTEST_SKIP() << "needs root, setpriv, setfacl and setfattr";
  }
  std::string why;
  auto mounted = Mounted::Make(Kind::Ext4, why);
  if (!mounted) GTEST_SKIP() << why;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path out = mounted->path() / "shared";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  const fs::path secret = out / "secret.gsc";
  const std::string shareGroup = "--groups=" + std::to_string(kShare);
  struct Run {
    const char* who;
    int uid;
    std::string groups;
  };
  const Run runs[] = {{"root", -1, ""}, {"owner", kOwner, shareGroup}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.who);
    WriteFile(secret.string(), Text("old secret"));
    ASSERT_EQ(::chown(secret.c_str(), kOwner, kShare), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0660), 0);
    ASSERT_EQ(Shell("setfacl -m u:" + std::to_string(kSecond) + ":rw,g::---,m::rw " +
                    Quote(secret.string()) + " && setfattr -n user.note -v kept " +
                    Quote(secret.string())),
              0);
    const std::string acl = Acl(secret);
    Bytes container;
    gen::ContainerWriter w(container);
    w.Entry("secret.gsc", Text("new secret"));
    w.Bytes(std::string_view("tail"));
    WriteFile(dir / "in.bin", container);
    fs::permissions(dir / "in.bin", fs::perms::all);
    EXPECT_EQ(RunCli(dir, dir / "in.bin", out, run.uid, run.groups), 0) << Slurp(dir / "stderr");
    EXPECT_EQ(Slurp(secret.string()), "new secret");
    EXPECT_EQ(Acl(secret), acl);
    EXPECT_EQ(Shell("getfattr --only-values -n user.note " + Quote(secret.string()) +
                    " 2>/dev/null | grep -qx kept"),
              0);
    EXPECT_EQ(ReadAs(kSecond, "--clear-groups", secret), "new secret");
    EXPECT_EQ(ReadAs(kMember, shareGroup, secret), "denied");
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kOwner));
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kShare));
  }
  // The second user may write it but cannot give a new file its group: the
  // ACL's group entry would name another group, so it is refused before the copy.
  const std::string acl = Acl(secret);
  EXPECT_EQ(RunCli(dir, dir / "in.bin", out, kSecond), 3);
  EXPECT_EQ(Slurp(dir / "stderr"), "could not write secret.gsc: Operation not permitted\n");
  EXPECT_EQ(Slurp(secret.string()), "new secret");
  EXPECT_EQ(Acl(secret), acl);
  EXPECT_EQ(Leftovers(out), std::set<std::string>{});
}

// A folder whose default ACL lets a second user in: a file of the folder's
// that has no ACL of its own keeps exactly its mode when replaced (the second
// user cannot read the new bytes, as it could not read the old), whoever
// replaces it; a new file takes the folder's default ACL, as a plain create does.
TEST(Targets, AFoldersDefaultAclNeverWidensAReplacement) {
  if (!CanChangeUser() || !Installed("setfacl")) GTEST_SKIP() << "needs root, setpriv and setfacl";
  std::string why;
  auto mounted = Mounted::Make(Kind::Ext4, why);
  if (!mounted) GTEST_SKIP() << why;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path out = mounted->path() / "shared";
  fs::create_directories(out);
  ASSERT_EQ(::chown(out.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(Shell("setfacl -d -m u:" + std::to_string(kSecond) + ":rw-,g::r--,o::--- " +
                  Quote(out.string())),
            0);
  Bytes container;
  gen::ContainerWriter w(container);
  w.Entry("private.gsc", Text("new private"));
  w.Entry("fresh.gsc", Text("fresh"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  fs::permissions(dir / "in.bin", fs::perms::all);
  // What a plain create in that folder gets.
  const fs::path plain = out / "plain";
  ASSERT_EQ(Shell("setpriv --reuid=" + std::to_string(kOwner) + " --regid=" +
                  std::to_string(kOwner) + " --clear-groups touch " + Quote(plain.string())),
            0);
  const std::string inherited = Acl(plain);
  ASSERT_NE(inherited.find("user:" + std::to_string(kSecond) + ":rw-"), std::string::npos)
      << inherited;
  const struct {
    const char* who;
    int uid;
  } runs[] = {{"root", -1}, {"owner", kOwner}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.who);
    const fs::path old = out / "private.gsc";
    fs::remove(out / "fresh.gsc");
    WriteFile(old.string(), Text("old private"));
    ASSERT_EQ(Shell("setfacl -b " + Quote(old.string())), 0);  // the mode alone
    ASSERT_EQ(::chown(old.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    const std::string acl = Acl(old);
    ASSERT_EQ(ReadAs(kSecond, "--clear-groups", old), "denied");
    EXPECT_EQ(RunCli(dir, dir / "in.bin", out, run.uid), 0) << Slurp(dir / "stderr");
    EXPECT_EQ(Slurp(old.string()), "new private");
    EXPECT_EQ(Acl(old), acl);
    EXPECT_EQ(fs::status(old).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadAs(kSecond, "--clear-groups", old), "denied");
    EXPECT_EQ(Acl(out / "fresh.gsc"), inherited);
    EXPECT_EQ(ReadAs(kSecond, "--clear-groups", out / "fresh.gsc"), "fresh");
  }
  EXPECT_EQ(Leftovers(out), std::set<std::string>{});
}

// A new file made readable by its owner only until it is put in place (a
// named temporary, or an unnamed file that replaces a link) ends with the
// access a plain create gives in a folder with a default ACL: others the
// folder keeps out stay out, and the umask does not narrow what it grants.
TEST(Targets, ANewFileMadePrivateFirstTakesTheFoldersDefaultAcl) {
  if (!CanChangeUser() || !Installed("setfacl")) GTEST_SKIP() << "needs root, setpriv and setfacl";
  const struct {
    const char* name;
    Kind kind;
  } targets[] = {{"ext4", Kind::Ext4}, {"bindfs", Kind::Bindfs}};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.name);
    std::string why;
    auto mounted = Mounted::Make(target.kind, why);
    if (!mounted) {
      ADD_FAILURE() << why;  // both are made from what the install script brings
      continue;
    }
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path out = mounted->path() / "shared";
    fs::create_directories(out);
    ASSERT_EQ(Shell("setfacl -d -m u:" + std::to_string(kSecond) + ":rw-,g::r--,o::--- " +
                    Quote(out.string())),
              0);
    const fs::path plain = out / "plain";
    ASSERT_EQ(Shell("umask 022 && touch " + Quote(plain.string())), 0);
    const std::string inherited = Acl(plain);
    ASSERT_NE(inherited.find("other::---"), std::string::npos) << inherited;
    fs::create_symlink("nowhere", out / "link.gsc");
    Bytes container;
    gen::ContainerWriter w(container);
    w.Entry("link.gsc", Text("over a link"));
    w.Entry("fresh.gsc", Text("fresh"));
    w.Bytes(std::string_view("tail"));
    WriteFile(dir / "in.bin", container);
    EXPECT_EQ(RunCli(dir, dir / "in.bin", out, -1, "", "umask 022 && "), 0)
        << Slurp(dir / "stderr");
    for (const char* name : {"link.gsc", "fresh.gsc"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Acl(out / name), inherited);
      EXPECT_EQ(ReadAs(kMember, "--clear-groups", out / name), "denied");
    }
    EXPECT_EQ(Leftovers(out), std::set<std::string>{});
  }
}

// Whether file carries file capabilities.
bool HasCapabilities(const fs::path& file) {
  return ::getxattr(file.c_str(), "security.capability", nullptr, 0) >= 0;
}

// Root replaces files that carry file capabilities: the new content never
// has them, whatever its size, and whatever the name turned into during the
// copy (here another user's hard link to a file with capabilities).
TEST(Targets, CapabilitiesNeverReachNewContent) {
  if (!CanChangeUser() || !Installed("setcap")) {
    GTEST_SKIP() << "needs root, setpriv and setcap (scripts/install-deps.sh installs it)";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  // Capabilities are set last: a change of owner drops them.
  const auto capped = [&](const fs::path& file, const std::string& caps, uid_t owner = 0) {
    WriteFile(file.string(), Text("#!/bin/sh\n"));
    if (::chown(file.c_str(), owner, owner) != 0 || ::chmod(file.c_str(), 0755) != 0) return false;
    return Shell("setcap " + caps + " " + Quote(file.string())) == 0 && HasCapabilities(file);
  };
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    const fs::path target = out / "tool.gsc";
    ASSERT_TRUE(capped(target, "cap_net_raw+ep"));
    Bytes container;
    gen::ContainerWriter w(container);
    w.Entry("tool.gsc", Bytes(size, std::byte{'n'}));
    w.Bytes(std::string_view("tail"));
    WriteFile(dir / "in.bin", container);
    EXPECT_EQ(RunCli(dir, dir / "in.bin", out), 0) << Slurp(dir / "stderr");
    EXPECT_EQ(fs::file_size(target), size);
    EXPECT_FALSE(HasCapabilities(target));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
  }

  // During a long replacement another user puts a hard link to its own file
  // with capabilities at the name: the new content takes what the name is
  // now (owner, mode), but not the capabilities; the other file keeps them.
  WriteBigEntry(dir, 200 << 20);
  const fs::path own = dir.path() / "own";
  fs::create_directories(own);
  fs::permissions(own, fs::perms::all);
  const fs::path tool = own / "tool";
  ASSERT_TRUE(capped(tool, "cap_net_raw,cap_sys_admin+ep", kSecond));
  const fs::path big = out / "big.gsc";
  WriteFile(big.string(), Text("old"));
  const pid_t pid = StartCli(dir / "big.bin", out);
  ASSERT_TRUE(WaitForCopy(pid, out, 1 << 20)) << "the copy was not seen in progress";
  EXPECT_EQ(
      Shell("setpriv --reuid=" + std::to_string(kSecond) + " --regid=" + std::to_string(kSecond) +
            " --clear-groups ln -f " + Quote(tool.string()) + " " + Quote(big.string())),
      0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(fs::file_size(big), std::uintmax_t{200} << 20);
  EXPECT_FALSE(HasCapabilities(big));
  struct stat st {};
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kSecond));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(HasCapabilities(tool));
  EXPECT_EQ(Slurp(tool.string()), "#!/bin/sh\n");
  EXPECT_EQ(Leftovers(out), std::set<std::string>{});
}

// A watcher (a third user) opens every temporary it is told of: none opens,
// while a file readable by others in the same folder does.
TEST(Targets, NamedTemporariesAreNeverReadableByOthers) {
  if (!CanChangeUser() || !Installed("inotifywait")) {
    GTEST_SKIP() << "needs root, setpriv and inotifywait";
  }
  std::string why;
  auto mounted = Mounted::Make(Kind::Bindfs, why);  // no unnamed files there
  if (!mounted) GTEST_SKIP() << why;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path out = mounted->path() / "out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  Bytes container;
  gen::ContainerWriter w(container);
  for (int k = 0; k < 10; ++k) {
    const std::string name = "f" + std::to_string(k) + ".gsc";
    if (k % 2 == 0) {
      WriteFile((out / name).string(), Text("old"));
      ::chmod((out / name).c_str(), 0600);
    }
    w.Entry(name, Bytes(4 << 20, std::byte{'x'}));
  }
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  const std::string log = dir / "watch.log";
  const std::string watch =
      "inotifywait -q -m -e create --format %f " + Quote(out.string()) +
      " | while read -r f; do if cat " + Quote(out.string() + "/") +
      "\"$f\" >/dev/null 2>&1; then echo \"opened $f\"; else echo \"denied $f\"; fi; done";
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::setpgid(0, 0);
    const std::string uid = "--reuid=" + std::to_string(kWatcher);
    const std::string gid = "--regid=" + std::to_string(kWatcher);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, 1);
    ::execlp("setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups", "bash", "-c",
             watch.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::setpgid(watcher, watcher);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the watch is set up
  WriteFile((out / "control.txt").string(), Text("anyone may read this"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(RunCli(dir, dir / "in.bin", out), 0) << Slurp(dir / "stderr");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(-watcher, SIGTERM);
  ::waitpid(watcher, nullptr, 0);
  const std::string seen = Slurp(log);
  EXPECT_NE(seen.find("opened control.txt"), std::string::npos) << seen;
  int temporaries = 0;
  std::size_t at = 0;
  while ((at = seen.find(".korvane-", at)) != std::string::npos) {
    ++temporaries;
    ++at;
  }
  EXPECT_EQ(temporaries, 10) << seen;
  EXPECT_EQ(seen.find("opened .korvane-"), std::string::npos) << seen;
  EXPECT_EQ(fs::status(out / "f0.gsc").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// Another user moves a folder out of the output folder during the run: from
// then on nothing lands in it; the later entries go to a folder made again.
TEST(Targets, AFolderMovedOutReceivesNothing) {
  if (!CanChangeUser()) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path out = dir.path() / "out";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(out / "d");
  fs::create_directories(outside);
  for (const auto& p : {out, out / "d", outside}) fs::permissions(p, fs::perms::all);
  constexpr int kEntries = 4000;
  Bytes container;
  gen::ContainerWriter w(container);
  for (int k = 0; k < kEntries; ++k) w.Entry("d/e" + std::to_string(k) + ".gsc", Text("e"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  const int outWatch = ::inotify_add_watch(watch, out.c_str(), IN_MOVED_FROM);
  // Follows the folder wherever it is moved.
  const int dWatch = ::inotify_add_watch(watch, (out / "d").c_str(),
                                         IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
  ASSERT_GE(outWatch, 0);
  ASSERT_GE(dWatch, 0);
  const std::string mover =
      "setpriv --reuid=" + std::to_string(kSecond) + " --regid=" + std::to_string(kSecond) +
      " --clear-groups bash -c " +
      Quote("until [ -e " + Quote((out / "d/e300.gsc").string()) + " ]; do :; done; mv " +
            Quote((out / "d").string()) + " " + Quote((outside / "d").string()));
  std::thread moving([&] { (void)Shell(mover); });
  const int status = RunCli(dir, dir / "in.bin", out, -1, "", "umask 0; ");
  moving.join();
  ASSERT_TRUE(fs::exists(outside / "d")) << "the folder was not moved";

  // Names that appeared in the moved folder after it left, and are still there.
  std::set<std::string> received;
  std::set<std::string> transient;
  bool movedOut = false;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t k = 0; k < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + k);
      const std::string name = e->len > 0 ? e->name : "";
      if (e->wd == outWatch && name == "d") movedOut = true;
      if (e->wd == dWatch && movedOut) {
        if ((e->mask & (IN_CREATE | IN_MOVED_TO)) != 0) received.insert(name);
        if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && received.erase(name) > 0) {
          transient.insert(name);
        }
      }
      k += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  ASSERT_TRUE(movedOut);
  EXPECT_EQ(received, std::set<std::string>{});
  // Created, found moved, and taken out again at once: at most the entry in flight.
  EXPECT_LE(transient.size(), 1u);
  const std::size_t inside = ReadTree(out).size();
  const std::size_t before = ReadTree(outside).size();
  EXPECT_GT(inside, 0u);
  EXPECT_GT(before, 300u);
  const std::string errors = Slurp(dir / "stderr");
  std::size_t failed = 0;
  for (std::size_t at = 0; (at = errors.find("its folder was moved out", at)) != std::string::npos;
       ++at) {
    ++failed;
  }
  EXPECT_EQ(inside + before + failed, static_cast<std::size_t>(kEntries)) << errors;
  // Only the entry put in place when the move was found; those made for the
  // folder before that go to the folder made again, as later ones do.
  EXPECT_LE(failed, 1u) << errors;
  EXPECT_EQ(status, failed == 0 ? 0 : 3);
}

// The owner makes the file read-only while a replacement is being copied: it is kept.
TEST(Targets, MadeReadOnlyDuringTheCopy) {
  if (!CanChangeUser()) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  WriteBigEntry(dir, 300 << 20);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  WriteFile((out / "big.gsc").string(), Text("old"));
  ASSERT_EQ(::chown((out / "big.gsc").c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod((out / "big.gsc").c_str(), 0666), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string err = dir / "stderr";
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    const std::string cli = Cli();
    ::execl(cli.c_str(), cli.c_str(), (dir / "big.bin").c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(98);
  }
  EXPECT_TRUE(WaitForCopy(pid, out, 4 << 20)) << "the copy was not seen in progress";
  EXPECT_EQ(
      Shell("setpriv --reuid=" + std::to_string(kOwner) + " --regid=" + std::to_string(kOwner) +
            " --clear-groups chmod 0444 " + Quote((out / "big.gsc").string())),
      0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(Slurp(dir / "stderr"), "could not write big.gsc: Permission denied\n");
  EXPECT_EQ(Slurp(out / "big.gsc"), "old");
  EXPECT_EQ(fs::status(out / "big.gsc").permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Leftovers(out), std::set<std::string>{});
}

// With 64 descriptors, 5,000 entries over 1,000 folders are all written.
TEST(Targets, ALowDescriptorLimit) {
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  for (int k = 0; k < 5000; ++k) {
    w.Entry("f" + std::to_string(k % 1000) + "/e" + std::to_string(k) + ".gsc", Text("e"));
  }
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  EXPECT_EQ(RunCli(dir, dir / "in.bin", dir.path() / "out", -1, "", "ulimit -n 64 && "), 0)
      << Slurp(dir / "stderr").substr(0, 500);
  EXPECT_EQ(Slurp(dir / "stdout"), "Found 5000 script(s)\n");
  EXPECT_EQ(ReadTree(dir.path() / "out").size(), 5000u);
}

// Append-only and immutable files and folders: refused when the file is
// created, so the entry in the payload is found, and nothing is left behind.
TEST(Targets, AppendOnlyAndImmutable) {
  if (!NeedsRoot() || !Installed("chattr")) GTEST_SKIP() << "needs root and chattr";
  std::string why;
  auto mounted = Mounted::Make(Kind::Ext4, why);
  if (!mounted) GTEST_SKIP() << why;
  TempDir dir;
  struct Case {
    const char* what;
    std::string flagged;  // beneath out, given the flag before the run
    std::string flag;
    std::string entry;  // refused
    bool existing;      // the entry's file exists before the run
  };
  const Case cases[] = {
      {"append-only file", "t.gsc", "+a", "t.gsc", true},
      {"immutable file", "t.gsc", "+i", "t.gsc", true},
      {"replacement in an append-only folder", "f", "+a", "f/t.gsc", true},
      {"immutable folder", "f", "+i", "f/t.gsc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = mounted->path() / "out";
    (void)Shell("chattr -R -a -i " + Quote(out.string()) + " 2>/dev/null");
    fs::remove_all(out);
    fs::create_directories(out / "f");
    if (c.existing) WriteFile((out / c.entry).string(), Text("old"));
    Bytes container;
    gen::ContainerWriter w(container);
    w.Entry(c.entry, Nested("nested.gsc", "found"));
    w.Entry("f/new.gsc", Text("new"));
    w.Bytes(std::string_view("tail"));
    WriteFile(dir / "in.bin", container);
    ASSERT_EQ(Shell("chattr " + c.flag + " " + Quote((out / c.flagged).string())), 0);
    const int status = RunCli(dir, dir / "in.bin", out);
    const bool folderImmutable = c.flag == "+i" && c.flagged == "f";
    EXPECT_EQ(status, 3);
    std::string expected = "could not write " + c.entry + ": Operation not permitted\n";
    if (folderImmutable) expected += "could not write f/new.gsc: Operation not permitted\n";
    EXPECT_EQ(Slurp(dir / "stderr"), expected);
    EXPECT_EQ(Slurp((out / "nested.gsc").string()), "found");
    // An append-only folder still takes new names.
    EXPECT_EQ(fs::exists(out / "f/new.gsc"), !folderImmutable);
    if (c.existing) {
      EXPECT_EQ(Slurp((out / c.entry).string()), "old");
    }
    EXPECT_EQ(Leftovers(out), std::set<std::string>{});
    (void)Shell("chattr -R -a -i " + Quote(out.string()) + " 2>/dev/null");
  }
}

// Many small entries over a few hundred folders, as packed containers hold them.
Bytes DenseContainer(int entries, std::uint64_t seed = 27) {
  Bytes b;
  gen::ContainerWriter w(b);
  gen::Rng rng(seed);
  for (int n = 0; n < entries; ++n) {
    w.Entry("maps\\d" + std::to_string(n % 300) + "\\s" + std::to_string(n) + ".gsc",
            gen::RandomBytes(rng, static_cast<std::size_t>(rng.Range(200, 2000))));
  }
  w.Bytes(std::string_view("tail"));
  return b;
}

// xfs refuses a file without a name room, now and then, that it gives a
// named one: many small entries into a small image with ample room are all
// written, none refused for a full disk, and nothing is left behind.
TEST(Targets, XfsWithRoomWritesEveryEntry) {
  std::string why;
  auto mounted = Mounted::Make(Kind::Xfs, why);
  if (!mounted) GTEST_SKIP() << why;
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  for (int n = 0; n < 20000; ++n) {
    w.Entry("d" + std::to_string(n % 100) + "\\s" + std::to_string(n) + ".gsc",
            Bytes(600, static_cast<std::byte>('a' + n % 26)));
  }
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  const fs::path out = mounted->path() / "out";
  for (int run = 0; run < 2; ++run) {  // new files, then replacements
    SCOPED_TRACE(run == 0 ? "new files" : "replacements");
    EXPECT_EQ(RunCli(dir, dir / "in.bin", out), 0) << Slurp(dir / "stderr").substr(0, 1000);
    EXPECT_EQ(Slurp(dir / "stdout"), "Found 20000 script(s)\n");
    EXPECT_EQ(ReadTree(out).size(), 20000u);
    EXPECT_EQ(Leftovers(out), std::set<std::string>{});
  }
}

// The count a run told: "Found N script(s)" on stdout, or, for a run that
// failed, "N script(s) written to FOLDER before the failure" (0 without it).
std::int64_t CountTold(const TempDir& dir) {
  const std::string out = Slurp(dir / "stdout");
  if (const auto at = out.find("Found "); at != std::string::npos) {
    return std::stoll(out.substr(at + 6));
  }
  const std::string err = Slurp(dir / "stderr");
  const auto at = err.find(" script(s) written to ");
  if (at == std::string::npos) return 0;
  const auto start = err.rfind('\n', at);
  return std::stoll(err.substr(start == std::string::npos ? 0 : start + 1));
}

// Under a real address-space limit (ulimit -v) at several sizes, memory runs
// out at different points of a dense run, into an empty folder and over an
// older extraction of the same names: whatever the program says it wrote is
// exactly what is on disk (every other file is the old one), and a failed
// run says it.
TEST(Targets, MemoryRunningOutCountsWhatIsOnDisk) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves terabytes of address space for its shadow, so under
  // an address-space limit the program dies before it runs, whatever it does.
  GTEST_SKIP() << "an address-space limit leaves no room for AddressSanitizer";
#endif
  TempDir dir;
  WriteFile(dir / "dense.bin", DenseContainer(20000));
  WriteFile(dir / "older.bin", DenseContainer(20000, 28));
  const fs::path want = dir.path() / "want";
  const fs::path older = dir.path() / "older";
  ASSERT_EQ(RunCli(dir, dir / "dense.bin", want), 0);
  ASSERT_EQ(RunCli(dir, dir / "older.bin", older), 0);
  const auto wanted = ReadTree(want);
  const auto old = ReadTree(older);
  int started = 0, ranOut = 0;
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an older extraction" : "into an empty folder");
    // MiB: where the threads' stacks leave too little for the run at once,
    // part way through, or only for some of the files' last steps.
    for (const int limit : {17, 19, 22, 26, 30, 34}) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limit) + " MiB");
      const fs::path out = dir.path() / "out";
      fs::remove_all(out);
      if (replacing) fs::copy(older, out, fs::copy_options::recursive);
      const int status = RunCli(dir, dir / "dense.bin", out, -1, "",
                                "ulimit -v " + std::to_string(limit * 1024) + " && ");
      if (status == 127) continue;  // could not even be loaded
      ++started;
      const std::string err = Slurp(dir / "stderr");
      EXPECT_TRUE(status == 0 || status == 1 || status == 3)
          << status << ": " << err.substr(0, 2000);
      const bool failed = status == 1;
      if (err.find("Cannot allocate memory") != std::string::npos) ++ranOut;
      std::size_t onDisk = 0;
      for (const auto& [name, bytes] : ReadTree(out)) {
        if (wanted.count(name) != 0 && wanted.at(name) == bytes) {
          ++onDisk;
        } else {
          EXPECT_TRUE(replacing && old.count(name) != 0 && old.at(name) == bytes) << name;
        }
      }
      EXPECT_EQ(static_cast<std::size_t>(CountTold(dir)), onDisk) << err.substr(0, 2000);
      if (failed) {
        // The failure's own two lines, then what was written before it.
        const std::string head = "Can't open file: " + (dir / "dense.bin") + "\n";
        const auto at = err.find(head);
        ASSERT_NE(at, std::string::npos) << err.substr(0, 2000);
        const std::string after = err.substr(err.find('\n', at + head.size()) + 1);
        EXPECT_EQ(after, onDisk == 0 ? ""
                                     : std::to_string(onDisk) + " script(s) written to " +
                                           out.string() + " before the failure\n");
      }
      EXPECT_EQ(Leftovers(out), std::set<std::string>{});
    }
  }
  if (started == 0) GTEST_SKIP() << "the program cannot start under these limits (sanitizers?)";
  if (ranOut == 0) GTEST_SKIP() << "memory never ran out under these limits on this machine";
}

// A real read failure part way through: the input is a read-only loop device
// over a container on an xfs image; its first 8 MiB are in the device's cache
// (held open, so the cache stays), then the xfs is shut down, so every read
// past them fails with EIO. The message keeps its first lines and says what
// was written before the failure, which is what is on disk.
TEST(Targets, AReadFailureSaysWhatWasWrittenBefore) {
  if (!Installed("losetup") || !Installed("xfs_io")) GTEST_SKIP() << "needs losetup and xfs_io";
  std::string why;
  auto mounted = Mounted::Make(Kind::Xfs, why);
  if (!mounted) GTEST_SKIP() << why;
  TempDir dir;
  Bytes container = DenseContainer(20000);
  container.resize((container.size() + 511) / 512 * 512);  // whole sectors of the device
  const fs::path stored = mounted->path() / "dense.bin";
  WriteFile(stored.string(), container);
  ASSERT_EQ(Shell("sync && losetup -r -f --show " + Quote(stored.string()) + " > " +
                  Quote(dir / "device")),
            0);
  std::string device = Slurp(dir / "device");
  device.erase(device.find_last_not_of('\n') + 1);
  struct Detach {
    std::string device;
    ~Detach() { (void)Shell("losetup -d " + Quote(device) + " 2>/dev/null"); }
  } detach{device};
  {
    const UniqueFd held(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    std::vector<char> warm(8 << 20);
    ASSERT_EQ(::pread(held.get(), warm.data(), warm.size(), 0), static_cast<ssize_t>(warm.size()));
    ASSERT_EQ(Shell("xfs_io -x -c shutdown " + Quote(mounted->path().string())), 0);
    const fs::path out = dir.path() / "out";
    EXPECT_EQ(RunCli(dir, device, out), 1);
    const std::size_t written = ReadTree(out).size();
    EXPECT_GT(written, 1000u);
    EXPECT_LT(written, 20000u);
    EXPECT_EQ(Slurp(dir / "stdout"), "");
    EXPECT_EQ(Slurp(dir / "stderr"), "Can't open file: " + device + "\n" +
                                         std::make_error_code(std::errc::io_error).message() +
                                         "\n" + std::to_string(written) + " script(s) written to " +
                                         out.string() + " before the failure\n");
    EXPECT_EQ(Leftovers(out), std::set<std::string>{});
    // A listing that fails the same way wrote nothing, and says nothing of it.
    EXPECT_EQ(Shell(Quote(Cli()) + " --list " + Quote(device) + " > /dev/null 2> " +
                    Quote(dir / "stderr")),
              1);
    EXPECT_EQ(Slurp(dir / "stderr"), "Can't open file: " + device + "\n" +
                                         std::make_error_code(std::errc::io_error).message() +
                                         "\n");
  }
}

}  // namespace
}  // namespace korvane::testing
