// SPDX-License-Identifier: MIT
// The window program on Windows: takes no arguments.
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
// clang-format on

#include "uMain.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  ::OleInitialize(nullptr);  // the folder browser needs it
  int status = 0;
  {
    TfmMain window(instance);
    window.Show(show);
    status = window.Run();
  }
  ::OleUninitialize();
  return status;
}
