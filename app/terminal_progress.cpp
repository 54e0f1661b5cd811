#include "terminal_progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

namespace korvane::cli {

namespace {

// Back to the line's start and erase it, whatever the terminal echoed there (a "^C").
constexpr char kClearLine[] = "\r\033[K";

// Seen by the SIGPIPE handler: where a bar is showing, if one is.
volatile sig_atomic_t barFd = -1;

extern "C" void OnBrokenPipe(int signal) {
  if (barFd >= 0) {
    ssize_t ignored = ::write(barFd, kClearLine, sizeof kClearLine - 1);
    (void)ignored;
  }
  // Then end as the signal would have ended the program.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

int Columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

TerminalProgress::TerminalProgress(int fd)
    : fd_(fd), enabled_(::isatty(fd) == 1), stdoutShared_(::isatty(STDOUT_FILENO) == 1) {
  if (!enabled_) return;
  struct sigaction sa {};
  sa.sa_handler = OnBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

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
  const int width = std::min(40, Columns(fd_) - 10);
  std::string line = "\r";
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
  ssize_t ignored = ::write(fd_, line.data(), line.size());
  (void)ignored;
  barFd = fd_;
}

void TerminalProgress::BeforeOutput() {
  if (stdoutShared_) Clear();
}

void TerminalProgress::Clear() {
  if (barFd < 0) return;
  barFd = -1;
  ssize_t ignored = ::write(fd_, kClearLine, sizeof kClearLine - 1);
  (void)ignored;
  // Redraw after the row rather than at once.
  last_ = std::chrono::steady_clock::now();
}

void TerminalProgress::Finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  Clear();
}

}  // namespace korvane::cli
