// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Where the windows write: the same two fields always name the same folder,
// whatever the process's current folder is.
namespace korvane::ui {

// The output root a window's run writes to: a relative root is taken beside
// the input file (the current folder only serves to make a relative input
// absolute); an absolute or empty root, or one that names a drive, is used as
// it is (on Windows made absolute as the system makes it, ".." resolved, so
// that it is told as it is made). root is already trimmed of trailing separators.
std::string ResolveOutputRoot(std::string_view root, std::string_view inputPath);

// Where the output folder's picker opens: the folder a run would write to
// (ResolveOutputRoot of the field, trimmed), or, while it does not exist yet,
// the nearest folder above it that does, with the name of the first folder
// still to be made for the picker's name field. Empty when the field is.
struct PickerStart {
  std::string folder;
  std::string name;
};
PickerStart OutputPickerStart(std::string_view outputField, std::string_view inputPath);

// The folder as the user is told of it: the empty root is the file system's.
std::string ShownFolder(std::string_view root);

}  // namespace korvane::ui
