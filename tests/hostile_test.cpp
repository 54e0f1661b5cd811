// Names that try to escape the output folder or confuse the file system, a
// real full disk, a folder the user cannot write, and an input that shrinks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "generator.h"
#include "run.h"
#include "temp_dir.h"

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

  Running.store(true);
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
  EXPECT_EQ(status, 0);
  const Bytes out = ReadFile(dir / "stdout");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()),
            "Found 0 script(s)\n2 script(s) could not be written\n");
  EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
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
  WriteFile(dir / "in.bin", container);
  RunServices services;
  int calls = 0;
  services.processPendingInput = [&] {
    if (++calls == 2) fs::resize_file(dir / "in.bin", 70000);
  };
  Running.store(true);
  const RunOutcome o = ExtractScripts(dir / "in.bin", dir / "out", services);
  EXPECT_EQ(o.kind, RunOutcome::Kind::Completed);
  EXPECT_GE(o.count, 1);
  EXPECT_TRUE(fs::exists(dir.path() / "out/early.gsc"));
}

}  // namespace
}  // namespace korvane::testing
