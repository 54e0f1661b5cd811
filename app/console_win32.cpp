// SPDX-License-Identifier: MIT
#include <windows.h>

#include <atomic>

#include "console.h"
#include "run.h"
#include "terminal.h"

namespace {

std::atomic<bool> interrupted{false};
// Set before the handler is installed, and never again.
korvane::StopRequest* stopRequest = nullptr;

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupted.exchange(true)) {
    korvane::cli::terminal::EndBarLine();
    return FALSE;  // the second one: the default ends the program
  }
  stopRequest->Request();
  korvane::cli::terminal::SayOverBar(korvane::app::kStoppingNotice);
  return TRUE;
}

}  // namespace

namespace korvane::app {

// Unfinished files are marked delete-on-close, so the system removes them
// however the program ends; there is no file-size signal to ignore.
void HandleSignals(StopRequest& stop) {
  stopRequest = &stop;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace korvane::app
