#include <windows.h>

#include <atomic>

#include "console.h"
#include "run.h"

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupted.exchange(true)) return FALSE;  // the second one: the default ends the program
  korvane::Running.store(false);
  return TRUE;
}

}  // namespace

namespace korvane::app {

void StopRunOnInterrupt() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StderrIsTerminal() {
  // A console, not merely a character device such as NUL.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace korvane::app
