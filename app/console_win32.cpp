// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "console.h"
#include "run.h"
#include "terminal.h"

namespace {

std::atomic<bool> interrupted{false};
// Set before the handler is installed, and never again.
korvane::StopRequest* stopRequest = nullptr;
const std::string* stoppingNotice = nullptr;

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupted.exchange(true)) {
    // The second one ends the program at once, with the status of an
    // interrupted run; unfinished files go with their handles.
    korvane::cli::terminal::EndBarLine();
    ::TerminateProcess(::GetCurrentProcess(), 130);
  }
  stopRequest->Request();
  korvane::cli::terminal::SayOverBar(*stoppingNotice);
  return TRUE;
}

}  // namespace

namespace korvane::app {

// Unfinished files are marked delete-on-close, so the system removes them
// however the program ends; there is no file-size signal to ignore.
void HandleSignals(StopRequest& stop) {
  stopRequest = &stop;
  static const std::string notice = ui::Tr(kStoppingNotice);
  stoppingNotice = &notice;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Print(std::FILE* to, std::string_view text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(to)));
  DWORD mode = 0;
  if (text.empty() || !::GetConsoleMode(handle, &mode)) {
    std::fwrite(text.data(), 1, text.size(), to);
    return;
  }
  std::fflush(to);  // what went before through the stream shows first
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  DWORD written = 0;
  ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void BinaryStdout() {
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace korvane::app
