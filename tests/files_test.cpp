// SPDX-License-Identifier: MIT
// Runs on the real file system, with faults injected through the Os seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>

#include "generator.h"
#include "memory_input.h"
#include "os_posix.h"
#include "run.h"
#include "sink.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// The real system, except for the failures a test asks for; records folder requests.
class FaultyOs : public PosixOs {
 public:
  // With named true, plays a file system without O_TMPFILE.
  explicit FaultyOs(bool named = false) : PosixOs(!named) {}
  std::vector<std::string> folders;       // the output root's
  std::vector<std::string> beneath;       // an entry's, relative to the root
  std::vector<std::string> expectedFree;  // files created where nothing should be
  int failWriteCall = -1;                 // this Write call stops half-way with a full disk
  bool failClose = false;
  bool failFolders = false;
  std::function<void()> onWrite;

  Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root, const std::string& path,
                                                   bool expectFree) override {
    if (expectFree) expectedFree.push_back(path);
    return PosixOs::CreateOutput(root, path, expectFree);
  }
  std::error_code MakeFolder(const std::string& path) override {
    folders.push_back(path);
    if (failFolders) return std::make_error_code(std::errc::permission_denied);
    return PosixOs::MakeFolder(path);
  }
  std::error_code MakeFolderBeneath(OutputRoot& root, const std::string& path) override {
    beneath.push_back(path);
    if (failFolders) return std::make_error_code(std::errc::permission_denied);
    return PosixOs::MakeFolderBeneath(root, path);
  }
  WriteResult Write(OutputFile& file, std::span<const std::byte> data) override {
    if (onWrite) onWrite();
    if (writes_++ == failWriteCall) {
      WriteResult r = PosixOs::Write(file, data.first(data.size() / 2));
      r.error = std::make_error_code(std::errc::no_space_on_device);
      return r;
    }
    return PosixOs::Write(file, data);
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
  const mode_t old = ::umask(022);
  const RunOutcome o = Run(Container({{"maps\\mp\\a.gsc", Text("first")},
                                      {"common/b.gsc", Text("bee")},
                                      {"maps\\mp\\a.gsc", Text("second")}}),
                           dir / "out");
  ::umask(old);
  EXPECT_EQ(o.kind, RunOutcome::Kind::Completed);
  EXPECT_EQ(o.count, 3);
  const auto tree = ReadTree(dir.path() / "out");
  EXPECT_EQ(tree.size(), 2u);  // the later entry of a name replaced the earlier; no leftovers
  EXPECT_TRUE(tree.at("maps/mp/a.gsc") == Text("second"));
  EXPECT_TRUE(tree.at("common/b.gsc") == Text("bee"));
  EXPECT_EQ(fs::status(dir / "out/common/b.gsc").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(Files, FolderRequestsFollowTheRootThenTheName) {
  FaultyOs os;
  Run(Container({{"a\\b/c.gsc", Text("x")}}), dir / "r/s", os);
  const std::string base = dir.path().string();
  ASSERT_GE(os.folders.size(), 3u);
  EXPECT_EQ(os.folders.front(), "");  // the root is absolute: the walk starts before its "/"
  EXPECT_EQ(std::vector<std::string>(os.folders.end() - 2, os.folders.end()),
            (std::vector<std::string>{base + "/r", base + "/r/s"}));
  EXPECT_EQ(os.beneath, (std::vector<std::string>{"a", "a/b"}));
}

TEST_F(Files, AFailedEntryLeavesNoPartialFileAndKeepsTheOldOne) {
  const Bytes big(200000, std::byte{'b'});
  struct Case {
    const char* what;
    int failWriteCall;
    bool failClose;
    bool noUnnamedFiles;
  };
  for (const Case& c :
       {Case{"disk full", 0, false, false}, Case{"close fails", -1, true, false},
        Case{"disk full, named", 0, false, true}, Case{"close fails, named", -1, true, true}}) {
    const fs::path out = dir.path() / c.what;
    fs::create_directories(out);
    WriteFile(out / "keep.gsc", Text("old bytes"));
    FaultyOs os(c.noUnnamedFiles);
    os.failWriteCall = c.failWriteCall;
    os.failClose = c.failClose;
    const RunOutcome o = Run(Container({{"keep.gsc", big}, {"new.gsc", big}}), out, os);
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

TEST_F(Files, AReplacedFileKeepsItsModeAndOwner) {
  for (const bool named : {false, true}) {
    const fs::path out = dir.path() / (named ? "named" : "unnamed");
    fs::create_directories(out);
    WriteFile(out / "private.gsc", Text("old"));
    fs::permissions(out / "private.gsc", fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(out / "shared.gsc", Text("old"));
    fs::permissions(out / "shared.gsc", fs::perms::all);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown((out / "shared.gsc").c_str(), 65534, 65533), 0);
    }
    FaultyOs os(named);
    const RunOutcome o =
        Run(Container({{"private.gsc", Text("new")}, {"shared.gsc", Text("new")}}), out, os);
    EXPECT_EQ(o.count, 2);
    EXPECT_TRUE(ReadFile(out / "private.gsc") == Text("new"));
    EXPECT_EQ(fs::status(out / "private.gsc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(out / "shared.gsc").permissions(), fs::perms::all);  // umask aside
    struct stat st {};
    ASSERT_EQ(::stat((out / "shared.gsc").c_str(), &st), 0);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65533u);
    }
    EXPECT_EQ(ReadTree(out).size(), 2u);
  }
}

// What creating or truncating the name would refuse is refused before any
// byte is copied, with the system's reason.
TEST_F(Files, CreateTimeFailuresComeBeforeTheCopy) {
  const fs::path out = dir.path() / "out";
  fs::create_directories(out / "folder.gsc");
  WriteFile(out / "file", Text("x"));
  WriteFile(out / "ro.gsc", Text("ro"));
  fs::permissions(out / "ro.gsc", fs::perms::owner_read | fs::perms::group_read);
  struct Case {
    std::string name;
    std::errc reason;
  };
  const Case cases[] = {
      {"folder.gsc", std::errc::is_a_directory},
      {std::string(300, 'n') + ".gsc", std::errc::filename_too_long},
      {"file/x.gsc", std::errc::not_a_directory},
      {"ro.gsc", std::errc::permission_denied},  // no write permission at all, even for root
  };
  for (const Case& c : cases) {
    FaultyOs os;
    int writes = 0;
    os.onWrite = [&] { ++writes; };
    std::vector<std::error_code> reasons;
    RunServices services;
    services.entryNotWritten = [&](std::string_view, std::error_code e) { reasons.push_back(e); };
    WriteFile(dir / "in.bin", Container({{c.name, Text("payload")}}));
    const RunOutcome o = ExtractScripts(dir / "in.bin", out.string(), services, os);
    EXPECT_EQ(o.notWritten, 1) << c.name;
    EXPECT_EQ(writes, 0) << c.name;
    ASSERT_EQ(reasons.size(), 1u) << c.name;
    EXPECT_EQ(reasons[0], c.reason) << c.name;
  }
  // A folder on the way that could not be made.
  FaultyOs os;
  os.failFolders = true;
  int writes = 0;
  os.onWrite = [&] { ++writes; };
  EXPECT_EQ(Run(Container({{"missing/x.gsc", Text("p")}}), out.string(), os).notWritten, 1);
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(fs::exists(out / "missing"));
}

// Only a name in a folder the run made, and of nothing the run made before,
// is taken to be free; any other name is looked at when it is created.
TEST_F(Files, NamesAreTakenToBeFreeOnlyInFoldersTheRunMade) {
  fs::create_directories(dir.path() / "out/old");
  FaultyOs fresh;
  Run(Container({{"a.gsc", Text("1")},
                 {"n/b.gsc", Text("2")},
                 {"N/B.gsc", Text("3")},
                 {"n/b.gsc", Text("4")},
                 {"n/c~1.gsc", Text("5")},
                 {"x.gsc/y.gsc", Text("6")},
                 {"x.gsc", Text("7")}}),
      dir / "new", fresh);
  EXPECT_EQ(fresh.expectedFree, (std::vector<std::string>{"a.gsc", "n/b.gsc", "x.gsc/y.gsc"}));
  FaultyOs existing;
  Run(Container({{"a.gsc", Text("1")}, {"old/b.gsc", Text("2")}, {"made/c.gsc", Text("3")}}),
      dir / "out", existing);
  EXPECT_EQ(existing.expectedFree, (std::vector<std::string>{"made/c.gsc"}));
}

// A name expected free but taken when the file is put in place meets the
// checks of a replacement then: a file that may be replaced is, keeping its
// mode; anything else is kept and the new file refused.
TEST_F(Files, ANameFoundTakenWhenPutInPlaceIsReplacedWithItsChecks) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::errc reason;  // errc{} when replaced
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, std::errc{}},
      {"writable file",
       [](const fs::path& p) {
         WriteFile(p, Text("old"));
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       },
       std::errc{}},
      {"read-only file",
       [](const fs::path& p) {
         WriteFile(p, Text("old"));
         fs::permissions(p, fs::perms::owner_read);
       },
       std::errc::permission_denied},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / c.what;
    fs::create_directories(out);
    PosixOs os;
    auto root = os.OpenOutputRoot(out.string());
    ASSERT_TRUE(root);
    auto file = os.CreateOutput(**root, "a.gsc", true);
    ASSERT_TRUE(file);
    ASSERT_FALSE(os.Write(**file, Text("new")).error);
    c.make(out / "a.gsc");
    const auto before =
        fs::exists(out / "a.gsc") ? fs::status(out / "a.gsc").permissions() : fs::perms::none;
    const std::error_code error = os.Publish(std::move(file).value());
    if (c.reason == std::errc{}) {
      EXPECT_FALSE(error) << error.message();
    } else {
      EXPECT_TRUE(error == c.reason) << error.message();
    }
    if (c.reason == std::errc{}) {
      EXPECT_TRUE(ReadFile(out / "a.gsc") == Text("new"));
      if (before != fs::perms::none) {
        EXPECT_EQ(fs::status(out / "a.gsc").permissions(), before);
      }
    } else if (fs::is_regular_file(out / "a.gsc")) {
      EXPECT_TRUE(ReadFile(out / "a.gsc") == Text("old"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
              c.reason == std::errc::is_a_directory || fs::exists(out / "a.gsc") ? 1 : 0);
  }
}

// A file that must replace nothing finds its name taken only when it is put
// in place (another program was quicker): what took it stays, untouched, and
// nothing of the run's is left beside it; with and without unnamed files,
// looked at first or not.
TEST_F(Files, ANameTakenBeforeAFileThatReplacesNothingIsPutInPlaceStays) {
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Plant plants[] = {
      {"nothing", [](const fs::path&) {}},
      {"file", [](const fs::path& p) { WriteFile(p, Text("theirs")); }},
      {"link", [](const fs::path& p) { fs::create_symlink("elsewhere", p); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const bool named : {false, true}) {
    for (const bool expectFree : {false, true}) {
      for (const Plant& plant : plants) {
        SCOPED_TRACE(std::string(plant.what) + (named ? " named" : " unnamed") +
                     (expectFree ? " unlooked" : " looked"));
        const fs::path out = dir.path() / ("t" + std::to_string(named) +
                                           std::to_string(expectFree) + plant.what);
        fs::create_directories(out);
        PosixOs os(!named);
        auto root = os.OpenOutputRoot(out.string());
        ASSERT_TRUE(root);
        auto file = os.CreateOutput(**root, "a.gsc", expectFree);
        ASSERT_TRUE(file);
        ASSERT_FALSE(os.NeverReplace(**file));
        ASSERT_FALSE(os.Write(**file, Text("ours")).error);
        plant.make(out / "a.gsc");
        const bool planted = fs::exists(fs::symlink_status(out / "a.gsc"));
        const std::error_code error = os.Publish(std::move(file).value());
        if (!planted) {
          EXPECT_FALSE(error) << error.message();
          EXPECT_TRUE(ReadFile(out / "a.gsc") == Text("ours"));
        } else {
          EXPECT_TRUE(error == std::errc::file_exists) << error.message();
          if (fs::is_symlink(out / "a.gsc")) {
            EXPECT_EQ(fs::read_symlink(out / "a.gsc"), "elsewhere");
          } else if (fs::is_regular_file(out / "a.gsc")) {
            EXPECT_TRUE(ReadFile(out / "a.gsc") == Text("theirs"));
          }
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
      }
    }
  }
}

// Keeping what is there and leaving unchanged files alone hold every check
// of a replacement: where the entry's file cannot be made, scanning goes on
// inside its payload and the entry stored there is found; a kept or
// unchanged entry is passed over as a written one is.
TEST_F(Files, KeptAndUnchangedEntriesKeepTheChecksOfAReplacement) {
  using Existing = FilesSink::Existing;
  Bytes inner;
  gen::ContainerWriter(inner).Entry("inner.gsc", Text("inner"));
  const std::string payload(reinterpret_cast<const char*>(inner.data()), inner.size());
  struct Case {
    const char* what;
    Existing existing;
    std::string name;  // of the outer entry
    std::function<void(const fs::path& out)> before;
    std::int64_t count, notWritten, kept, unchanged;
    bool innerFound;
  };
  const auto file = [](const std::string& bytes, bool readOnly = false) {
    return [bytes, readOnly](const fs::path& out) {
      WriteFile(out / "x.gsc", Text(bytes));
      if (readOnly) fs::permissions(out / "x.gsc", fs::perms::owner_read);
    };
  };
  const auto folder = [](const fs::path& out) { fs::create_directories(out / "x.gsc"); };
  const auto linkOut = [this](const fs::path& out) {
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", out / "l");
  };
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"kept", Existing::Keep, "x.gsc", file("mine"), 2, 0, 1, 0, false},
      {"kept read-only", Existing::Keep, "x.gsc", file("mine", true), 2, 0, 1, 0, false},
      {"kept missing", Existing::Keep, "x.gsc", nothing, 2, 0, 0, 0, false},
      {"kept folder", Existing::Keep, "x.gsc", folder, 2, 1, 0, 0, true},
      {"kept through a link out", Existing::Keep, "l/x.gsc", linkOut, 2, 1, 0, 0, true},
      {"unchanged", Existing::KeepUnchanged, "x.gsc", file(payload), 2, 0, 0, 1, false},
      {"changed", Existing::KeepUnchanged, "x.gsc", file("other"), 2, 0, 0, 0, false},
      {"longer", Existing::KeepUnchanged, "x.gsc", file(payload + "!"), 2, 0, 0, 0, false},
      {"shorter", Existing::KeepUnchanged, "x.gsc", file(payload.substr(1)), 2, 0, 0, 0, false},
      {"unchanged read-only", Existing::KeepUnchanged, "x.gsc", file(payload, true), 2, 1, 0, 0,
       true},
      {"unchanged folder", Existing::KeepUnchanged, "x.gsc", folder, 2, 1, 0, 0, true},
      {"unchanged through a link out", Existing::KeepUnchanged, "l/x.gsc", linkOut, 2, 1, 0, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / c.what;
    fs::create_directories(out);
    c.before(out);
    Bytes bytes;
    gen::ContainerWriter w(bytes);
    w.Bytes(std::string_view("junk"));
    w.Entry(c.name, inner);
    w.Entry("last.gsc", Text("last"));
    w.Bytes(std::string_view("end"));
    WriteFile(dir / "in.bin", bytes);
    auto input = FileInput::Open(SystemOs(), dir / "in.bin");
    ASSERT_TRUE(input);
    FilesSink sink(SystemOs(), out.string(), c.existing);
    const RunOutcome o = ExtractScripts(**input, sink, {});
    EXPECT_EQ(o.count, c.count);
    EXPECT_EQ(o.notWritten, c.notWritten);
    EXPECT_EQ(o.kept, c.kept);
    EXPECT_EQ(o.unchanged, c.unchanged);
    EXPECT_EQ(fs::exists(out / "inner.gsc"), c.innerFound);
    EXPECT_TRUE(ReadFile(out / "last.gsc") == Text("last"));
    if (c.kept == 1) {
      EXPECT_FALSE(ReadFile(out / c.name) == inner);
    } else if (c.notWritten == 0) {
      EXPECT_TRUE(ReadFile(out / c.name) == inner);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/x.gsc"));
  }
}

// A file compared with the payload gets nothing written while they match:
// where they part, the matched bytes come from the old file, so the file
// put in place is the payload's whatever the pieces; an old file changed
// before its matched bytes were taken fails the entry and stays as it is.
TEST_F(Files, AComparedFileThatDiffersGetsThePayloadWhole) {
  gen::Rng rng(5);
  const Bytes payload = gen::RandomBytes(rng, 300000);
  struct Case {
    const char* what;
    std::function<Bytes()> old;
    bool changeDuringCopy;
    std::int64_t unchanged, notWritten;
  };
  const auto partedAt = [&](std::size_t at) {
    return [&payload, at] {
      Bytes b = payload;
      b[at] ^= std::byte{1};
      return b;
    };
  };
  const Case cases[] = {
      {"the same", [&] { return payload; }, false, 1, 0},
      {"parted at 0", partedAt(0), false, 0, 0},
      {"parted past the first block", partedAt(70000), false, 0, 0},
      {"parted near the end", partedAt(299999), false, 0, 0},
      {"a shorter old file", [&] { return Bytes(payload.begin(), payload.begin() + 200000); },
       false, 0, 0},
      {"changed while copied", partedAt(250000), true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / c.what;
    fs::create_directories(out);
    const Bytes old = c.old();
    WriteFile(out / "x.gsc", old);
    Bytes bytes;
    gen::ContainerWriter w(bytes);
    w.Entry("x.gsc", payload);
    w.Bytes(std::string_view("end"));
    WriteFile(dir / "in.bin", bytes);
    FaultyOs os;
    bool changed = false;
    if (c.changeDuringCopy) {
      os.onWrite = [&] {
        if (std::exchange(changed, true)) return;
        // Another program writes into the old file after it was compared.
        const int fd = ::open((out / "x.gsc").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "!", 1, 100000), 1);
        ::close(fd);
      };
    }
    auto input = FileInput::Open(os, dir / "in.bin");
    ASSERT_TRUE(input);
    FilesSink sink(os, out.string(), FilesSink::Existing::KeepUnchanged);
    const RunOutcome o = ExtractScripts(**input, sink, {});
    EXPECT_EQ(o.unchanged, c.unchanged);
    EXPECT_EQ(o.notWritten, c.notWritten);
    if (c.notWritten == 0) {
      EXPECT_TRUE(ReadFile(out / "x.gsc") == payload);
    } else {
      Bytes expected = old;
      expected[100000] = std::byte{'!'};
      EXPECT_TRUE(ReadFile(out / "x.gsc") == expected);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  }
}

// Swaps something else in at the name just before the replacement's own swap.
class InterloperOs final : public PosixOs {
 public:
  explicit InterloperOs(std::function<void()> plant) : plant_(std::move(plant)) {}

 protected:
  int ExchangeNames(int folder, const std::string& a, const std::string& b) override {
    if (plant_) std::exchange(plant_, nullptr)();
    return PosixOs::ExchangeNames(folder, a, b);
  }

 private:
  std::function<void()> plant_;
};

// What a replacement checked is what it replaces: a read-only file or a
// folder put at the name after the checks keeps it, whole, and the entry is
// refused; nothing of the run's is left beside it.
TEST_F(Files, SomethingSwappedInAfterTheChecksKeepsTheName) {
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"read-only file",
       [](const fs::path& p) {
         fs::remove(p);
         WriteFile(p, Text("planted"));
         fs::permissions(p, fs::perms::owner_read);
       }},
      {"folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p);
         WriteFile(p / "inner", Text("planted"));
       }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    const fs::path out = dir.path() / what;
    fs::create_directories(out);
    WriteFile(out / "a.gsc", Text("old"));
    InterloperOs os([&, plant = plant] { plant(out / "a.gsc"); });
    std::vector<std::error_code> reasons;
    RunServices services;
    services.entryNotWritten = [&](std::string_view, std::error_code e) { reasons.push_back(e); };
    WriteFile(dir / "in.bin", Container({{"a.gsc", Text("new")}}));
    const RunOutcome o = ExtractScripts(dir / "in.bin", out.string(), services, os);
    EXPECT_EQ(o.count, 0);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], Refusal::NameTakenMeanwhile);
    const auto tree = ReadTree(out);
    EXPECT_EQ(tree.size(), 1u);  // no temporary beside it
    const fs::path kept = fs::is_directory(out / "a.gsc") ? out / "a.gsc/inner" : out / "a.gsc";
    EXPECT_TRUE(ReadFile(kept) == Text("planted"));
  }
}

// Where the file system has no unnamed files, the temporary name is removed
// when a signal ends the program in the middle of the copy.
// A file system that takes a name when it is tried at creation and refuses
// it when the temporary is renamed to it, as only a race could make a real
// one do: the refusal the rename meets, as PosixOs reports it.
class RefusedAtTheRenameOs final : public PosixOs {
 public:
  RefusedAtTheRenameOs() : PosixOs(false) {}
  std::string refused;  // the name refused
  Result<std::unique_ptr<OutputFile>> CreateOutput(OutputRoot& root, const std::string& path,
                                                   bool expectFree) override {
    auto file = PosixOs::CreateOutput(root, path, expectFree);
    if (file && path == refused) refusedFile_ = file->get();
    return file;
  }
  std::error_code Publish(std::unique_ptr<OutputFile> file) override {
    if (file.get() != refusedFile_) return PosixOs::Publish(std::move(file));
    refusedFile_ = nullptr;
    Discard(std::move(file));
    return {EINVAL, RefusedNameCategory()};
  }

 private:
  const OutputFile* refusedFile_ = nullptr;
};

// The refusal counts as a failure at creation: the entries inside the
// payload, which reaches over several blocks, are found, and so is what follows.
TEST_F(Files, ANameRefusedOnlyAtTheRenameFailsAsAtCreation) {
  Bytes payload;
  gen::ContainerWriter inner(payload);
  inner.Entry("first-inside.gsc", Text("one"));
  inner.Bytes(Bytes(300 << 10, std::byte{'.'}));
  inner.Entry("last-inside.gsc", Text("two"));
  inner.Bytes(std::string_view("pad"));
  const Bytes container =
      Container({{"before.gsc", Text("0")}, {"CON.gsc", payload}, {"after.gsc", Text("3")}});
  for (const RunOverlap overlap : {RunOverlap::Never, RunOverlap::Always}) {
    SCOPED_TRACE(overlap == RunOverlap::Never ? "one thread" : "overlapping");
    RefusedAtTheRenameOs os;
    os.refused = "CON.gsc";
    const std::string out = dir / (overlap == RunOverlap::Never ? "one" : "two");
    MemoryInput input(container);
    FilesSink sink(os, out);
    std::vector<std::string> notWritten;
    RunServices services;
    services.entryNotWritten = [&](std::string_view name, std::error_code why) {
      notWritten.push_back(std::string(name) + ": " + why.message());
      EXPECT_EQ(why, std::errc::invalid_argument);
    };
    const RunOutcome o = ExtractScripts(input, sink, services, {}, overlap);
    EXPECT_EQ(o.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(o.count, 4);
    EXPECT_EQ(o.notWritten, 1);
    EXPECT_EQ(notWritten, std::vector<std::string>{"CON.gsc: Invalid argument"});
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ReadTree(out)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"after.gsc", "before.gsc", "first-inside.gsc",
                                               "last-inside.gsc"}));
  }
}

TEST_F(Files, ANamedTemporaryIsRemovedWhenASignalEndsTheProgram) {
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  WriteFile(out / "keep.gsc", Text("old"));
  WriteFile(dir / "in.bin", Container({{"keep.gsc", Bytes(300000, std::byte{'k'})}}));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction sa {};
    sa.sa_handler = [](int signal) {
      RemoveUnfinishedOutput();
      ::signal(signal, SIG_DFL);
      ::raise(signal);
    };
    ::sigaction(SIGTERM, &sa, nullptr);
    FaultyOs os(true);
    os.onWrite = [&] {
      (void)::write(ready[1], "w", 1);
      for (;;) ::pause();
    };
    (void)ExtractScripts(dir / "in.bin", out.string(), {}, os);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto during = ReadTree(out);
  EXPECT_EQ(during.size(), 2u);  // keep.gsc and the temporary
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  const auto after = ReadTree(out);
  EXPECT_EQ(after.size(), 1u);
  EXPECT_TRUE(after.at("keep.gsc") == Text("old"));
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
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::errc> cases[] = {
      {dir / "missing", std::errc::no_such_file_or_directory},
      {dir / "folder", std::errc::is_a_directory},
      {dir / "fifo", std::errc::invalid_argument},  // and it does not wait for a writer
  };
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
  EXPECT_EQ(ExtractScripts(dir / "ro.bin", dir / "out", {}).count, 1);
}

}  // namespace
}  // namespace korvane::testing
