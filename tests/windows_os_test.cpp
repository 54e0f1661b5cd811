// SPDX-License-Identifier: MIT
// The Windows file system behind the Os seam: names Windows would store under
// another name, links on the way, long paths, files that vanish unless linked.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <filesystem>
#include <map>
#include <vector>

#include "generator.h"
#include "input.h"
#include "os_win32.h"
#include "run.h"
#include "sink.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

class WindowsOs : public ::testing::Test {
 protected:
  RunOutcome Run(std::initializer_list<std::pair<std::string, Bytes>> entries,
                 const std::string& root) {
    Bytes container;
    gen::ContainerWriter w(container);
    for (const auto& [name, payload] : entries) w.Entry(name, payload);
    w.Bytes(std::string_view("end"));
    WriteFile(dir / "in.bin", container);
    return ExtractScripts(dir / "in.bin", root, {});
  }
  TempDir dir;
};

TEST_F(WindowsOs, NamesWindowsWouldChangeAreOutputFailures) {
  const char* const refused[] = {
      "CON.gsc",     "con.gsc",     "sub/AUX.gsc", "NUL .gsc",     "lpt1/x.gsc",  "COM9.gsc",
      "a.gsc:s.gsc", "d:x.gsc",     "dot./x.gsc",  "space /x.gsc", "PRN.txt.gsc", "a<b.gsc",
      "a>b.gsc",     "q\"uote.gsc", "pi|pe.gsc",   "wh?t.gsc",     "st*r/x.gsc",
  };
  for (std::size_t k = 0; k < std::size(refused); ++k) {
    const char* const name = refused[k];
    const std::string out = dir / ("out-" + std::to_string(k));
    const RunOutcome o = Run({{name, Text("bad")}, {"ok.gsc", Text("fine")}}, out);
    EXPECT_EQ(o.count, 1) << name;
    EXPECT_EQ(o.notWritten, 1) << name;
    const auto tree = ReadTree(out);
    EXPECT_EQ(tree.size(), 1u) << name;  // no stray file, stream or temporary file
    EXPECT_TRUE(tree.count("ok.gsc") == 1) << name;
  }
  // Lookalikes that are ordinary names.
  const std::string out = dir / "similar";
  const RunOutcome o =
      Run({{"CONSOLE.gsc", Text("1")}, {"COM10.gsc", Text("2")}, {"x.y/a.gsc", Text("3")}}, out);
  EXPECT_EQ(o.count, 3);
  EXPECT_EQ(ReadTree(out).size(), 3u);
}

// A refused name says what Windows refuses in it.
TEST(WindowsNames, ARefusedNameSaysWhy) {
  const struct {
    const char *path, *reason;
  } cases[] = {
      {"CON.gsc", "CON is a device name"},
      {"sub/lpt1.txt.gsc", "LPT1 is a device name"},
      {"nul .gsc", "NUL is a device name"},
      {"a.gsc:s.gsc", "':' is not allowed in a Windows name"},
      {"st*r/x.gsc", "'*' is not allowed in a Windows name"},
      {"q\"uote.gsc", "'\"' is not allowed in a Windows name"},
      {"tab\t.gsc", "the control character 0x09 is not allowed in a Windows name"},
      {"dot./x.gsc", "a Windows name cannot end in a dot"},
      {"space /x.gsc", "a Windows name cannot end in a space"},
      {"CONSOLE/COM10.gsc", ""},
  };
  for (const auto& c : cases) {
    const std::error_code why = NameRefusal(c.path);
    EXPECT_EQ(why ? why.message() : "", c.reason) << c.path;
  }
}

// A later entry of a file written earlier in the run replaces it, however
// the name is spelt: either separator, doubled separators, another case.
TEST_F(WindowsOs, AReplacedFileIsKnownWhateverItsNamesSpelling) {
  const std::string out = dir / "out";
  const RunOutcome o = Run({{"Maps/A.gsc", Text("1")},
                            {"maps\\a.gsc", Text("2")},
                            {"MAPS//A.gsc", Text("3")},
                            {"maps/b.gsc", Text("4")}},
                           out);
  EXPECT_EQ(o.count, 4);
  EXPECT_EQ(o.replaced, 2);
  const auto tree = ReadTree(out);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree.begin()->second == Text("3"));
  // A second run meets the first one's files: they were not written by it.
  EXPECT_EQ(Run({{"maps/b.gsc", Text("5")}}, out).replaced, 0);
}

// The DACL of path as text, or the error.
std::wstring DaclOf(const std::string& path) {
  const std::wstring wide = fs::path(path).wstring();
  DWORD needed = 0;
  ::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> sd(needed + 1);
  if (!::GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, sd.data(), needed, &needed)) {
    return L"error " + std::to_wstring(::GetLastError());
  }
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"error " + std::to_wstring(::GetLastError());
  }
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

// A replacement takes the old file's DACL, not the one its folder passes on;
// a new file gets the folder's.
TEST_F(WindowsOs, AReplacementKeepsTheOldFilesDacl) {
  const std::string out = dir / "acl";
  fs::create_directories(out);
  WriteFile(out + "\\kept.gsc", Text("old"));
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Protected from inheritance: everyone may read, the guests may do anything.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FR;;;WD)(A;;FA;;;BG)", SDDL_REVISION_1, &sd, nullptr));
  ASSERT_TRUE(::SetFileSecurityW(fs::path(out + "\\kept.gsc").wstring().c_str(),
                                 DACL_SECURITY_INFORMATION, sd));
  ::LocalFree(sd);
  const std::wstring before = DaclOf(out + "\\kept.gsc");
  if (before.rfind(L"D:P", 0) != 0) {
    GTEST_SKIP() << "this system does not keep the DACL set on a file (it reports "
                 << fs::path(before).string() << ")";
  }
  const RunOutcome o = Run({{"kept.gsc", Text("new")}, {"fresh.gsc", Text("fresh")}}, out);
  EXPECT_EQ(o.count, 2);
  EXPECT_EQ(ReadTree(out).at("kept.gsc"), Text("new"));
  EXPECT_EQ(DaclOf(out + "\\kept.gsc"), before);
  EXPECT_NE(DaclOf(out + "\\fresh.gsc"), before);
}

// Until it is published a file is hidden and vanishes with its handle; a
// published one is plain; a replacement takes the old one's place whole.
TEST_F(WindowsOs, FilesAppearOnlyWhenPublished) {
  Os& os = SystemOs();
  auto root = os.OpenOutputRoot(dir.path().string());
  ASSERT_TRUE(root) << root.error().message();
  {
    auto file = os.CreateOutput(**root, "a.gsc", false);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(os.Write(**file, Text("partial")).done, 7u);
    os.Discard(std::move(file).value());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  auto file = os.CreateOutput(**root, "a.gsc", false);
  ASSERT_TRUE(file);
  ASSERT_FALSE(os.Write(**file, Text("whole")).error);
  ASSERT_FALSE(os.Publish(std::move(file).value()));
  EXPECT_TRUE(ReadFile(dir / "a.gsc") == Text("whole"));
  const DWORD attributes = ::GetFileAttributesA((dir / "a.gsc").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);

  auto again = os.CreateOutput(**root, "a.gsc", false);
  ASSERT_TRUE(again);
  ASSERT_FALSE(os.Write(**again, Text("newer")).error);
  EXPECT_TRUE(ReadFile(dir / "a.gsc") == Text("whole"));  // the old one, until published
  ASSERT_FALSE(os.Publish(std::move(again).value()));
  EXPECT_TRUE(ReadFile(dir / "a.gsc") == Text("newer"));
  EXPECT_EQ(ReadTree(dir.path()).size(), 1u);
}

// What creating the file would meet is reported before anything is written.
TEST_F(WindowsOs, CreateTimeFailures) {
  fs::create_directories(dir.path() / "folder.gsc");
  WriteFile(dir / "file", Text("not a folder"));
  WriteFile(dir / "ro.gsc", Text("kept"));
  ::SetFileAttributesA((dir / "ro.gsc").c_str(), FILE_ATTRIBUTE_READONLY);
  Os& os = SystemOs();
  auto root = os.OpenOutputRoot(dir.path().string());
  ASSERT_TRUE(root);
  for (const char* name : {"folder.gsc", "file/x.gsc", "missing/x.gsc", "ro.gsc"}) {
    auto file = os.CreateOutput(**root, name, false);
    EXPECT_FALSE(file) << name;
  }
  EXPECT_FALSE(os.CreateOutput(**root, std::string(300, 'n') + ".gsc", false));
  EXPECT_TRUE(ReadFile(dir / "ro.gsc") == Text("kept"));
  ::SetFileAttributesA((dir / "ro.gsc").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadTree(dir.path()).size(), 2u);  // file and ro.gsc: nothing hidden left over
}

TEST_F(WindowsOs, LongPathsAreWritten) {
  const std::string folder(120, 'f');
  const std::string name = folder + "/" + folder + "/" + std::string(100, 'n') + ".gsc";
  const RunOutcome o = Run({{name, Text("deep")}}, dir / "out");
  EXPECT_EQ(o.count, 1);
  // Past 260 characters only the "\\?\" form reaches it.
  const std::wstring path =
      L"\\\\?\\" + (dir.path() / "out" / fs::path(name).make_preferred()).wstring();
  ASSERT_GT(path.size(), std::size_t{MAX_PATH} + 40);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
  char bytes[16] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(file, bytes, sizeof bytes, &got, nullptr));
  ::CloseHandle(file);
  EXPECT_EQ(std::string(bytes, got), "deep");
}

TEST_F(WindowsOs, AFolderOnTheWayThatIsALinkIsNotFollowed) {
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "out");
  const std::wstring link = (dir.path() / "out" / "link").wstring();
  const std::wstring target = (dir.path() / "elsewhere").wstring();
  if (!::CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this account cannot make symbolic links (error " << ::GetLastError() << ")";
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system does not report the link as a reparse point";
  }
  const RunOutcome o = Run({{"link/a.gsc", Text("x")}, {"link/sub/b.gsc", Text("y")}}, dir / "out");
  EXPECT_EQ(o.count, 0);
  EXPECT_EQ(o.notWritten, 2);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// Wine does not report reparse points, so the folder called "link" is
// reported as one here, on the handle the walk opened it by.
class LinkInjectingOs final : public korvane::WindowsOs {
 public:
  unsigned long FolderAttributes(void* folder, std::wstring_view name) override {
    const unsigned long real = WindowsOs::FolderAttributes(folder, name);
    ++asked;
    return name == L"link" ? real | FILE_ATTRIBUTE_REPARSE_POINT : real;
  }
  int asked = 0;
};

// Records each flush, with what the final name holds at that moment.
class FlushWatchingOs final : public korvane::WindowsOs {
 public:
  explicit FlushWatchingOs(fs::path watched) : watched_(std::move(watched)) {}
  bool FlushToDisk(void* file) override {
    flushes.push_back(fs::exists(watched_) ? ReadFile(watched_.string()) : Text("(none)"));
    return WindowsOs::FlushToDisk(file);
  }
  std::vector<Bytes> flushes;

 private:
  fs::path watched_;
};

// A replacement is flushed to disk while the old file still has the name, so
// that a crash leaves one of the two whole; a new file is not flushed (under
// Wine the flush is the host's fsync; a crash itself cannot be made here).
TEST_F(WindowsOs, AReplacementIsOnDiskBeforeItTakesTheName) {
  FlushWatchingOs os(dir / "a.gsc");
  auto root = os.OpenOutputRoot(dir.path().string());
  ASSERT_TRUE(root) << root.error().message();
  for (const char* contents : {"first", "second"}) {
    auto file = os.CreateOutput(**root, "a.gsc", false);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_FALSE(os.Write(**file, Text(contents)).error);
    ASSERT_FALSE(os.Publish(std::move(file).value()));
    EXPECT_TRUE(ReadFile(dir / "a.gsc") == Text(contents));
  }
  ASSERT_EQ(os.flushes.size(), 1u);  // the replacement only
  EXPECT_TRUE(os.flushes[0] == Text("first"));
}

// Each entry's folders are opened one by one beneath the root, each by its
// parent's handle; what is found there decides, with the system's reason.
TEST_F(WindowsOs, FoldersOnTheWayAreCheckedOnTheirHandles) {
  const std::string out = dir / "out";
  fs::create_directories(dir.path() / "out" / "link");
  fs::create_directories(dir.path() / "out" / "plain");
  WriteFile(dir / "out/file", Text("in the way"));
  Bytes container;
  gen::ContainerWriter w(container);
  for (const char* name : {"link/a.gsc", "link/sub/b.gsc", "plain/c.gsc", "plain/new/d.gsc",
                           "file/e.gsc", "Plain/f.gsc"}) {
    w.Entry(name, Text(name));
  }
  WriteFile(dir / "in.bin", container);
  LinkInjectingOs os;
  auto input = FileInput::Open(os, dir / "in.bin");
  ASSERT_TRUE(input);
  FilesSink sink(os, out);
  std::map<std::string, std::error_code> reasons;
  RunServices services;
  services.entryNotWritten = [&](std::string_view name, std::error_code why) {
    reasons[std::string(name)] = why;
  };
  const RunOutcome o = ExtractScripts(**input, sink, services);
  EXPECT_EQ(o.count, 3);  // plain/c.gsc, plain/new/d.gsc and Plain/f.gsc, the same folder
  EXPECT_GT(os.asked, 0);
  EXPECT_EQ(reasons["link/a.gsc"].value(), 681);  // stopped at a link: never followed
  EXPECT_EQ(reasons["link/sub/b.gsc"].value(), 681);
  EXPECT_EQ(reasons["file/e.gsc"].value(), ERROR_DIRECTORY);
  EXPECT_TRUE(fs::is_empty(dir.path() / "out" / "link"));
  const auto tree = ReadTree(out);
  EXPECT_EQ(tree.size(), 4u);  // with "file"
  EXPECT_TRUE(tree.count("plain/new/d.gsc") == 1);
  EXPECT_TRUE(tree.count("plain/f.gsc") == 1);
}

TEST_F(WindowsOs, FailuresCarryTheSystemsCode) {
  const RunOutcome o = ExtractScripts(dir / "missing.bin", dir / "out", {});
  ASSERT_EQ(o.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(o.reason.category(), std::system_category());
  EXPECT_EQ(o.reason.value(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(o.reason, std::errc::no_such_file_or_directory);

  auto again = SystemOs().MakeFolder(dir.path().string());
  EXPECT_EQ(again.value(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(again, std::errc::file_exists);
}

}  // namespace
}  // namespace korvane::testing
