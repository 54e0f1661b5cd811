// SPDX-License-Identifier: MIT
// The window program on Windows: korvane.exe [FILE]; a file given (or
// dropped on the program's icon) becomes the input path.
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "uMain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  ::OleInitialize(nullptr);  // the folder pickers need it
  std::wstring input;
  int count = 0;
  if (LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count); args != nullptr) {
    if (count >= 2) input = args[1];
    ::LocalFree(args);
  }
  int status = 0;
  {
    TfmMain window(instance, input);
    window.Show(show);
    status = window.Run();
  }
  ::OleUninitialize();
  return status;
}
