#include "terminal_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "terminal.h"

namespace korvane::cli {

TerminalProgress::TerminalProgress(int fd)
    : fd_(fd),
      enabled_(terminal::IsTerminal(fd)),
      stdoutShared_(terminal::IsTerminal(fileno(stdout))) {}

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
  // "[" bar "] " and "100%", leaving three columns free: the cursor never
  // reaches the last column (no wrap), and an echoed "^C" still fits.
  const int columns = terminal::Columns(fd_);
  const int width = std::min(40, columns - 10);
  std::string line = "\r";
  if (width >= 1) {
    const int filled = percent * width / 100;
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), ' ');
    line += "] ";
  } else if (columns < 7) {
    return;
  }
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  line += number;
  terminal::Put(fd_, line);
  shown_ = true;
  terminal::BarShownOn(fd_);
}

void TerminalProgress::BeforeOutput() {
  if (stdoutShared_) Clear();
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  shown_ = false;
  terminal::BarShownOn(-1);
  terminal::EraseLine(fd_);
  // Redraw after the row rather than at once.
  last_ = std::chrono::steady_clock::now();
}

void TerminalProgress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  Clear();
}

}  // namespace korvane::cli
