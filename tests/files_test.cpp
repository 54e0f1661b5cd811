// Runs on the real file system, with faults injected through the Os seam.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "generator.h"
#include "paths.h"
#include "run.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// The real system, except for the failures a test asks for; records folder requests.
class FaultyOs : public PosixOs {
 public:
  std::vector<std::string> folders;
  int failWriteCall = -1;  // this WriteAll call stops half-way with a full disk
  bool failClose = false;
  bool failFolders = false;

  std::error_code MakeFolder(const std::string& path) override {
    folders.push_back(path);
    if (failFolders) return std::make_error_code(std::errc::permission_denied);
    return PosixOs::MakeFolder(path);
  }
  WriteResult WriteAll(int fd, std::span<const std::byte> data) override {
    if (writes_++ == failWriteCall) {
      WriteResult r = PosixOs::WriteAll(fd, data.first(data.size() / 2));
      r.error = std::make_error_code(std::errc::no_space_on_device);
      return r;
    }
    return PosixOs::WriteAll(fd, data);
  }
  std::error_code Close(UniqueFd fd) override {
    std::error_code e = PosixOs::Close(std::move(fd));
    return failClose ? std::make_error_code(std::errc::io_error) : e;
  }

 private:
  int writes_ = 0;
};

class Files : public ::testing::Test {
 protected:
  RunOutcome Run(const Bytes& container, const std::string& root, Os& os = SystemOs()) {
    WriteFile(dir / "in.bin", container);
    Running.store(true);
    return ExtractScripts(dir / "in.bin", root, {}, os);
  }
  static Bytes Container(std::initializer_list<std::pair<std::string, Bytes>> entries) {
    Bytes out;
    gen::ContainerWriter w(out);
    w.Bytes(std::string_view("junk"));
    for (const auto& [name, payload] : entries) w.Entry(name, payload);
    w.Bytes(std::string_view("end"));
    return out;
  }
  TempDir dir;
};

TEST_F(Files, WritesEachEntryUnderItsFoldersWithFreshPermissions) {
#ifndef _WIN32
  const mode_t old = ::umask(022);
#endif
  const RunOutcome o = Run(Container({{"maps\\mp\\a.gsc", Text("first")},
                                      {"common/b.gsc", Text("bee")},
                                      {"maps\\mp\\a.gsc", Text("second")}}),
                           dir / "out");
#ifndef _WIN32
  ::umask(old);
#endif
  EXPECT_EQ(o.kind, RunOutcome::Kind::Completed);
  EXPECT_EQ(o.count, 3);
  const auto tree = ReadTree(dir.path() / "out");
  EXPECT_EQ(tree.size(), 2u);  // the later entry of a name replaced the earlier; no leftovers
  EXPECT_TRUE(tree.at("maps/mp/a.gsc") == Text("second"));
  EXPECT_TRUE(tree.at("common/b.gsc") == Text("bee"));
#ifndef _WIN32  // Windows files have no permission bits
  EXPECT_EQ(fs::status(dir / "out/common/b.gsc").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
}

TEST_F(Files, FolderRequestsFollowTheRootThenTheName) {
  FaultyOs os;
  Run(Container({{"a\\b/c.gsc", Text("x")}}), dir / "r/s", os);
  const std::string base = ToLocalPath(dir.path().string());
  ASSERT_GE(os.folders.size(), 5u);
  // The root is absolute: the walk starts before its first separator ("C:" on Windows).
  EXPECT_EQ(os.folders.front(), dir.path().root_name().string());
  EXPECT_EQ(
      std::vector<std::string>(os.folders.end() - 4, os.folders.end()),
      (std::vector<std::string>{base + "/r", base + "/r/s", base + "/r/s/a", base + "/r/s/a/b"}));
}

TEST_F(Files, AFailedEntryLeavesNoPartialFileAndKeepsTheOldOne) {
  const Bytes big(200000, std::byte{'b'});
  struct Case {
    const char* what;
    int failWriteCall;
    bool failClose;
  };
  for (const Case& c : {Case{"disk full", 0, false}, Case{"close fails", -1, true}}) {
    const fs::path out = dir.path() / c.what;
    fs::create_directories(out);
    WriteFile((out / "keep.gsc").string(), Text("old bytes"));
    FaultyOs os;
    os.failWriteCall = c.failWriteCall;
    os.failClose = c.failClose;
    const RunOutcome o = Run(Container({{"keep.gsc", big}, {"new.gsc", big}}), out.string(), os);
    EXPECT_EQ(o.count, c.failClose ? 0 : 1) << c.what;
    const auto tree = ReadTree(out);
    EXPECT_TRUE(tree.at("keep.gsc") == Text("old bytes")) << c.what;
    EXPECT_EQ(tree.size(), c.failClose ? 1u : 2u) << c.what;  // no temporary file stays
  }
}

TEST_F(Files, ExistingFilesAndFoldersInTheWay) {
  fs::create_directories(dir.path() / "out/dir.gsc");
  WriteFile(dir / "out/ro.gsc", Text("read-only"));
  fs::permissions(dir / "out/ro.gsc", fs::perms::owner_read);
  WriteFile(dir / "out/neg.gsc", Text("kept"));
  Bytes container = Container({{"ro.gsc", Text("new")},
                               {"dir.gsc", Text("new")},
                               {"ok.gsc", Text("fine")},
                               {"ok.gsc/sub.gsc", Text("x")}});
  gen::ContainerWriter w(container);
  w.Entry("neg.gsc", -3, Text("zzzz"));
  w.Bytes(std::string_view("end"));
  const RunOutcome o = Run(container, dir / "out");
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.notWritten, 4);
  const auto tree = ReadTree(dir.path() / "out");
  EXPECT_TRUE(tree.at("ro.gsc") == Text("read-only"));  // even for root
  EXPECT_TRUE(tree.at("neg.gsc") == Text("kept"));
  EXPECT_TRUE(tree.at("ok.gsc") == Text("fine"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "out/dir.gsc"));
}

TEST_F(Files, AnUnusableRootFailsEveryEntryButCompletes) {
  WriteFile(dir / "file", Text("x"));
  const RunOutcome o = Run(Container({{"a.gsc", Text("1")}, {"b/c.gsc", Text("2")}}), dir / "file");
  EXPECT_EQ(o.kind, RunOutcome::Kind::Completed);
  EXPECT_EQ(o.count, 0);
  EXPECT_EQ(o.notWritten, 2);

  FaultyOs os;
  os.failFolders = true;
  const RunOutcome n = Run(Container({{"a.gsc", Text("1")}}), dir / "missing", os);
  EXPECT_EQ(n.notWritten, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(Files, InputsThatCannotBeScanned) {
  fs::create_directories(dir.path() / "folder");
  std::vector<std::pair<std::string, std::errc>> cases = {
      {dir / "missing", std::errc::no_such_file_or_directory},
      {dir / "folder", std::errc::is_a_directory},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  cases.emplace_back(dir / "fifo",
                     std::errc::invalid_argument);  // and it does not wait for a writer
#endif
  for (const auto& [path, reason] : cases) {
    const RunOutcome o = ExtractScripts(path, dir / "out", {});
    EXPECT_EQ(o.kind, RunOutcome::Kind::Failed) << path;
    EXPECT_EQ(o.reason, reason) << path;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST_F(Files, AReadOnlyContainerIsScanned) {
  WriteFile(dir / "ro.bin", Container({{"a.gsc", Text("1")}}));
  fs::permissions(dir / "ro.bin", fs::perms::owner_read);
  Running.store(true);
  EXPECT_EQ(ExtractScripts(dir / "ro.bin", dir / "out", {}).count, 1);
}

}  // namespace
}  // namespace korvane::testing
