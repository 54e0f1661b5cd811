// SPDX-License-Identifier: MIT
#include <csignal>
#include <string>

#include "console.h"
#include "ending_signals.h"
#include "os.h"
#include "run.h"
#include "terminal.h"

namespace {

// Goes from 0 to 1 at the first SIGINT and never back, so a second one falls through to the ending
// path.
volatile std::sig_atomic_t interrupts = 0;
// Set before the handler is installed, and never again.
korvane::StopRequest* stopRequest = nullptr;
const std::string* stoppingNotice = nullptr;

extern "C" void OnSignal(int signal) {
  if (signal == SIGINT && interrupts == 0) {
    interrupts = 1;
    stopRequest->Request();
    korvane::cli::terminal::SayOverBar(*stoppingNotice);
    return;
  }
  korvane::cli::terminal::EndBarLine();
  korvane::RemoveUnfinishedOutput();
  // With the default action back, the raised signal ends the process itself, so a parent sees
  // death by that signal, not an exit status.
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered as the handler returns
}

}  // namespace

namespace korvane::app {

void HandleSignals(StopRequest& stop) {
  stopRequest = &stop;
  // Static because the handler reads it through the pointer long after this function has returned.
  static const std::string notice = ui::Tr(kStoppingNotice);
  stoppingNotice = &notice;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  const std::vector<int> ending = EndingSignals();
  // Blocks every ending signal while the handler runs, so none can break into another's cleanup.
  for (int s : ending) sigaddset(&sa.sa_mask, s);
  for (int s : ending) sigaction(s, &sa, nullptr);
  // A write past the limit then returns EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
}

void Print(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
}

// POSIX streams have no separate text mode to switch off.
void BinaryStdout() {}

}  // namespace korvane::app
