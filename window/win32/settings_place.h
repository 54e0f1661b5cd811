// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "profile_file.h"

namespace korvane::winui {

// Where the settings of the program at programPath are kept, by the rule the
// Linux window follows too (ChooseSettingsPlace): beside the program, named
// after it with ".ini", while this user may write that folder and a file
// already there; otherwise %APPDATA%\Korvane\korvane.ini, and until that
// exists the file beside the program gives the starting values.
korvane::ui::SettingsPlace SettingsPlaceFor(const std::wstring& programPath);

// Makes the settings file's folder, and the file itself with a UTF-16 mark
// when it is new, so that the profile service keeps every character of a
// path. False when the file cannot be made.
bool PrepareSettingsFile(const std::wstring& path);

}  // namespace korvane::winui
