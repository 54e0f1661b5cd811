#pragma once

#include <string_view>

// The few things the progress bar needs of a terminal, done the platform's
// way (terminal_posix.cpp, terminal_win32.cpp).
namespace korvane::cli::terminal {

bool IsTerminal(int fd);
// Width in columns; 80 when it cannot be told.
int Columns(int fd);
void Put(int fd, std::string_view text);
// Back to the line's start and erase it, whatever was echoed there (a "^C").
void EraseLine(int fd);
// Where a bar is showing now (-1: nowhere), so that a closed pipe on stdout,
// which ends the program, erases it first.
void BarShownOn(int fd);

}  // namespace korvane::cli::terminal
