#include "uMain.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "control_ids.h"
#include "paths.h"
#include "program_names.h"
#include "run.h"
#include "run_control.h"

TfmMain* fmMain = nullptr;

namespace {

using namespace korvane::winui;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kClientWidth = 298;
constexpr int kClientHeight = 183;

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
  std::string path = ProgramPath();
  std::replace(path.begin(), path.end(), '\\', '/');
  return korvane::ui::ApplicationTitle(path);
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

  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  Handle =
      ::CreateWindowExA(0, kWindowClass, kCaption, kWindowStyle, 236, 109, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, instance, this);

  // "MS Sans Serif" 8 pt at 96 pixels per inch; the system scales the window elsewhere.
  font_ = ::CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
  // Created in tab order.
  auto make = [&](const char* kind, const char* text, DWORD style, DWORD exStyle, int id, int x,
                  int y, int w, int h) {
    HWND control =
        ::CreateWindowExA(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, Handle,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
  const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
  Label1 = make("STATIC", "Input file:", SS_LEFT, 0, kLabel1Id, 15, 16, 43, 13);
  edInput = make("EDIT", "", edit, WS_EX_CLIENTEDGE, kInputId, 15, 32, 201, 21);
  btnBrowseInput = make("BUTTON", "Browse", button, 0, kBrowseInputId, 223, 32, 60, 21);
  Label2 = make("STATIC", "Outpur dir:", SS_LEFT, 0, kLabel2Id, 15, 64, 49, 13);
  edOut =
      make("EDIT", korvane::ui::kOutputDefault, edit, WS_EX_CLIENTEDGE, kOutId, 15, 80, 201, 21);
  btnBrowseOut = make("BUTTON", "Browse", button, 0, kBrowseOutId, 223, 80, 60, 21);
  btnStart = make("BUTTON", "Start", WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED, 0, kStartId, 12,
                  136, 75, 25);
  btnStop = make("BUTTON", "Stop", button | WS_DISABLED, 0, kStopId, 116, 136, 75, 25);
  Label3 = make("STATIC", "Korvane", SS_RIGHT, 0, kLabel3Id, 243, 150, 52, 13);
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
  ProgressBar = make(PROGRESS_CLASSA, "", 0, 0, kProgressId, 0, 167, 298, 16);
  ::SendMessageA(ProgressBar, PBM_SETRANGE32, 0, 100);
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
  if (runActive_) return;
  ::EnableWindow(btnStart, korvane::ui::StartEnabled(Text(edInput), Text(edOut)));
}

void TfmMain::btnStopClick() {
  ::EnableWindow(btnStop, FALSE);
  stop_.Request();
}

void TfmMain::btnStartClick() {
  if (runActive_ || !::IsWindowEnabled(btnStart)) return;
  ::EnableWindow(btnStart, FALSE);
  ::EnableWindow(btnStop, TRUE);
  ::EnableWindow(edInput, FALSE);
  ::EnableWindow(edOut, FALSE);
  ::EnableWindow(btnBrowseInput, FALSE);
  ::EnableWindow(btnBrowseOut, FALSE);
  runActive_ = true;
  stop_.Clear();

  const std::string root = korvane::TrimTrailingSeparators(Text(edOut));
  if (root != Text(edOut)) ::SetWindowTextA(edOut, root.c_str());

  korvane::ui::RunControl run({
      [this](int maximum) { ::SendMessageA(ProgressBar, PBM_SETRANGE32, 0, maximum); },
      [this](int position) {
        ::SendMessageA(ProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
      },
      [this] { DispatchPending(); },
  });
  const korvane::RunOutcome outcome = run.Run(Text(edInput), root, stop_);

  const auto message = korvane::ui::MessageFor(outcome, Text(edInput));
  ShowBox(message.text, message.caption, IconFlag(message.icon));

  ::EnableWindow(btnStart, TRUE);
  ::EnableWindow(btnStop, FALSE);
  ::EnableWindow(edInput, TRUE);
  ::EnableWindow(edOut, TRUE);
  ::EnableWindow(btnBrowseInput, TRUE);
  ::EnableWindow(btnBrowseOut, TRUE);
  runActive_ = false;
  if (endRequested_) ::DestroyWindow(Handle);
}

void TfmMain::DispatchPending() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      endRequested_ = true;  // the program ends once the run is over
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

bool TfmMain::BrowseFolder(const std::string& title, bool newStyle, std::string& path) {
  std::vector<char> folder(1024, '\0');
  std::vector<char> displayName(1024, '\0');
  BROWSEINFOA info;
  ::ZeroMemory(&info, sizeof info);
  info.hwndOwner = Handle;
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName.data();
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | (newStyle ? BIF_NEWDIALOGSTYLE : 0u);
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
  if (BrowseFolder("Choose output folder:", false, path)) ::SetWindowTextA(edOut, path.c_str());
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
        if (id == kBrowseInputId && !runActive_) btnBrowseInputClick();
        if (id == kBrowseOutId && !runActive_) btnBrowseOutClick();
      }
      return 0;
    }
    case WM_CLOSE:
      if (!FormClose()) return 0;
      // During a run the window stays; the program ends after the run's message.
      if (runActive_) {
        endRequested_ = true;
      } else {
        ::DestroyWindow(Handle);
      }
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
