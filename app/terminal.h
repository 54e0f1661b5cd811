// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// The few things the progress bar needs of a terminal, done the platform's
// way (terminal_posix.cpp, terminal_win32.cpp).
namespace korvane::cli::terminal {

bool IsTerminal(int fd);
// Both are terminals, and the same one: what is written to either shows on
// the same screen, at the same cursor.
bool SameTerminal(int fd, int other);
// Width in columns; 80 when it cannot be told.
int Columns(int fd);
void Put(int fd, std::string_view text);
// Back to the line's start and erase it, whatever was echoed there (a "^C").
void EraseLine(int fd);
// Where a bar is showing now (-1: nowhere), for the two calls below.
void BarShownOn(int fd);

// Safe in a signal handler (and on the thread of a console event): the
// line on stderr, where a bar showing is erased first so that the line takes
// its place; the bar goes on below it.
void SayOverBar(std::string_view line);
// Safe in a signal handler: ends the line of a bar showing, so that what
// comes after the program (the shell's prompt) starts on a line of its own.
void EndBarLine();

}  // namespace korvane::cli::terminal
