// SPDX-License-Identifier: MIT
// The window program on Windows: korvane.exe [FILE | FOLDER]; a file given
// (or dropped on the program's icon) becomes the input path, a folder the
// output path. --version and --help are answered in a message box: the
// program has no console to print to.
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "program_names.h"
#include "uMain.h"
#include "version.h"
#include "wide_text.h"

namespace {

// Absolute, so that the saved path still names the same file when the
// program starts from elsewhere.
std::wstring Absolute(const std::wstring& path) {
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) return std::wstring(full.data(), n);
    full.resize(n);
  }
}

std::wstring ProgramTitle() {
  std::vector<wchar_t> path(32768, L'\0');
  ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return korvane::winui::Wide(korvane::ui::ApplicationTitle(korvane::winui::Utf8(path.data())));
}

const wchar_t* const kUsage =
    L"Usage: korvane [FILE]    opens the window, with FILE as the input file\n"
    L"       korvane [FOLDER]  opens the window, with FOLDER as the output folder\n"
    L"       korvane --help | --version";

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  std::wstring argument;
  int count = 0;
  if (LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count); args != nullptr) {
    if (count >= 2) argument = args[1];
    ::LocalFree(args);
  }
  if (argument == L"--version" || argument == L"--help") {
    const std::wstring text = argument == L"--version"
                                  ? L"korvane " + korvane::winui::Wide(korvane::kVersion)
                                  : std::wstring(kUsage);
    ::MessageBoxW(nullptr, text.c_str(), ProgramTitle().c_str(), MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  const std::wstring start = argument.empty() ? argument : Absolute(argument);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  ::OleInitialize(nullptr);  // the folder pickers need it
  int status = 0;
  {
    TfmMain window(instance, start);
    window.Show(show);
    status = window.Run();
  }
  ::OleUninitialize();
  return status;
}
