// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

namespace korvane::winui {

// Gives the control the name a screen reader calls it by, in place of its
// text; false where the system has no accessibility annotations.
bool SetAccessibleName(HWND control, const wchar_t* name);

}  // namespace korvane::winui
