// SPDX-License-Identifier: MIT
#include "uMain.h"

// clang-format off
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "accessible_names.h"
#include "control_ids.h"
#include "output_folder.h"
#include "profile_file.h"
#include "program_names.h"
#include "run_control.h"
#include "settings_place.h"
#include "wide_text.h"
#include "window_layout.h"

namespace {

using namespace korvane::winui;
using korvane::ui::Place;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

std::wstring ProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// The application's title, the caption of the system's error box.
std::wstring ApplicationTitle() {
  return Wide(korvane::ui::ApplicationTitle(Utf8(ProgramPath())));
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

// Centres the next box this thread opens over the window.
HWND centreOver = nullptr;
HHOOK centring = nullptr;

LRESULT CALLBACK CentreBox(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE && centreOver != nullptr) {
    const HWND box = reinterpret_cast<HWND>(w);
    RECT owner{}, own{};
    ::GetWindowRect(centreOver, &owner);
    ::GetWindowRect(box, &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    // Within the work area of the window's monitor, title bar first.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(centreOver, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    const int left = std::max<int>(
        area.left, std::min<int>((owner.left + owner.right - width) / 2, area.right - width));
    const int top = std::max<int>(
        area.top, std::min<int>((owner.top + owner.bottom - height) / 2, area.bottom - height));
    ::SetWindowPos(box, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    centreOver = nullptr;
  }
  return ::CallNextHookEx(centring, code, w, l);
}

// A box over the window and modal to it, the program's only window: nothing
// of the program takes input while it is up.
void ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT icon) {
  centreOver = owner;
  centring = ::SetWindowsHookExW(WH_CBT, CentreBox, nullptr, ::GetCurrentThreadId());
  ::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_APPLMODAL | icon);
  if (centring != nullptr) ::UnhookWindowsHookEx(centring);
  centring = nullptr;
  centreOver = nullptr;
}

PCWSTR TaskIcon(korvane::ui::OutcomeMessage::Icon icon) {
  switch (icon) {
    case korvane::ui::OutcomeMessage::Icon::Information:
      return TD_INFORMATION_ICON;
    case korvane::ui::OutcomeMessage::Icon::Warning:
      return TD_WARNING_ICON;
    case korvane::ui::OutcomeMessage::Icon::Error:
      return TD_ERROR_ICON;
  }
  return TD_INFORMATION_ICON;
}

using TaskDialogCall = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The system's task dialog, where its common controls have one.
TaskDialogCall TaskDialogOfSystem() {
  static const auto call = reinterpret_cast<TaskDialogCall>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"comctl32"), "TaskDialogIndirect")));
  return call;
}

// Opens the folder in the file manager: Explorer, through the shell's "open"
// verb for folders, or the program named by KORVANE_FILE_MANAGER, started
// with the folder as its one argument (which is how a test records it).
// Returns the system's error when it could not be started, 0 otherwise.
DWORD OpenInFileManager(HWND owner, const std::wstring& folder) {
  std::wstring manager(32768, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(L"KORVANE_FILE_MANAGER", manager.data(),
                                            static_cast<DWORD>(manager.size()));
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof open;
  // The window tells of a failure itself, with the folder's path to copy.
  open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  open.hwnd = owner;
  open.nShow = SW_SHOWNORMAL;
  const std::wstring argument = L"\"" + folder + L"\"";
  if (n > 0 && n < manager.size()) {
    manager.resize(n);
    open.lpFile = manager.c_str();
    open.lpParameters = argument.c_str();
  } else {
    open.lpVerb = L"open";
    open.lpFile = folder.c_str();
  }
  if (::ShellExecuteExW(&open)) return 0;
  const DWORD error = ::GetLastError();
  return error != 0 ? error : ERROR_NO_ASSOCIATION;
}

// Pixels per inch of the window, or of the screen where the system cannot say
// per window.
int DpiOf(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32"), "GetDpiForWindow")));
  if (getDpi != nullptr && window != nullptr) {
    if (const UINT dpi = getDpi(window); dpi != 0) return static_cast<int>(dpi);
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The frame around a client area at dpi.
RECT FrameFor(int width, int height, int dpi) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<Adjust>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32"), "AdjustWindowRectExForDpi")));
  RECT frame{0, 0, width, height};
  if (adjust == nullptr || !adjust(&frame, kWindowStyle, FALSE, 0, static_cast<UINT>(dpi))) {
    ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  }
  return frame;
}

// Explorer's "Copy as path" puts a path in double quotes; on Windows a quote
// cannot be part of a name, so one surrounding pair is not meant literally.
std::wstring WithoutQuotes(std::wstring text) {
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// The folder part of a path, with its last separator; empty when it has none.
std::wstring FolderOf(const std::wstring& path) {
  const auto end = path.find_last_of(L"\\/");
  return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

std::wstring Absolute(const std::wstring& path) {
  if (path.empty()) return path;
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return path;
  full.resize(got);
  return full;
}

}  // namespace

TfmMain::TfmMain(HINSTANCE instance, std::wstring startPath)
    : instance_(instance), startPath_(std::move(startPath)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 0, 0,
                                             LR_DEFAULTSIZE | LR_SHARED));
  if (wc.hIcon == nullptr)
    wc.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);

  // Made at the designed size first; LayOut scales it to the monitor it is on.
  const int screenDpi = DpiOf(nullptr);
  const RECT frame = FrameFor(korvane::ui::kClientWidth, korvane::ui::kClientHeight, 96);
  Handle =
      ::CreateWindowExW(0, kWindowClass, Wide(korvane::ui::kCaption).c_str(), kWindowStyle,
                        ::MulDiv(korvane::ui::kWindowLeft, screenDpi, 96),
                        ::MulDiv(korvane::ui::kWindowTop, screenDpi, 96), frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, instance, this);
  // Created in tab order; LayOut places them.
  // Labels and buttons show their access keys.
  auto make = [&](const wchar_t* kind, const Place& p, DWORD style, DWORD exStyle, int id) {
    return ::CreateWindowExW(exStyle, kind, Wide(korvane::ui::ShownText(p)).c_str(),
                             WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, Handle,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
  const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
  Label1 = make(L"STATIC", korvane::ui::kLabel1, SS_LEFT, 0, kLabel1Id);
  edInput = make(L"EDIT", korvane::ui::kInput, edit, WS_EX_CLIENTEDGE, kInputId);
  btnBrowseInput = make(L"BUTTON", korvane::ui::kBrowseInput, button, 0, kBrowseInputId);
  Label2 = make(L"STATIC", korvane::ui::kLabel2, SS_LEFT, 0, kLabel2Id);
  edOut = make(L"EDIT", korvane::ui::kOutput, edit, WS_EX_CLIENTEDGE, kOutId);
  btnBrowseOut = make(L"BUTTON", korvane::ui::kBrowseOutput, button, 0, kBrowseOutId);
  btnStart = make(L"BUTTON", korvane::ui::kStart, WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED, 0,
                  kStartId);
  btnStop = make(L"BUTTON", korvane::ui::kStop, button | WS_DISABLED, 0, kStopId);
  Label3 = make(L"STATIC", korvane::ui::kLabel3, SS_RIGHT, 0, kLabel3Id);
  ProgressBar = make(PROGRESS_CLASSW, korvane::ui::kProgressBar, 0, 0, kProgressId);
  ::SendMessageW(ProgressBar, PBM_SETRANGE32, 0, korvane::ui::kProgressInitialMaximum);
  ::SendMessageW(ProgressBar, PBM_SETPOS, 0, 0);

  dpi_ = DpiOf(Handle);
  const RECT scaled =
      FrameFor(Scale(korvane::ui::kClientWidth), Scale(korvane::ui::kClientHeight), dpi_);
  ::SetWindowPos(Handle, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();
  // Explicit, so that the title bar and the task bar show it at their sizes.
  ::SendMessageW(Handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
  ::SendMessageW(Handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));
  ::DragAcceptFiles(Handle, TRUE);
  // Screen readers call the Browse buttons and the bar by what they do; a
  // field takes its name from its label, the control before it.
  for (const auto& [control, place] : {std::pair{btnBrowseInput, &korvane::ui::kBrowseInput},
                                       std::pair{btnBrowseOut, &korvane::ui::kBrowseOutput},
                                       std::pair{ProgressBar, &korvane::ui::kProgressBar}}) {
    if (place->accessibleName != nullptr) {
      SetAccessibleName(control, Wide(korvane::ui::AccessibleName(*place)).c_str());
    }
  }
}

TfmMain::~TfmMain() {
  if (taskbar_ != nullptr) taskbar_->Release();
  if (Handle != nullptr) ::DestroyWindow(Handle);
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TfmMain::LayOut() {
  // The dialog font at 8 pt, at the window's pixels per inch.
  HFONT font =
      ::CreateFontW(Scale(korvane::ui::kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, Wide(korvane::ui::kWindowsFontName).c_str());
  const struct {
    HWND control;
    const Place& place;
  } controls[] = {
      {Label1, korvane::ui::kLabel1},
      {edInput, korvane::ui::kInput},
      {btnBrowseInput, korvane::ui::kBrowseInput},
      {Label2, korvane::ui::kLabel2},
      {edOut, korvane::ui::kOutput},
      {btnBrowseOut, korvane::ui::kBrowseOutput},
      {btnStart, korvane::ui::kStart},
      {btnStop, korvane::ui::kStop},
      {Label3, korvane::ui::kLabel3},
      {ProgressBar, korvane::ui::kProgressBar},
  };
  for (const auto& c : controls) {
    ::SendMessageW(c.control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::MoveWindow(c.control, Scale(c.place.left), Scale(c.place.top), Scale(c.place.width),
                 Scale(c.place.height), FALSE);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = font;
  // Labels size themselves to their text, as the designed ones do: the
  // dialog font may be wider than the designed boxes.
  auto fit = [&](HWND label, bool rightAligned) {
    const std::wstring text = WindowText(label);
    HDC dc = ::GetDC(label);
    HGDIOBJ previous = ::SelectObject(dc, font_);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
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
  ::InvalidateRect(Handle, nullptr, TRUE);
}

void TfmMain::Show(int how) {
  FormShow();
  ::ShowWindow(Handle, how);
  ::UpdateWindow(Handle);
  ::SetFocus(edInput);
}

int TfmMain::Run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
  return static_cast<int>(msg.wParam);
}

void TfmMain::Dispatch(MSG& msg) {
  if (LabelAccessKey(msg)) return;
  if (::IsDialogMessageW(Handle, &msg)) return;  // Tab, Enter, Escape, the buttons' keys
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

bool TfmMain::LabelAccessKey(const MSG& msg) {
  // The dialog manager does not take a label's key to the field after it
  // in every system's version; done here, it is the same everywhere.
  if (msg.message != WM_SYSCHAR || Handle == nullptr) return false;
  if (msg.hwnd != Handle && !::IsChild(Handle, msg.hwnd)) return false;
  const struct {
    const Place& label;
    HWND field;
  } labels[] = {{korvane::ui::kLabel1, edInput}, {korvane::ui::kLabel2, edOut}};
  const auto pressed = ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(msg.wParam)));
  for (const auto& [label, field] : labels) {
    const std::wstring keyed = Wide(label.keyed);
    const auto amp = keyed.find(L'&');
    if (amp == std::wstring::npos || amp + 1 >= keyed.size()) continue;
    const auto key = ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(keyed[amp + 1])));
    if (key != pressed || !::IsWindowEnabled(field)) continue;
    ::SetFocus(field);
    ::SendMessageW(field, EM_SETSEL, 0, -1);  // as the dialog manager selects a field it enters
    return true;
  }
  return false;
}

std::string TfmMain::InputText() const {
  return Utf8(WindowText(edInput));
}

std::string TfmMain::OutputText() const {
  return Utf8(WindowText(edOut));
}

void TfmMain::edChange() {
  session_.FieldsChanged();
}

void TfmMain::btnStopClick() {
  session_.Stop();
}

void TfmMain::btnStartClick() {
  if (!::IsWindowEnabled(btnStart)) return;
  for (HWND field : {edInput, edOut}) {
    const std::wstring text = WindowText(field);
    const std::wstring bare = WithoutQuotes(text);
    if (bare != text) ::SetWindowTextW(field, bare.c_str());
  }
  session_.Start();
}

HWND TfmMain::ControlOf(korvane::ui::Control control) const {
  using korvane::ui::Control;
  switch (control) {
    case Control::Start:
      return btnStart;
    case Control::Stop:
      return btnStop;
    case Control::Input:
      return edInput;
    case Control::Output:
      return edOut;
    case Control::BrowseInput:
      return btnBrowseInput;
    case Control::BrowseOutput:
      return btnBrowseOut;
  }
  return nullptr;
}

void TfmMain::Enable(korvane::ui::Control control, bool enabled) {
  ::EnableWindow(ControlOf(control), enabled ? TRUE : FALSE);
}

void TfmMain::Focus(korvane::ui::Control control) {
  // A disabled control keeps no focus: without this the keys of a run would
  // reach no control at all.
  ::SetFocus(ControlOf(control));
}

void TfmMain::ShowStopping(bool stopping) {
  const std::string text = stopping ? korvane::ui::Tr(korvane::ui::kStoppingText)
                                    : korvane::ui::ShownText(korvane::ui::kStop);
  ::SetWindowTextW(btnStop, Wide(text).c_str());
  TaskbarProgress(stopping ? TBPF_PAUSED : TBPF_NOPROGRESS);
}

void TfmMain::SetOutputText(const std::string& text) {
  ::SetWindowTextW(edOut, Wide(text).c_str());
}

void TfmMain::SetBarMaximum(int maximum) {
  ::SendMessageW(ProgressBar, PBM_SETRANGE32, 0, maximum);
  barMaximum_ = maximum;
}

void TfmMain::SetBarPosition(int position) {
  ::SendMessageW(ProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  barPosition_ = position;
  TaskbarProgress(session_.Stopping() ? TBPF_PAUSED : TBPF_NORMAL);
}

void TfmMain::TaskbarProgress(int state) {
  if (taskbar_ == nullptr) {
    // Made at first use: a system without a taskbar list simply has no such progress.
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar_))) ||
        FAILED(taskbar_->HrInit())) {
      if (taskbar_ != nullptr) taskbar_->Release();
      taskbar_ = nullptr;
      return;
    }
  }
  taskbar_->SetProgressState(Handle, static_cast<TBPFLAG>(state));
  if (state != TBPF_NOPROGRESS && barMaximum_ > 0) {
    taskbar_->SetProgressValue(Handle, static_cast<ULONGLONG>(std::max(barPosition_, 0)),
                               static_cast<ULONGLONG>(barMaximum_));
  }
}

void TfmMain::ShowMessage(const korvane::ui::OutcomeMessage& outcome) {
  TaskbarProgress(TBPF_NOPROGRESS);  // the run is over
  // Long lines are cut to fit the screen: the system's boxes do not scroll.
  const korvane::ui::OutcomeMessage message = korvane::ui::FittedToScreen(outcome, false);
  const std::wstring text = Wide(message.Text());
  const std::wstring details = Wide(message.DetailText());
  const std::wstring title = Wide(message.title);
  const std::wstring folder = Wide(message.folder);
  const std::wstring openText = Wide(korvane::ui::Tr(korvane::ui::kOpenFolderText));
  // TRANSLATORS: The link of the message after a run that hides the names of the scripts not
  // written; the system's own words.
  const std::wstring hideDetails = Wide(korvane::ui::Tr("Hide details"));
  // TRANSLATORS: The link of the message after a run that shows the names of the scripts not
  // written; the system's own words.
  const std::wstring showDetails = Wide(korvane::ui::Tr("Show details"));
  int pressed = IDOK;
  if (const TaskDialogCall taskDialog = TaskDialogOfSystem()) {
    const TASKDIALOG_BUTTON open{kOpenFolderId, openText.c_str()};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = Handle;
    config.hInstance = instance_;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TaskIcon(message.icon);
    config.pszContent = text.c_str();
    if (!folder.empty()) {
      config.cButtons = 1;
      config.pButtons = &open;
    }
    config.nDefaultButton = IDOK;
    // Centred on the window by hand: not every system's dialog places itself so.
    config.pfCallback = [](HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
      if (notification == TDN_CREATED || notification == TDN_EXPANDO_BUTTON_CLICKED) {
        centreOver = reinterpret_cast<HWND>(data);
        CentreBox(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(box), 0);
      }
      return S_OK;
    };
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(Handle);
    if (!details.empty()) {
      config.pszExpandedInformation = details.c_str();
      config.pszExpandedControlText = hideDetails.c_str();
      config.pszCollapsedControlText = showDetails.c_str();
    }
    if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr))) {
      if (pressed == kOpenFolderId) {
        if (const DWORD error = OpenInFileManager(Handle, folder); error != 0) {
          CannotOpenFolder(folder, error);
        }
      }
      return;
    }
  }
  // The plain box: the details below the message, and no button to open the folder.
  ShowBox(Handle, details.empty() ? text : text + L"\n\n" + details, title, IconFlag(message.icon));
}

korvane::ui::CloseChoice TfmMain::AskCloseDuringRun() {
  using korvane::ui::CloseChoice;
  const std::wstring question = Wide(korvane::ui::Tr(korvane::ui::kCloseQuestion));
  const std::wstring caption = WindowText(Handle);
  const std::wstring stopText = Wide(korvane::ui::Tr(korvane::ui::kStopAndCloseText));
  const std::wstring keepText = Wide(korvane::ui::Tr(korvane::ui::kKeepRunningText));
  if (const TaskDialogCall taskDialog = TaskDialogOfSystem()) {
    const TASKDIALOG_BUTTON buttons[] = {{kStopAndCloseId, stopText.c_str()},
                                         {kKeepRunningId, keepText.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = Handle;
    config.hInstance = instance_;
    // Escape and the box's own close keep the run going, as a close did before.
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = caption.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = question.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = kStopAndCloseId;
    config.pfCallback = [](HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
      if (notification == TDN_CREATED) {
        centreOver = reinterpret_cast<HWND>(data);
        CentreBox(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(box), 0);
      }
      return S_OK;
    };
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(Handle);
    int pressed = kKeepRunningId;
    if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr))) {
      return pressed == kStopAndCloseId ? CloseChoice::StopAndClose : CloseChoice::KeepRunning;
    }
  }
  // The plain box has no buttons of its own words: Yes stops and closes.
  centreOver = Handle;
  centring = ::SetWindowsHookExW(WH_CBT, CentreBox, nullptr, ::GetCurrentThreadId());
  const int pressed = ::MessageBoxW(Handle, question.c_str(), caption.c_str(),
                                    MB_YESNO | MB_APPLMODAL | MB_ICONWARNING);
  if (centring != nullptr) ::UnhookWindowsHookEx(centring);
  centring = nullptr;
  centreOver = nullptr;
  return pressed == IDYES ? CloseChoice::StopAndClose : CloseChoice::KeepRunning;
}

void TfmMain::CannotOpenFolder(const std::wstring& folder, unsigned long error) {
  // The system's reason in the user's language, one line without its full stop.
  const std::string reason =
      korvane::ui::ReasonText(std::error_code(static_cast<int>(error), std::system_category()));
  // The path on a line of its own: Ctrl+C copies the box's text, as in every
  // message of the system. Only a path longer than the system's usual limit
  // is cut, to keep the box on the screen.
  const std::wstring text =
      Wide(korvane::ui::Fill(korvane::ui::Tr(korvane::ui::kOpenFolderFailed), {reason})) + L"\n\n" +
      Wide(korvane::ui::ElideMiddle(Utf8(folder), MAX_PATH));
  ShowBox(Handle, text, Wide(korvane::ui::Tr(korvane::ui::kOpenFolderText)), MB_ICONWARNING);
}

void TfmMain::EndProgram() {
  ::DestroyWindow(Handle);
}

void TfmMain::DispatchPending() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      session_.EndRequested();  // the program ends once the run is over
      continue;
    }
    Dispatch(msg);
  }
}

void TfmMain::FormShow() {
  const korvane::ui::SettingsPlace place = korvane::winui::SettingsPlaceFor(ProgramPath());
  readFile_ = Wide(place.read);
  IniFile = Wide(place.write);
  // Read whole: the service cuts a value at its buffer's end, so the buffer
  // grows until the value ends before it does.
  const auto read = [&](const char* key, const char* fallback) {
    std::vector<wchar_t> value(2048);
    for (;;) {
      const DWORD n = ::GetPrivateProfileStringW(
          Wide(korvane::ui::kSettingsSection).c_str(), Wide(key).c_str(), Wide(fallback).c_str(),
          value.data(), static_cast<DWORD>(value.size()), readFile_.c_str());
      if (n + 1 < value.size()) return std::wstring(value.data(), n);
      value.resize(value.size() * 2);
    }
  };
  ::SetWindowTextW(edInput, read(korvane::ui::kInputKey, "").c_str());
  ::SetWindowTextW(edOut, read(korvane::ui::kOutputKey, korvane::ui::kOutputDefault).c_str());
  // Given on the command line: a folder is the output, as a dropped one is.
  if (!startPath_.empty()) {
    const DWORD attributes = ::GetFileAttributesW(startPath_.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ::SetWindowTextW(folder ? edOut : edInput, startPath_.c_str());
  }
  edChange();
}

bool TfmMain::FormClose() {
  const std::wstring input = WindowText(edInput);
  const std::wstring out = WindowText(edOut);
  const std::wstring section = Wide(korvane::ui::kSettingsSection);
  const bool ok =
      korvane::winui::PrepareSettingsFile(IniFile) &&
      ::WritePrivateProfileStringW(section.c_str(), Wide(korvane::ui::kInputKey).c_str(),
                                   input.c_str(), IniFile.c_str()) &&
      ::WritePrivateProfileStringW(section.c_str(), Wide(korvane::ui::kOutputKey).c_str(),
                                   out.c_str(), IniFile.c_str());
  if (!ok) return LeaveUnsaved();
  readFile_ = IniFile;
  return true;
}

bool TfmMain::LeaveUnsaved() {
  const std::wstring text =
      Wide(korvane::ui::ElideMiddle(korvane::ui::SettingsErrorText(Utf8(IniFile))));
  const std::wstring title = ApplicationTitle();
  const std::wstring leave = Wide(korvane::ui::Tr(korvane::ui::kCloseWithoutSavingText));
  const std::wstring stay = Wide(korvane::ui::Tr(korvane::ui::kCancelText));
  if (const TaskDialogCall taskDialog = TaskDialogOfSystem()) {
    const TASKDIALOG_BUTTON buttons[] = {{kCloseWithoutSavingId, leave.c_str()},
                                         {IDCANCEL, stay.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = Handle;
    config.hInstance = instance_;
    // Escape and the box's own close button stay, as Cancel does.
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = kCloseWithoutSavingId;  // Enter leaves
    int pressed = IDCANCEL;
    if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr))) {
      return pressed == kCloseWithoutSavingId;
    }
  }
  // The plain box has no buttons of its own words: OK closes, Cancel stays.
  centreOver = Handle;
  centring = ::SetWindowsHookExW(WH_CBT, CentreBox, nullptr, ::GetCurrentThreadId());
  const int pressed =
      ::MessageBoxW(Handle, text.c_str(), title.c_str(), MB_OKCANCEL | MB_APPLMODAL | MB_ICONERROR);
  if (centring != nullptr) ::UnhookWindowsHookEx(centring);
  centring = nullptr;
  centreOver = nullptr;
  return pressed == IDOK;
}

bool TfmMain::BrowseFolder(const std::wstring& title, const std::wstring& start,
                           const std::wstring& name, std::wstring& path) {
  IFileDialog* dialog = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFileDialog, reinterpret_cast<void**>(&dialog)))) {
    // A path box and a New Folder button, starting where the field points.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(title.c_str());
    IShellItem* folder = nullptr;
    if (!start.empty() &&
        SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
    if (!name.empty()) dialog->SetFileName(name.c_str());
    bool chosen = false;
    const HRESULT shown = dialog->Show(Handle);
    IShellItem* result = nullptr;
    if (SUCCEEDED(shown) && SUCCEEDED(dialog->GetResult(&result))) {
      PWSTR picked = nullptr;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &picked))) {
        path = picked;
        ::CoTaskMemFree(picked);
      } else {
        path.clear();  // a folder without a file-system path
      }
      result->Release();
      chosen = true;
    }
    dialog->Release();
    if (SUCCEEDED(shown) || shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return chosen;
  }
  std::vector<wchar_t> folder(1024, L'\0');
  std::vector<wchar_t> displayName(1024, L'\0');
  BROWSEINFOW info;
  ::ZeroMemory(&info, sizeof info);
  info.hwndOwner = Handle;
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName.data();
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;  // the old-style browser
  PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
  if (list == nullptr) return false;
  ::SHGetPathFromIDListW(list, folder.data());
  ::CoTaskMemFree(list);
  path = folder.data();
  return true;
}

void TfmMain::btnBrowseInputClick() {
  // Starts in the input field's folder, on the file it names.
  const std::wstring current = WithoutQuotes(WindowText(edInput));
  const std::wstring folder = FolderOf(current);
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring name = current.substr(folder.size());
  std::copy_n(name.begin(), std::min(name.size(), file.size() - 1), file.begin());
  const std::wstring initial = Absolute(folder);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle;
  // The filter's name, a zero, its pattern, and the zero that ends the list.
  const std::wstring filter =
      Wide(korvane::ui::Tr(korvane::ui::kAllFilesText)) + std::wstring(L"\0*.*\0", 5);
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!::GetOpenFileNameW(&dialog)) return;
  // A relative output folder lies beside it: the run resolves it so.
  ::SetWindowTextW(edInput, file.data());
}

void TfmMain::btnBrowseOutClick() {
  // Opens at the folder the run would write to, or as near to it as there is.
  const korvane::ui::PickerStart start = korvane::ui::OutputPickerStart(
      Utf8(WithoutQuotes(WindowText(edOut))), Utf8(WithoutQuotes(WindowText(edInput))));
  std::wstring path;
  if (BrowseFolder(Wide(korvane::ui::Tr(korvane::ui::kBrowseOutputTitle)), Wide(start.folder),
                   Wide(start.name), path)) {
    ::SetWindowTextW(edOut, path.c_str());
  }
}

void TfmMain::FilesDropped(HDROP drop) {
  // Nothing changes during a run: the fields are the run's paths.
  const UINT count = session_.Active() ? 0 : ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::string> files;
  for (UINT k = 0; k < count; ++k) {
    const UINT length = ::DragQueryFileW(drop, k, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(::DragQueryFileW(drop, k, path.data(), length + 1));
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The input field shows the first file, which a run of several starts with.
    if (folder || files.empty()) ::SetWindowTextW(folder ? edOut : edInput, path.c_str());
    if (!folder) files.push_back(Utf8(path));
  }
  ::DragFinish(drop);
  // Several files run one after another, as korvane-cli runs several inputs.
  if (files.size() > 1 && ::IsWindowEnabled(btnStart)) session_.StartEach(files);
}

LRESULT CALLBACK TfmMain::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TfmMain*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->Handle = window;
  }
  auto* self = reinterpret_cast<TfmMain*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, w, l);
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
        // Escape, as the dialog manager reports it, stops a run as Stop does.
        if ((id == kStopId || id == IDCANCEL) && ::IsWindowEnabled(btnStop)) btnStopClick();
        if (id == kBrowseInputId && !session_.Active()) btnBrowseInputClick();
        if (id == kBrowseOutId && !session_.Active()) btnBrowseOutClick();
      }
      return 0;
    }
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(w));
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(w);
      const RECT* suggested = reinterpret_cast<const RECT*>(l);
      const RECT frame =
          FrameFor(Scale(korvane::ui::kClientWidth), Scale(korvane::ui::kClientHeight), dpi_);
      ::SetWindowPos(Handle, nullptr, suggested->left, suggested->top, frame.right - frame.left,
                     frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut();
      return 0;
    }
    case WM_CLOSE: {
      // Under a box or a picker (the window disabled) a close is not taken,
      // as its title bar cannot be pressed there: a posted one would ask
      // again, or ask about a run whose message is already up.
      if (!::IsWindowEnabled(Handle)) return 0;
      // During a run the user says whether it stops; the window stays until
      // the run has ended. A run already stopping is not asked about again.
      auto choice = korvane::ui::CloseChoice::KeepRunning;
      if (session_.Active() && !session_.Stopping()) choice = AskCloseDuringRun();
      if (FormClose() && session_.CloseRequested(choice)) ::DestroyWindow(Handle);
      return 0;
    }
    case WM_ENDSESSION:
      // Logging off or shutting down ends the program at once, settings unsaved.
      if (w != 0) ::ExitProcess(0);
      return 0;
    case WM_DESTROY:
      Handle = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(Handle, message, w, l);
  }
}
