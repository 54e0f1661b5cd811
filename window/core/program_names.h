// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Names derived from the program's own path, the same on every platform.
namespace korvane::ui {

// The file beside the program at programPath, named after it with the
// extension ".ini" in place of its own. Either separator may end the folder.
std::string SettingsBesideProgram(const std::string& programPath);

// The application's title: the program's file name up to its first ".", with
// every character after the first in lower case.
std::string ApplicationTitle(const std::string& programPath);

}  // namespace korvane::ui
