// SPDX-License-Identifier: MIT
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "terminal.h"

namespace korvane::cli::terminal {

namespace {

constexpr std::string_view kEraseLine = "\r\033[K";

// Seen by signal handlers: where a bar is showing, if one is.
volatile sig_atomic_t barFd = -1;

}  // namespace

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

bool SameTerminal(int fd, int other) {
  struct stat a {
  }, b{};
  return IsTerminal(fd) && IsTerminal(other) && ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

int Columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void Put(int fd, std::string_view text) {
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

void EraseLine(int fd) {
  Put(fd, kEraseLine);
}

void BarShownOn(int fd) {
  barFd = fd;
}

// Both keep errno for the code they interrupted.
// One write, so that the terminal's echo of the key ("^C") lands before the
// erase or after the whole line, never between them.
void SayOverBar(std::string_view line) {
  const int saved = errno;
  char text[512];
  std::size_t size = 0;
  const auto add = [&](std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof text - size);
    std::memcpy(text + size, part.data(), n);
    size += n;
  };
  if (barFd >= 0) add(kEraseLine);  // the bar is on stderr too
  barFd = -1;                       // until it is drawn again, below the line
  add(line.substr(0, sizeof text - kEraseLine.size() - 1));
  add("\n");
  Put(STDERR_FILENO, {text, size});
  errno = saved;
}

void EndBarLine() {
  if (barFd < 0) return;
  const int saved = errno;
  Put(barFd, "\n");
  barFd = -1;
  errno = saved;
}

}  // namespace korvane::cli::terminal
