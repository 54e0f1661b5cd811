// The progress bar on a Windows console.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "terminal_progress.h"

namespace korvane::cli {

namespace {

// Draws a one-line percentage bar straight on a console handle and wipes it when rows or the end
// of the run need the line. Position redraws from the start of the line and sets shown_, which
// tells Clear whether there is anything to wipe. BeforeOutput has to be called ahead of a row, and
// Finish stops later draws.
HANDLE ConsoleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A console, not merely a character device such as NUL.
bool IsConsole(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(ConsoleOf(fd), &mode) != 0;
}

int Columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(ConsoleOf(fd), &info) == 0) return 80;
  return std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
}

void Put(int fd, const std::string& text) {
  DWORD written = 0;
  ::WriteConsoleA(ConsoleOf(fd), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

TerminalProgress::TerminalProgress(int fd)
    : fd_(fd), enabled_(IsConsole(fd)), stdoutShared_(IsConsole(::_fileno(stdout))) {}

TerminalProgress::~TerminalProgress() {
  Finish();
}

void TerminalProgress::Position(std::int64_t position) {
  if (!enabled_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const int percent =
      maximum_ > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 100 / maximum_, 0, 100))
                   : 100;
  // As on other terminals: the cursor never reaches the last column.
  const int width = std::min(40, Columns(fd_) - 10);
  std::string line = "\r";
  // The brackets, space and percentage take 7 columns, so 30 columns give a bar of 20 and a line
  // of 27. From 10 columns down the percentage stands alone.
  if (width >= 1) {
    const int filled = percent * width / 100;
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), ' ');
    line += "] ";
  } else if (Columns(fd_) < 7) {
    return;
  }
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  line += number;
  // Put bypasses stdio, so text still buffered for stderr would otherwise land after the bar.
  std::fflush(stderr);
  Put(fd_, line);
  shown_ = true;
}

void TerminalProgress::BeforeOutput() {
  if (stdoutShared_) Clear();
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  shown_ = false;
  // No erase-line sequence on every console: overwrite with spaces.
  std::string blank = "\r";
  // One column short of the width, so that the spaces do not wrap to the next line.
  blank.append(static_cast<std::size_t>(std::max(0, Columns(fd_) - 1)), ' ');
  blank += '\r';
  Put(fd_, blank);
  // Restarts the 100 ms wait, so the row gets written before the bar returns.
  last_ = std::chrono::steady_clock::now();
}

void TerminalProgress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  Clear();
}

}  // namespace korvane::cli
