#include <unistd.h>

#include <csignal>

#include "console.h"
#include "run.h"

namespace {

extern "C" void OnInterrupt(int) {
  korvane::Running.store(false);
}

}  // namespace

namespace korvane::app {

void StopRunOnInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = static_cast<int>(SA_RESETHAND);  // a second Ctrl-C ends the program at once
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

}  // namespace korvane::app
