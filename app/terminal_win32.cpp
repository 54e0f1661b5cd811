#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "terminal.h"

namespace korvane::cli::terminal {

namespace {

HANDLE ConsoleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

// A console, not merely a character device such as NUL.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(ConsoleOf(fd), &mode) != 0;
}

int Columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(ConsoleOf(fd), &info) == 0) return 80;
  return std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
}

void Put(int fd, std::string_view text) {
  DWORD written = 0;
  ::WriteConsoleA(ConsoleOf(fd), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// No erase-line sequence on every console: overwrite with spaces.
void EraseLine(int fd) {
  std::string blank = "\r";
  blank.append(static_cast<std::size_t>(std::max(0, Columns(fd) - 1)), ' ');
  blank += '\r';
  Put(fd, blank);
}

// A closed pipe is an ordinary write failure here, not a signal.
void BarShownOn(int) {}

}  // namespace korvane::cli::terminal
