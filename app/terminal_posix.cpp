#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "os.h"
#include "terminal.h"

namespace korvane::cli::terminal {

namespace {

constexpr char kEraseLine[] = "\r\033[K";

// Seen by the SIGPIPE handler: where a bar is showing, if one is.
volatile sig_atomic_t barFd = -1;

extern "C" void OnBrokenPipe(int signal) {
  if (barFd >= 0) {
    ssize_t ignored = ::write(barFd, kEraseLine, sizeof kEraseLine - 1);
    (void)ignored;
  }
  // Then end as the signal would have ended the program, leaving no unfinished file.
  korvane::RemoveUnfinishedOutput();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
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
  Put(fd, {kEraseLine, sizeof kEraseLine - 1});
}

void BarShownOn(int fd) {
  static const bool watching = [] {
    struct sigaction sa {};
    sa.sa_handler = OnBrokenPipe;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGPIPE, &sa, nullptr) == 0;
  }();
  (void)watching;
  barFd = fd;
}

}  // namespace korvane::cli::terminal
