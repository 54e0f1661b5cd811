// SPDX-License-Identifier: MIT
// Names that try to escape the output folder or confuse the file system, a
// real full disk, a folder the user cannot write, and an input that shrinks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "generator.h"
#include "run.h"
#include "signals.h"
#include "sparse_file.h"
#include "temp_dir.h"
#include "unnamed_files.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Every path below top, relative to it.
std::set<std::string> Listing(const fs::path& top) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    out.insert(fs::relative(e.path(), top).string());
  }
  return out;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path) {
  const Bytes b = ReadFile(path);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

struct NameCase {
  std::string name;
  bool written;
  std::string lands;  // path under out/ when written
};

TEST(Hostile, NamesNeverLeaveTheOutputFolder) {
  const std::string longComponent(300, 'c');
  const NameCase cases[] = {
      {"..\\x.gsc", false, ""},
      {"a/../../x.gsc", false, ""},
      {"a\\..\\b.gsc", false, ""},
      {"a/./../b.gsc", false, ""},
      {"/abs.gsc", true, "abs.gsc"},
      {"\\back.gsc", true, "back.gsc"},
      {"./dot.gsc", true, "dot.gsc"},
      {"..x.gsc", true, "..x.gsc"},
      {std::string(1008, 'n') + ".gsc", false, ""},  // longer than a file name may be
      {"deep/" + longComponent + "/x.gsc", false, ""},
      {"odd\x7F\x80.gsc", true, "odd\x7F\x80.gsc"},
      {"taken.gsc", false, ""},        // an existing folder has this name
      {"first.gsc/x.gsc", false, ""},  // an earlier entry is a file of this name
      {"dir.gsc", true, "dir.gsc"},
      {"dir.gsc/in.gsc", false, ""},  // the earlier entry dir.gsc is a file
  };
  TempDir dir;
  fs::create_directories(dir.path() / "out/taken.gsc");
  Bytes container;
  gen::ContainerWriter w(container);
  w.Bytes(std::string_view("lead"));
  w.Entry("first.gsc", Text("1"));
  for (const auto& c : cases) w.Entry(c.name, Text("payload"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);

  const RunOutcome o = ExtractScripts(dir / "in.bin", dir / "out", {});
  int written = 1;
  std::set<std::string> expected = {"in.bin", "out", "out/taken.gsc", "out/first.gsc", "out/deep"};
  for (const auto& c : cases) {
    if (!c.written) continue;
    ++written;
    expected.insert("out/" + c.lands);
  }
  EXPECT_EQ(o.count, written);
  EXPECT_EQ(o.notWritten, static_cast<std::int64_t>(std::size(cases)) + 1 - written);
  EXPECT_EQ(Listing(dir.path()), expected);
}

// A real full disk: a tiny file system mounted in a private namespace.
TEST(Hostile, ARealFullDiskLeavesNoPartialFile) {
  if (Shell("command -v unshare >/dev/null && unshare -r -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  w.Bytes(std::string_view("lead"));
  w.Entry("big.gsc", Bytes(400 * 1024, std::byte{'b'}));  // does not fit
  w.Entry("keep.gsc", Bytes(2000, std::byte{'n'}));       // fits, replaces the old one
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  fs::create_directories(dir.path() / "mnt");
  const std::string script = "mount -t tmpfs -o size=256k tmpfs '" + (dir / "mnt") + "' && " +
                             "printf old > '" + (dir / "mnt/big.gsc") + "' && " + "'" +
                             std::getenv("KORVANE_CLI") + "' '" + (dir / "in.bin") + "' '" +
                             (dir / "mnt") + "' > '" + (dir / "stdout") + "'; ls -a '" +
                             (dir / "mnt") + "' > '" + (dir / "listing") + "'; cat '" +
                             (dir / "mnt/big.gsc") + "' > '" + (dir / "big") + "'";
  ASSERT_EQ(Shell("unshare -r -m sh -c \"" + script + "\""), 0);
  const auto text = [&](const char* name) {
    const Bytes b = ReadFile(dir / name);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  EXPECT_EQ(text("stdout"), "Found 1 script(s)\n1 script(s) could not be written\n");
  EXPECT_EQ(text("listing"), ".\n..\nbig.gsc\nkeep.gsc\n");
  EXPECT_EQ(text("big"), "old");
}

// A read-only file system: new and replaced files alike fail when created.
TEST(Hostile, AReadOnlyFileSystem) {
  if (Shell("command -v unshare >/dev/null && unshare -r -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  w.Entry("old.gsc", Text("new"));
  w.Entry("new.gsc", Text("new"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  fs::create_directories(dir.path() / "mnt");
  const std::string mnt = Quote(dir / "mnt");
  const std::string script = "mount -t tmpfs tmpfs " + mnt + " && printf old > " + mnt +
                             "/old.gsc && mount -o remount,ro " + mnt + " && " +
                             Quote(std::getenv("KORVANE_CLI")) + " " + Quote(dir / "in.bin") + " " +
                             mnt + " > " + Quote(dir / "stdout") + " 2> " + Quote(dir / "stderr") +
                             "; echo $? > " + Quote(dir / "status") + "; ls -a " + mnt + " > " +
                             Quote(dir / "listing");
  ASSERT_EQ(Shell("unshare -r -m sh -c " + Quote(script)), 0);
  EXPECT_EQ(Slurp(dir / "status"), "3\n");
  EXPECT_EQ(Slurp(dir / "stdout"), "Found 0 script(s)\n2 script(s) could not be written\n");
  EXPECT_EQ(Slurp(dir / "stderr"),
            "could not write old.gsc: Read-only file system\n"
            "could not write new.gsc: Read-only file system\n");
  EXPECT_EQ(Slurp(dir / "listing"), ".\n..\nold.gsc\n");
}

// As a user without write permission on the output folder: every entry fails.
TEST(Hostile, AnUnwritableOutputFolder) {
  if (::geteuid() != 0 || Shell("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root to run the program as another user";
  }
  TempDir dir;
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  Bytes container;
  gen::ContainerWriter w(container);
  w.Entry("a.gsc", Text("1"));
  w.Entry("b/c.gsc", Text("2"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  fs::permissions(dir / "in.bin", fs::perms::all);
  fs::create_directories(dir.path() / "locked");
  fs::permissions(dir / "locked",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const int status = Shell("setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                           std::string(std::getenv("KORVANE_CLI")) + "' '" + (dir / "in.bin") +
                           "' '" + (dir / "locked") + "' > '" + (dir / "stdout") + "' 2>&1");
  EXPECT_EQ(status, 3);
  const Bytes out = ReadFile(dir / "stdout");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()),
            "could not write a.gsc: Permission denied\n"
            // The folder's own failure, not the missing folder the create then meets.
            "could not write b/c.gsc: Permission denied\n"
            "Found 0 script(s)\n2 script(s) could not be written\n");
  EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
}

// Every path below top with what it is: a link's target, a file's bytes, "dir".
std::map<std::string, std::string> Contents(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string key = fs::relative(e.path(), top).string();
    if (e.is_symlink()) {
      out[key] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[key] = "dir";
    } else if (e.file_size() > (64 << 10)) {
      // Large contents are compared by size, so that a failure stays readable.
      out[key] = std::to_string(e.file_size()) + " bytes";
    } else {
      out[key] = Slurp(e.path().string());
    }
  }
  return out;
}

// Links put in the output folder before the run, as someone sharing it could.
TEST(Hostile, LinksInTheOutputFolder) {
  TempDir dir;
  const fs::path out = dir.path() / "out", outside = dir.path() / "outside";
  fs::create_directories(out / "real");
  fs::create_directories(outside / "sub");
  WriteFile(outside / "victim.gsc", Text("victim"));
  WriteFile(outside / "hardvictim.gsc", Text("hard victim"));
  fs::create_directory_symlink(outside, out / "todir");
  fs::create_symlink(outside / "victim.gsc", out / "tofile.gsc");
  fs::create_symlink(outside / "new.gsc", out / "dangling.gsc");
  fs::create_directory_symlink("real", out / "inside");
  fs::create_directory_symlink(out / "real", out / "absinside");
  fs::create_hard_link(outside / "hardvictim.gsc", out / "hard.gsc");
  const auto before = Contents(outside);

  struct Case {
    std::string name;
    std::string lands;  // under out/, empty when refused
  };
  const Case cases[] = {
      {"todir/x.gsc", ""},           // a folder on the way leads out
      {"todir/victim.gsc", ""},      // and would overwrite a file there
      {"todir/sub/y.gsc", ""},       // deeper
      {"todir/newsub/z.gsc", ""},    // and would make a folder there
      {"tofile.gsc", "tofile.gsc"},  // the final name is a link: replaced, not followed
      {"dangling.gsc", "dangling.gsc"},
      {"inside/in.gsc", "real/in.gsc"},  // a relative link that stays inside is followed
      {"absinside/abs.gsc", ""},         // an absolute one is not, even into the folder
      {"hard.gsc", "hard.gsc"},          // a hard link is replaced; the other name keeps its bytes
  };
  Bytes container;
  gen::ContainerWriter w(container);
  w.Bytes(std::string_view("lead"));
  for (const auto& c : cases) w.Entry(c.name, Text("from " + c.name));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  std::vector<std::pair<std::string, std::error_code>> refused;
  RunServices services;
  services.entryNotWritten = [&](std::string_view name, std::error_code reason) {
    refused.emplace_back(name, reason);
  };
  const RunOutcome o = ExtractScripts(dir / "in.bin", out.string(), services);

  EXPECT_EQ(Contents(outside), before);
  auto expected = Contents(out);
  std::vector<std::pair<std::string, std::error_code>> expectedRefused;
  int written = 0;
  for (const auto& c : cases) {
    if (c.lands.empty()) {
      expectedRefused.emplace_back(c.name, make_error_code(Refusal::LinkLeavesOutputFolder));
    } else {
      expected[c.lands] = "from " + c.name;
      ++written;
    }
  }
  EXPECT_EQ(o.count, written);
  EXPECT_EQ(refused, expectedRefused);
  EXPECT_EQ(Contents(out), expected);
  EXPECT_FALSE(fs::exists(outside / "new.gsc"));
  EXPECT_FALSE(fs::exists(outside / "newsub"));

  // The output folder itself may be a link: the user chose it.
  fs::create_directory_symlink(out, dir.path() / "chosen");
  Bytes one;
  gen::ContainerWriter w1(one);
  w1.Entry("via.gsc", Text("via"));
  w1.Bytes(std::string_view("tail"));
  WriteFile(dir / "one.bin", one);
  EXPECT_EQ(ExtractScripts(dir / "one.bin", dir / "chosen", {}).count, 1);
  EXPECT_EQ(Slurp(out / "via.gsc"), "via");
}

// As an unprivileged user in a folder it owns: root's file is kept, the
// user's own read-write file is replaced and keeps its mode, new files appear.
TEST(Hostile, AnotherUsersFileIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (Shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
  TempDir dir;
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path out = dir.path() / "shared";
  fs::create_directories(out);
  ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  WriteFile(out / "owned.gsc", Text("root's"));
  fs::permissions(out / "owned.gsc", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
  WriteFile(out / "mine.gsc", Text("mine"));
  fs::permissions(out / "mine.gsc", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chown((out / "mine.gsc").c_str(), 65534, 65534), 0);
  Bytes container;
  gen::ContainerWriter w(container);
  w.Entry("owned.gsc", Text("hostile"));
  w.Entry("mine.gsc", Text("replaced"));
  w.Entry("sub/new.gsc", Text("new"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  fs::permissions(dir / "in.bin", fs::perms::all);
  const int status =
      Shell("setpriv --reuid=65534 --regid=65534 --clear-groups " +
            Quote(std::getenv("KORVANE_CLI")) + " " + Quote(dir / "in.bin") + " " +
            Quote(out.string()) + " > " + Quote(dir / "stdout") + " 2> " + Quote(dir / "stderr"));
  if (status == 127 || Slurp(dir / "stderr").find("setpriv") != std::string::npos) {
    GTEST_SKIP() << "setpriv cannot change user here: " << Slurp(dir / "stderr");
  }
  EXPECT_EQ(status, 3);
  EXPECT_EQ(Slurp(dir / "stdout"), "Found 2 script(s)\n1 script(s) could not be written\n");
  EXPECT_EQ(Slurp(dir / "stderr"), "could not write owned.gsc: Permission denied\n");
  EXPECT_EQ(Slurp(out / "owned.gsc"), "root's");
  struct stat st {};
  ASSERT_EQ(::stat((out / "owned.gsc").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Slurp(out / "mine.gsc"), "replaced");
  EXPECT_EQ(fs::status(out / "mine.gsc").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Slurp(out / "sub/new.gsc"), "new");
  EXPECT_EQ(Listing(out), (std::set<std::string>{"owned.gsc", "mine.gsc", "sub", "sub/new.gsc"}));

  // In a folder where only owners may remove files, another user's file that this
  // user could write cannot be replaced: refused at creation, not after the copy.
  const fs::path sticky = dir.path() / "sticky";
  fs::create_directories(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  WriteFile(sticky / "theirs.gsc", Text("theirs"));
  fs::permissions(sticky / "theirs.gsc", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write);
  Bytes second;
  gen::ContainerWriter w2(second);
  w2.Entry("theirs.gsc", Text("hostile"));
  w2.Entry("fresh.gsc", Text("fresh"));
  w2.Bytes(std::string_view("tail"));
  WriteFile(dir / "in2.bin", second);
  fs::permissions(dir / "in2.bin", fs::perms::all);
  EXPECT_EQ(Shell("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                  Quote(std::getenv("KORVANE_CLI")) + " " + Quote(dir / "in2.bin") + " " +
                  Quote(sticky.string()) + " > /dev/null 2> " + Quote(dir / "stderr")),
            3);
  EXPECT_EQ(Slurp(dir / "stderr"), "could not write theirs.gsc: Operation not permitted\n");
  EXPECT_EQ(Slurp(sticky / "theirs.gsc"), "theirs");
  EXPECT_EQ(Slurp(sticky / "fresh.gsc"), "fresh");
}

// A file-size limit is an output failure like a full disk, not the end of the program.
TEST(Hostile, AFileSizeLimit) {
  if (Shell("command -v bash >/dev/null") != 0) GTEST_SKIP() << "needs bash for ulimit -f";
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  WriteFile(dir / "out/big.gsc", Text("old"));
  Bytes container;
  gen::ContainerWriter w(container);
  w.Entry("big.gsc", Bytes(300 * 1024, std::byte{'b'}));
  w.Entry("new.gsc", Bytes(200 * 1024, std::byte{'n'}));
  w.Entry("small.gsc", Text("small"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "in.bin", container);
  // 100 blocks of 1024 bytes.
  const int code = Shell("cd " + Quote(dir.path().string()) + " && bash -c " +
                         Quote("ulimit -f 100 && exec \"$0\" in.bin out") + " " +
                         Quote(std::getenv("KORVANE_CLI")) + " > stdout 2> stderr");
  EXPECT_EQ(code, 3);  // not 153, killed by SIGXFSZ
  EXPECT_EQ(Slurp(dir / "stdout"), "Found 1 script(s)\n2 script(s) could not be written\n");
  EXPECT_EQ(Slurp(dir / "stderr"),
            "could not write big.gsc: File too large\ncould not write new.gsc: File too large\n");
  EXPECT_EQ(Contents(dir.path() / "out"),
            (std::map<std::string, std::string>{{"big.gsc", "old"}, {"small.gsc", "small"}}));
}

// A run ended by a signal while it replaces a file with a large entry leaves
// the old file and nothing else.
TEST(Hostile, KilledDuringALargeReplacement) {
  TempDir dir;
  constexpr std::int64_t kSize = 400 << 20;
  {
    Bytes head;
    gen::ContainerWriter w(head);
    w.Bytes(std::string_view("lead"));
    w.Entry("big.gsc", static_cast<std::int32_t>(kSize), {});
    WriteFile(dir / "in.bin", head);
    // A hole reads as zeros.
    if (auto why = MakeSparse(dir / "in.bin", head.size() + kSize + 10)) GTEST_SKIP() << *why;
  }
  struct Case {
    const char* what;
    std::vector<int> signals;
    int endedBy;
  };
  const Case cases[] = {
      {"SIGKILL", {SIGKILL}, SIGKILL},
      {"SIGTERM", {SIGTERM}, SIGTERM},
      {"SIGHUP", {SIGHUP}, SIGHUP},
      {"second Ctrl-C", {SIGINT, SIGINT}, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    WriteFile(out / "big.gsc", Text("old"));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const char* cli = std::getenv("KORVANE_CLI");
      ::execl(cli, cli, (dir / "in.bin").c_str(), out.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
    // Wait until a good part of the entry has been written.
    std::int64_t seen = -1;
    for (int k = 0; k < 20000 && seen < (16 << 20); ++k) {
      seen = UnnamedBytes(pid);
      ::usleep(500);
    }
    EXPECT_GE(seen, 16 << 20) << "the copy was not seen in progress";
    for (int s : c.signals) SendAndWaitTaken(pid, s);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status;
    EXPECT_EQ(Contents(out), (std::map<std::string, std::string>{{"big.gsc", "old"}}));
  }
}

// Another program cuts the input short while it is being scanned.
TEST(Hostile, AnInputThatShrinksDuringTheRun) {
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  gen::Rng rng(5);
  w.Entry("early.gsc", Text("1"));
  w.Fill(rng, 3 << 20, gen::Filler::Random);
  w.Entry("late.gsc", Bytes(200000, std::byte{'l'}));
  // Unshrunk, the run finds both; cut to 70000 bytes early in the run, it
  // meets the new end long before the second entry and completes without it.
  for (const bool shrink : {false, true}) {
    SCOPED_TRACE(shrink ? "shrunk" : "whole");
    WriteFile(dir / "in.bin", container);
    fs::remove_all(dir.path() / "out");
    RunServices services;
    int calls = 0;
    services.processPendingInput = [&] {
      if (++calls == 2 && shrink) fs::resize_file(dir / "in.bin", 70000);
    };
    const RunOutcome o = ExtractScripts(dir / "in.bin", dir / "out", services);
    EXPECT_EQ(o.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(o.count, shrink ? 1 : 2);
    EXPECT_EQ(o.cutShort, 0);
    EXPECT_EQ(Slurp(dir / "out/early.gsc"), "1");
    EXPECT_EQ(fs::exists(dir.path() / "out/late.gsc"), !shrink);
  }
}

}  // namespace
}  // namespace korvane::testing
