// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string_view>

#include "run.h"
#include "texts.h"

// What korvane-cli needs from its console, done the platform's way
// (console_posix.cpp, console_win32.cpp).
namespace korvane::app {

// Said on stderr at the first Ctrl-C, in the user's language: looked up
// before the handlers are installed, since a handler may look up nothing.
inline constexpr const char* kStoppingNotice =
    // TRANSLATORS: Said when the user presses Ctrl-C during a run; "Ctrl-C" is the key's name as the keyboard shows it.
    N_("Stopping after the script being written; press Ctrl-C again to stop at once");

// From now on the first Ctrl-C stops the run like the Stop button, through
// stop (which must outlive every run), and says so; a second one, or a
// request to end the program, ends it at once, without its temporary file,
// and with the bar's line ended. A file-size limit fails a write like a full
// disk instead of ending the program.
void HandleSignals(StopRequest& stop);

// Writes UTF-8 text to stdout or stderr: on a Windows console as UTF-16, so
// that it shows right whatever the console's code page; elsewhere (a file,
// a pipe, a terminal) as the bytes themselves.
void Print(std::FILE* to, std::string_view text);

// From now on stdout takes bytes as they are (payloads), without a text
// mode's line ends.
void BinaryStdout();

}  // namespace korvane::app
