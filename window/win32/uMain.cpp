// SPDX-License-Identifier: MIT
#include "uMain.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "control_ids.h"
#include "program_names.h"
#include "run_control.h"
#include "window_layout.h"

namespace {

using namespace korvane::winui;
using korvane::ui::Place;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

std::string ProgramPath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// The application's title, the caption of the system's error box.
std::string ApplicationTitle() {
  return korvane::ui::ApplicationTitle(ProgramPath());
}

UINT IconFlag(korvane::ui::OutcomeMessage::Icon icon) {
  switch (icon) {
    case korvane::ui::OutcomeMessage::Icon::Information:
      return MB_ICONINFORMATION;
    case korvane::ui::OutcomeMessage::Icon::Warning:
      return MB_ICONWARNING;
    case korvane::ui::OutcomeMessage::Icon::Error:
      return MB_ICONERROR;
  }
  return MB_ICONINFORMATION;
}

// A box that belongs to the application: every window of it is disabled while it is up.
void ShowBox(const std::string& text, const std::string& caption, UINT icon) {
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_TASKMODAL | icon);
}

}  // namespace

TfmMain::TfmMain(HINSTANCE instance) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExA(&wc);

  RECT frame{0, 0, korvane::ui::kClientWidth, korvane::ui::kClientHeight};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  Handle =
      ::CreateWindowExA(0, kWindowClass, korvane::ui::kCaption.c_str(), kWindowStyle,
                        korvane::ui::kWindowLeft, korvane::ui::kWindowTop, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, instance, this);

  // "MS Sans Serif" 8 pt at 96 pixels per inch; the system scales the window elsewhere.
  font_ = ::CreateFontA(korvane::ui::kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, korvane::ui::kFontName);
  // Created in tab order.
  auto make = [&](const char* kind, const Place& p, DWORD style, DWORD exStyle, int id) {
    HWND control = ::CreateWindowExA(
        exStyle, kind, p.text, WS_CHILD | WS_VISIBLE | style, p.left, p.top, p.width, p.height,
        Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
  const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
  Label1 = make("STATIC", korvane::ui::kLabel1, SS_LEFT, 0, kLabel1Id);
  edInput = make("EDIT", korvane::ui::kInput, edit, WS_EX_CLIENTEDGE, kInputId);
  btnBrowseInput = make("BUTTON", korvane::ui::kBrowseInput, button, 0, kBrowseInputId);
  Label2 = make("STATIC", korvane::ui::kLabel2, SS_LEFT, 0, kLabel2Id);
  edOut = make("EDIT", korvane::ui::kOutput, edit, WS_EX_CLIENTEDGE, kOutId);
  btnBrowseOut = make("BUTTON", korvane::ui::kBrowseOutput, button, 0, kBrowseOutId);
  btnStart =
      make("BUTTON", korvane::ui::kStart, WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED, 0, kStartId);
  btnStop = make("BUTTON", korvane::ui::kStop, button | WS_DISABLED, 0, kStopId);
  Label3 = make("STATIC", korvane::ui::kLabel3, SS_RIGHT, 0, kLabel3Id);
  // Labels size themselves to their text, as the designed ones do: the font
  // that stands in for "MS Sans Serif" may be wider than the designed boxes.
  auto fit = [&](HWND label, bool rightAligned) {
    char text[64] = {};
    const int length = ::GetWindowTextA(label, text, sizeof text);
    HDC dc = ::GetDC(label);
    HGDIOBJ previous = ::SelectObject(dc, font_);
    SIZE size{};
    ::GetTextExtentPoint32A(dc, text, length, &size);
    ::SelectObject(dc, previous);
    ::ReleaseDC(label, dc);
    RECT box{};
    ::GetWindowRect(label, &box);
    ::MapWindowPoints(nullptr, Handle, reinterpret_cast<POINT*>(&box), 2);
    if (size.cx <= box.right - box.left && size.cy <= box.bottom - box.top) return;
    const int width = std::max<int>(size.cx, box.right - box.left);
    const int height = std::max<int>(size.cy, box.bottom - box.top);
    const int left = rightAligned ? box.right - width : box.left;
    ::MoveWindow(label, left, box.top, width, height, FALSE);
  };
  fit(Label1, false);
  fit(Label2, false);
  fit(Label3, true);
  ProgressBar = make(PROGRESS_CLASSA, korvane::ui::kProgressBar, 0, 0, kProgressId);
  ::SendMessageA(ProgressBar, PBM_SETRANGE32, 0, korvane::ui::kProgressInitialMaximum);
  ::SendMessageA(ProgressBar, PBM_SETPOS, 0, 0);
}

TfmMain::~TfmMain() {
  if (Handle != nullptr) ::DestroyWindow(Handle);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TfmMain::Show(int how) {
  FormShow();
  ::ShowWindow(Handle, how);
  ::UpdateWindow(Handle);
  ::SetFocus(edInput);
}

int TfmMain::Run() {
  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageA(Handle, &msg)) continue;  // Tab, Enter
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}

std::string TfmMain::Text(HWND control) {
  const int length = ::GetWindowTextLengthA(control);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = ::GetWindowTextA(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

void TfmMain::edChange() {
  session_.FieldsChanged();
}

void TfmMain::btnStopClick() {
  session_.Stop();
}

void TfmMain::btnStartClick() {
  if (!::IsWindowEnabled(btnStart)) return;
  session_.Start();
}

void TfmMain::Enable(korvane::ui::Control control, bool enabled) {
  using korvane::ui::Control;
  HWND window = nullptr;
  switch (control) {
    case Control::Start:
      window = btnStart;
      break;
    case Control::Stop:
      window = btnStop;
      break;
    case Control::Input:
      window = edInput;
      break;
    case Control::Output:
      window = edOut;
      break;
    case Control::BrowseInput:
      window = btnBrowseInput;
      break;
    case Control::BrowseOutput:
      window = btnBrowseOut;
      break;
  }
  ::EnableWindow(window, enabled ? TRUE : FALSE);
}

void TfmMain::SetOutputText(const std::string& text) {
  ::SetWindowTextA(edOut, text.c_str());
}

void TfmMain::SetBarMaximum(int maximum) {
  ::SendMessageA(ProgressBar, PBM_SETRANGE32, 0, maximum);
}

void TfmMain::SetBarPosition(int position) {
  ::SendMessageA(ProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TfmMain::ShowMessage(const korvane::ui::OutcomeMessage& message) {
  ShowBox(message.Text(), message.title, IconFlag(message.icon));
}

void TfmMain::EndProgram() {
  ::DestroyWindow(Handle);
}

void TfmMain::DispatchPending() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      session_.EndRequested();  // the program ends once the run is over
      continue;
    }
    if (::IsDialogMessageA(Handle, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

void TfmMain::FormShow() {
  IniFile = korvane::ui::SettingsBesideProgram(ProgramPath());
  std::vector<char> value(2048);
  const auto read = [&](const char* key, const char* fallback) {
    ::GetPrivateProfileStringA(korvane::ui::kSettingsSection, key, fallback, value.data(),
                               static_cast<DWORD>(value.size()), IniFile.c_str());
    return value.data();
  };
  ::SetWindowTextA(edInput, read(korvane::ui::kInputKey, ""));
  ::SetWindowTextA(edOut, read(korvane::ui::kOutputKey, korvane::ui::kOutputDefault));
  edChange();
}

bool TfmMain::FormClose() {
  const std::string input = Text(edInput);
  const std::string out = Text(edOut);
  if (!::WritePrivateProfileStringA(korvane::ui::kSettingsSection, korvane::ui::kInputKey,
                                    input.c_str(), IniFile.c_str()) ||
      !::WritePrivateProfileStringA(korvane::ui::kSettingsSection, korvane::ui::kOutputKey,
                                    out.c_str(), IniFile.c_str())) {
    ShowBox("Unable to write to " + IniFile + ".", ApplicationTitle(), MB_ICONERROR);
    return false;
  }
  return true;
}

bool TfmMain::BrowseFolder(const std::string& title, std::string& path) {
  std::vector<char> folder(1024, '\0');
  std::vector<char> displayName(1024, '\0');
  BROWSEINFOA info;
  ::ZeroMemory(&info, sizeof info);
  info.hwndOwner = Handle;
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName.data();
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;  // the old-style browser
  PIDLIST_ABSOLUTE list = ::SHBrowseForFolderA(&info);
  if (list == nullptr) return false;
  ::SHGetPathFromIDListA(list, folder.data());
  ::CoTaskMemFree(list);
  path = folder.data();
  return true;
}

void TfmMain::btnBrowseInputClick() {
  std::vector<char> file(1024, '\0');
  std::copy_n(openDialogFile_.begin(), std::min(openDialogFile_.size(), file.size() - 1),
              file.begin());
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle;
  dialog.lpstrFilter = "All files (*.*)\0*.*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!::GetOpenFileNameA(&dialog)) return;
  openDialogFile_ = file.data();
  // A relative output folder is then resolved beside the container.
  const std::string folder = openDialogFile_.substr(0, dialog.nFileOffset);
  ::SetCurrentDirectoryA(folder.c_str());
  ::SetWindowTextA(edInput, openDialogFile_.c_str());
}

void TfmMain::btnBrowseOutClick() {
  std::string path;
  if (BrowseFolder(korvane::ui::kBrowseOutputTitle, path)) ::SetWindowTextA(edOut, path.c_str());
}

LRESULT CALLBACK TfmMain::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TfmMain*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->Handle = window;
  }
  auto* self = reinterpret_cast<TfmMain*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcA(window, message, w, l);
  return self->Handle_(message, w, l);
}

LRESULT TfmMain::Handle_(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const int code = HIWORD(w);
      if (code == EN_CHANGE && (id == kInputId || id == kOutId)) {
        edChange();
      } else if (code == BN_CLICKED) {
        if (id == kStartId) btnStartClick();
        if (id == kStopId && ::IsWindowEnabled(btnStop)) btnStopClick();
        if (id == kBrowseInputId && !session_.Active()) btnBrowseInputClick();
        if (id == kBrowseOutId && !session_.Active()) btnBrowseOutClick();
      }
      return 0;
    }
    case WM_CLOSE:
      // During a run the window stays; the program ends after the run's message.
      if (FormClose() && session_.CloseRequested()) ::DestroyWindow(Handle);
      return 0;
    case WM_ENDSESSION:
      // Logging off or shutting down ends the program at once, settings unsaved.
      if (w != 0) ::ExitProcess(0);
      return 0;
    case WM_DESTROY:
      Handle = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcA(Handle, message, w, l);
  }
}
