// SPDX-License-Identifier: MIT
#include "paths.h"

#include <gtest/gtest.h>

#include "entry_paths.h"

namespace korvane {
namespace {

using Strings = std::vector<std::string>;

TEST(Paths, TrimTrailingSeparators) {
  const std::pair<std::string, std::string> cases[] = {
      {"out\\", "out"},
      {"out//", "out"},
      {"out\\ ", "out\\ "},
      {"a\\b", "a\\b"},
      {"", ""},
      {"/abs/x/", "/abs/x"},
      {"out", "out"},
      {"C:\\data\\", "C:\\data"},
#ifdef _WIN32
      // A root stays a root: trimmed further it would name another folder.
      {"\\/\\", "\\"},
      {"C:\\", "C:\\"},
      {"C:\\\\/", "C:\\"},
      {"d:/", "d:/"},
      {"C:", "C:"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\x\\", "\\\\server\\share\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"/", "/"},
      {"\\\\", "\\"},
#else
      // Only separators trim to nothing, which the file routines take as "/".
      {"\\/\\", ""},
      {"/", ""},
      {"C:\\", "C:"},
#endif
  };
  for (const auto& [text, trimmed] : cases)
    EXPECT_EQ(TrimTrailingSeparators(text), trimmed) << text;
}

TEST(Paths, RootFolderRequestsWalkEverySeparator) {
  // One request for the text before each separator, parents first, then one for the whole text,
  // with backslashes turned into "/".
  EXPECT_EQ(RootFolderRequests("a\\b\\c"), (Strings{"a", "a/b", "a/b/c"}));
  EXPECT_EQ(RootFolderRequests("C:\\data\\scripts"), (Strings{"C:", "C:/data", "C:/data/scripts"}));
  // The leading separator has nothing before it, so the first request is empty.
  EXPECT_EQ(RootFolderRequests("/tmp/x"), (Strings{"", "/tmp", "/tmp/x"}));
  EXPECT_EQ(RootFolderRequests(""), (Strings{""}));
}

TEST(Paths, EntryFolderRequestsStopBeforeTheFile) {
  EXPECT_EQ(EntryFolderRequests("out", "maps/mp/x.gsc"), (Strings{"out/maps", "out/maps/mp"}));
  EXPECT_EQ(EntryFolderRequests("out", "maps\\mp\\x.gsc"), (Strings{"out/maps", "out/maps/mp"}));
  // Repeated separators are not merged: the text before the second "/" is "a/", which gives
  // "out/a/".
  EXPECT_EQ(EntryFolderRequests("out", "a//b.gsc"), (Strings{"out/a", "out/a/"}));
  // Without a separator there is no folder to ask for, and the root itself is not requested here.
  EXPECT_EQ(EntryFolderRequests("out", "x.gsc"), Strings{});
}

TEST(Paths, FormEntryPath) {
  EXPECT_EQ(FormEntryPath("out", "maps\\mp\\x.gsc"), "out/maps/mp/x.gsc");
  EXPECT_EQ(FormEntryPath("out", ".gsc"), "out/.gsc");
  // The joining "/" is added even after an empty root, so a root of "/" trimmed to "" still leads
  // to "/x.gsc".
  EXPECT_EQ(FormEntryPath("", "x.gsc"), "/x.gsc");
}

TEST(Paths, DotDotIsRefusedOnlyAsAWholeComponent) {
  // True means the name is accepted. Both separators split components, so "..x.gsc" and "..." pass
  // while "x/.." does not.
  const std::pair<const char*, bool> cases[] = {
      {"a\\..\\..\\b.gsc", false}, {"..", false},     {"../x.gsc", false},
      {"a/../b.gsc", false},       {"x/..", false},   {"a..b.gsc", true},
      {"..x.gsc", true},           {"./x.gsc", true}, {"...\\x.gsc", true},
      {"/abs.gsc", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(IsNameSafe(name), safe) << name;
}

}  // namespace
}  // namespace korvane
