// SPDX-License-Identifier: MIT
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "terminal.h"

namespace korvane::cli::terminal {

namespace {

// Seen by the console event handler, which runs on a thread of its own.
std::atomic<int> barFd{-1};

HANDLE ConsoleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

// A console, not merely a character device such as NUL.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(ConsoleOf(fd), &mode) != 0;
}

// A process has at most one console.
bool SameTerminal(int fd, int other) {
  return IsTerminal(fd) && IsTerminal(other);
}

int Columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(ConsoleOf(fd), &info) == 0) return 80;
  return std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
}

void Put(int fd, std::string_view text) {
  DWORD written = 0;
  if (IsTerminal(fd)) {
    // UTF-16, which shows whatever the console's code page.
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    ::WriteConsoleW(ConsoleOf(fd), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    ::WriteFile(ConsoleOf(fd), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

// No erase-line sequence on every console: overwrite with spaces.
void EraseLine(int fd) {
  std::string blank = "\r";
  blank.append(static_cast<std::size_t>(std::max(0, Columns(fd) - 1)), ' ');
  blank += '\r';
  Put(fd, blank);
}

void BarShownOn(int fd) {
  barFd.store(fd);
}

void SayOverBar(std::string_view line) {
  const int fd = barFd.exchange(-1);  // until it is drawn again, below the line
  if (fd >= 0) EraseLine(fd);
  Put(2, line);
  Put(2, IsTerminal(2) ? "\n" : "\r\n");
}

void EndBarLine() {
  const int fd = barFd.exchange(-1);
  if (fd >= 0) Put(fd, "\n");
}

}  // namespace korvane::cli::terminal
