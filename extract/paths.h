// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Either separator may appear in a stored name or in the output root.
constexpr bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// How much of the text names a root that trimming keeps. On Windows "C:\",
// "\\server\share\" and "\" stay roots: cut further, they would name the
// drive's current folder or nothing. Elsewhere 0.
std::size_t RootLength(std::string_view text);

// The output root: the text without the separators at its very end, short of
// its root (RootLength).
std::string TrimTrailingSeparators(std::string_view text);

// Folders to request, in order, so that the output root exists: the prefix in
// front of every separator, then the whole root.
std::vector<std::string> RootFolderRequests(std::string_view root);

// The entry's file relative to the output root, with "/" between folders
// and without leading separators (a name may start with one).
std::string PathBeneathRoot(std::string_view name);

// False when a component of the name, split at either separator, is "..".
bool IsNameSafe(std::string_view name);

// Two entry names that may reach the same file get the same key, and so do
// a name and a folder on another's path when they may be the same: folders
// split at either separator, empty and "." components dropped, ASCII letters
// folded, and each run of other bytes (whose case a file system may fold)
// and trailing dots and spaces made alike.
std::string PlaceKey(std::string_view name);

// The path as this system spells it: every "\" becomes "/".
std::string ToLocalPath(std::string_view path);

}  // namespace korvane
