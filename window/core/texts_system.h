// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <system_error>

// What the texts take from the platform (texts_gettext.cpp on Linux,
// texts_win32.cpp on Windows).
namespace korvane::ui {

// The system's own reason, in the language of the texts where the system has it.
std::string SystemReason(const std::error_code& reason);
// The system's own reason in English.
std::string EnglishSystemReason(const std::error_code& reason);

}  // namespace korvane::ui
