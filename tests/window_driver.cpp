// SPDX-License-Identifier: MIT
// Drives the native window from another process, as a user would: starts the
// program (a copy of it, in a fresh folder), types both paths, presses Start,
// reads the outcome message, presses OK, closes the window and checks the
// files and the settings the program left.
//   window_driver PATH-TO-korvane.exe [CASE...]   (every case, or the ones named)
// A drive letter mapped to an empty folder may be named in KORVANE_TEST_DRIVE
// (such as "K:"); the drive-root case runs only then.
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "control_ids.h"
#include "generator.h"
#include "mo_catalogue.h"
#include "sparse_file.h"
#include "temp_dir.h"
#include "texts.h"
#include "version.h"
#include "wide_text.h"
#include "window_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane::winui;
using korvane::testing::Text;

int failures = 0;
constexpr int kSkipped = 77;  // what CTest is told a skip looks like

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

template <typename T>
void CheckEq(const T& actual, const T& expected, const std::string& what) {
  Check(actual == expected, what);
}

void CheckText(const std::wstring& actual, const std::wstring& expected, const std::string& what) {
  Check(actual == expected, what);
  if (actual != expected) {
    std::printf("  seen:     [%s]\n  expected: [%s]\n", Utf8(actual).c_str(),
                Utf8(expected).c_str());
  }
}

// Waits up to 60 s (a first start under Wine can be slow) for find to return something.
template <typename T>
T WaitFor(const std::function<T()>& find) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (T found = find()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return T{};
}

std::wstring TextOf(HWND window) {
  std::vector<wchar_t> text(4096, L'\0');
  ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  return text.data();
}

void SetText(HWND window, const std::wstring& text) {
  ::SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Types text into a field as the keyboard does: one character message per
// UTF-16 unit, through the program's message loop.
void Type(HWND field, const std::wstring& text) {
  SetText(field, L"");
  for (const wchar_t c : text) ::PostMessageW(field, WM_CHAR, c, 1);
  WaitFor<bool>([&] { return TextOf(field).size() >= text.size(); });
}

std::string ReadAllText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::byte> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(raw.size());
  if (!raw.empty()) std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

void WriteAll(const fs::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Every file under root, by path relative to it with "/" between folders.
std::map<std::wstring, std::vector<std::byte>> Tree(const fs::path& root) {
  std::map<std::wstring, std::vector<std::byte>> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) {
      std::wstring name = fs::relative(it->path(), root).wstring();
      for (auto& c : name) c = c == L'\\' ? L'/' : c;
      tree[name] = ReadAll(it->path());
    }
  }
  return tree;
}

// A settings file as text: UTF-16 after its mark, else the bytes as they are.
std::wstring SettingsText(const fs::path& path) {
  const auto bytes = ReadAll(path);
  if (bytes.size() >= 2 && bytes[0] == std::byte{0xFF} && bytes[1] == std::byte{0xFE}) {
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    return text;
  }
  return Wide(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

namespace korvane::testing {

// The window's pixels per inch as its program sees them.
int DpiOfWindow(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  const auto getDpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32"), "GetDpiForWindow")));
  if (getDpi != nullptr) {
    if (const UINT dpi = getDpi(window); dpi != 0) return static_cast<int>(dpi);
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// The program file carries the application icon: the first icon group, with
// the sizes the shell asks for.
bool HasOwnIcon(const std::filesystem::path& program) {
  HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return false;
  HRSRC group = ::FindResourceW(image, MAKEINTRESOURCEW(kIconId), MAKEINTRESOURCEW(14));
  int sizes = 0;
  if (group != nullptr) {
    for (const int size : {16, 32, 48, 256}) {
      auto* icon = static_cast<HICON>(
          ::LoadImageW(image, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, size, size, 0));
      if (icon == nullptr) continue;
      ICONINFO info{};
      BITMAP bitmap{};
      if (::GetIconInfo(icon, &info) && ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) &&
          bitmap.bmWidth == size) {
        ++sizes;
      }
      if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
      if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
      ::DestroyIcon(icon);
    }
  }
  ::FreeLibrary(image);
  return sizes == 4;
}

// A string of the program file's version information, in its one language.
std::wstring VersionString(const std::filesystem::path& program, const wchar_t* name) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::vector<std::byte> block(size);
  if (size == 0 || !::GetFileVersionInfoW(program.c_str(), 0, size, block.data())) return {};
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

}  // namespace korvane::testing

namespace {

struct Search {
  DWORD process;
  const wchar_t* className;
  HWND found;
};

// A visible top-level window of the given class that belongs to process.
HWND TopWindow(DWORD process, const wchar_t* className) {
  Search s{process, className, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (owner == search->process && std::wcscmp(name, search->className) == 0 &&
            ::IsWindowVisible(window)) {
          search->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

struct Box {
  std::wstring caption, text;
  std::vector<std::wstring> buttons;
};

// The children of a window, as class and text.
std::vector<std::pair<std::wstring, std::wstring>> Children(HWND parent) {
  std::vector<std::pair<std::wstring, std::wstring>> found;
  ::EnumChildWindows(
      parent,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        reinterpret_cast<std::vector<std::pair<std::wstring, std::wstring>>*>(param)->push_back(
            {name, TextOf(child)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The text of a message box, task dialog or plain: its texts, one after the
// other; and the texts of its buttons.
std::wstring BoxText(HWND box) {
  std::wstring text;
  for (const auto& [kind, shown] : Children(box)) {
    if (_wcsicmp(kind.c_str(), L"Static") == 0 && !shown.empty()) {
      text += (text.empty() ? L"" : L"\n") + shown;
    }
  }
  return text;
}

std::vector<std::wstring> Buttons(HWND box) {
  std::vector<std::wstring> texts;
  for (const auto& [kind, shown] : Children(box)) {
    if (_wcsicmp(kind.c_str(), L"Button") == 0) texts.push_back(shown);
  }
  return texts;
}

// Keys as the keyboard sends them: into the system's input, to the focused
// control of the foreground window. modifier, when given, is held around key.
void Press(WORD key, WORD modifier = 0) {
  std::vector<INPUT> keys;
  auto add = [&](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    keys.push_back(in);
  };
  if (modifier != 0) add(modifier, false);
  add(key, false);
  add(key, true);
  if (modifier != 0) add(modifier, true);
  ::SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The control of window's program that has the keyboard focus.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

bool MadeForeground(HWND window) {
  return WaitFor<bool>([&] {
    ::SetForegroundWindow(window);
    return ::GetForegroundWindow() == window;
  });
}

enum class During { Nothing, Stop, CloseThenStop, Escape };

// The button of a box with the given text, by its text.
HWND ButtonOf(HWND box, const std::wstring& text) {
  std::pair<const std::wstring*, HWND> search{&text, nullptr};
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<std::pair<const std::wstring*, HWND>*>(param);
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        if (_wcsicmp(name, L"Button") != 0 || TextOf(child) != *s->first) return TRUE;
        s->second = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

// A close as the title bar's close button asks for it.
void CloseFromTitleBar(HWND window) {
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Waits for the question a close during a run asks, checks it and presses answer.
bool AnswerCloseQuestion(DWORD process, const std::wstring& answer) {
  HWND box = WaitFor<HWND>([&] { return TopWindow(process, L"#32770"); });
  if (box == nullptr) {
    Check(false, "closing during a run asks what to do");
    return false;
  }
  CheckText(BoxText(box), L"Stop the run and close?", "the question of a close during a run");
  std::vector<std::wstring> buttons = Buttons(box);
  std::sort(buttons.begin(), buttons.end());
  Check(buttons == std::vector<std::wstring>{L"Keep running", L"Stop and close"},
        "its answers: Stop and close, Keep running");
  HWND button = ButtonOf(box, answer);
  if (button != nullptr) ::PostMessageW(button, BM_CLICK, 0, 0);
  WaitFor<bool>([&] { return !::IsWindow(box); });
  return button != nullptr;
}

// Presses Start (and, as soon as the run is on, closes the window, presses
// Stop or Escape when asked), waits for the outcome message, reads it and presses OK.
Box RunOnce(DWORD process, HWND window, During during = During::Nothing, int press = IDOK) {
  HWND start = ::GetDlgItem(window, kStartId);
  HWND stop = ::GetDlgItem(window, kStopId);
  // Posted: the click runs to the end of the message box before it returns.
  ::PostMessageW(start, BM_CLICK, 0, 0);
  if (during != During::Nothing) {
    Check(WaitFor<bool>([&] { return ::IsWindowEnabled(stop) != FALSE; }), "Stop can be pressed");
  }
  if (during == During::CloseThenStop) {
    CloseFromTitleBar(window);
    AnswerCloseQuestion(process, L"Keep running");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Check(::IsWindowVisible(window) && ::IsWindowEnabled(stop),
          "closing during a run leaves the window up and the run going");
  }
  if (during == During::Escape) {
    // The key as it arrives, to whichever control has the focus.
    ::PostMessageW(::GetDlgItem(window, kProgressId), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ::PostMessageW(::GetDlgItem(window, kProgressId), WM_KEYUP, VK_ESCAPE, 0xC0010001);
  } else if (during != During::Nothing) {
    ::PostMessageW(stop, BM_CLICK, 0, 0);
  }

  HWND box = WaitFor<HWND>([&] { return TopWindow(process, L"#32770"); });
  Box seen;
  if (box == nullptr) {
    Check(false, "an outcome message appears");
    return seen;
  }
  seen.caption = TextOf(box);
  seen.text = BoxText(box);
  seen.buttons = Buttons(box);
  // Over the window, and modal to it.
  RECT own{}, over{};
  ::GetWindowRect(box, &own);
  ::GetWindowRect(window, &over);
  const auto centre = [](const RECT& r) {
    return std::make_pair((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  const auto [bx, by] = centre(own);
  const auto [wx, wy] = centre(over);
  Check(std::abs(bx - wx) <= 2 && std::abs(by - wy) <= 2, "the message is centred on the window");
  if (std::abs(bx - wx) > 2 || std::abs(by - wy) > 2) {
    std::printf("  message at %ld,%ld-%ld,%ld, window at %ld,%ld-%ld,%ld\n", own.left, own.top,
                own.right, own.bottom, over.left, over.top, over.right, over.bottom);
  }
  Check(!::IsWindowEnabled(window), "the window takes no input under the message");
  // While the message is up the controls keep their state of the run.
  Check(!::IsWindowEnabled(::GetDlgItem(window, kInputId)), "fields stay disabled under the box");
  Check(!::IsWindowEnabled(start), "Start stays disabled under the box");
  ::PostMessageW(::GetDlgItem(box, press), BM_CLICK, 0, 0);
  // The handler re-enables the controls one after the other once the box is gone.
  const auto idle = [&] {
    return ::IsWindowEnabled(start) && ::IsWindowEnabled(::GetDlgItem(window, kInputId)) &&
           ::IsWindowEnabled(::GetDlgItem(window, kBrowseOutId)) &&
           !::IsWindowEnabled(::GetDlgItem(window, kStopId));
  };
  // A window closed during its run goes away instead.
  if (during != During::CloseThenStop) {
    Check(WaitFor<bool>(idle), "after the message the window is idle again");
  }
  return seen;
}

struct Started {
  PROCESS_INFORMATION child{};
  HWND window = nullptr;
};

// Starts the program in folder, with the given environment block (or this
// process's) and the argument, when not empty.
Started Start(const fs::path& program, const fs::path& folder, const std::wstring& argument = {},
              const wchar_t* environment = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Started s;
  std::wstring command = L"\"" + program.wstring() + L"\"";
  if (!argument.empty()) command += L" \"" + argument + L"\"";
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0,
                        const_cast<wchar_t*>(environment), folder.c_str(), &startup, &s.child)) {
    std::printf("FAILED: cannot start %s (error %lu)\n", Utf8(program.wstring()).c_str(),
                ::GetLastError());
    return s;
  }
  s.window = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, kWindowClass); });
  Check(s.window != nullptr, "the window appears");
  if (s.window == nullptr) ::TerminateProcess(s.child.hProcess, 1);
  return s;
}

void WaitForTheEnd(Started& s, const std::string& what) {
  const DWORD waited = ::WaitForSingleObject(s.child.hProcess, 20000);
  Check(waited == WAIT_OBJECT_0, what);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(s.child.hProcess, 1);
  DWORD status = 1;
  ::GetExitCodeProcess(s.child.hProcess, &status);
  CheckEq(status, DWORD{0}, "exit status");
  ::CloseHandle(s.child.hThread);
  ::CloseHandle(s.child.hProcess);
}

// Closes an idle window and waits for its program to end.
void Close(Started& s, const std::string& what) {
  ::PostMessageW(s.window, WM_CLOSE, 0, 0);
  WaitForTheEnd(s, what);
}

std::vector<std::byte> SmallContainer() {
  std::vector<std::byte> container;
  korvane::gen::ContainerWriter w(container);
  w.Bytes(std::string_view("header"));
  w.Entry("maps\\a.gsc", Text("alpha"));
  w.Entry("b.gsc", Text("bee"));
  w.Entry("maps/mp/c.gsc", std::vector<std::byte>(70000, std::byte{'c'}));
  w.Bytes(std::string_view("tail"));
  return container;
}

// A copy of the program in a folder of its own, so that its settings beside
// it are the test's.
fs::path CopyOfProgram(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / L"korvane.exe";
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// The run, the stop, the close during a run and the saved settings, with paths
// in Latin, Cyrillic and CJK typed through the keyboard's messages.
void RunsAndSettings(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path ini = base / L"program" / L"korvane.ini";
  const fs::path dir = base / L"Données Данные 資料";
  fs::create_directories(dir);
  const auto container = SmallContainer();
  const fs::path input = dir / L"contenu é Данные 資料.bin";
  WriteAll(input, container);
  // A huge sparse container, for a run that is still scanning zeros when the
  // window is closed.
  const fs::path big = dir / L"big.bin";
  WriteAll(big, container);
  if (auto why = korvane::testing::MakeSparse(big, korvane::testing::kLongRunSize)) {
    std::printf("skipped: %s\n", why->c_str());
    std::exit(kSkipped);
  }

  Started session = Start(program, dir);
  if (session.window == nullptr) std::exit(1);
  HWND window = session.window;
  const DWORD process = session.child.dwProcessId;
  CheckText(TextOf(window), Wide(korvane::ui::kCaption), "caption");
  // Laid out at the window's pixels per inch: the designed 96-dpi area, scaled.
  const int dpi = korvane::testing::DpiOfWindow(window);
  RECT client{};
  ::GetClientRect(window, &client);
  CheckEq(std::make_pair(client.right, client.bottom),
          std::make_pair(static_cast<LONG>(::MulDiv(298, dpi, 96)),
                         static_cast<LONG>(::MulDiv(183, dpi, 96))),
          "client area at " + std::to_string(dpi) + " dpi");
  Check(korvane::testing::HasOwnIcon(program),
        "the program carries its icon at 16, 32, 48 and 256 pixels");
  const fs::path cli =
      fs::path(original).parent_path() / L".." / L".." / L"app" / L"korvane-cli.exe";
  Check(korvane::testing::HasOwnIcon(cli), "korvane-cli.exe carries it too");
  for (const fs::path& file : {program, cli}) {
    CheckText(korvane::testing::VersionString(file, L"LegalCopyright"),
              L"Copyright (c) 2026 Korvane maintainers. MIT licence.",
              "the version information names the copyright");
  }
  HWND edInput = ::GetDlgItem(window, kInputId);
  HWND edOut = ::GetDlgItem(window, kOutId);
  HWND start = ::GetDlgItem(window, kStartId);
  CheckText(TextOf(edInput), L"", "first start: empty input field");
  CheckText(TextOf(edOut), L"out", "first start: output field shows out");
  Check(!::IsWindowEnabled(start), "first start: Start disabled");

  Type(edInput, input.wstring());
  CheckText(TextOf(edInput), input.wstring(), "typed Latin, Cyrillic and CJK arrive intact");
  Check(::IsWindowEnabled(start) != FALSE, "typing the input enables Start");
  const std::wstring out = L"résultat вывод 出力\\";
  Type(edOut, out);
  Box done = RunOnce(process, window);
  CheckText(done.caption, L"Done", "completed: caption");
  // A relative output folder lies beside the input, which is where this test put it.
  const std::wstring writtenTo = L"Written to " + (dir / L"résultat вывод 出力").wstring();
  CheckText(done.text, L"Found 3 script(s)\n" + writtenTo, "completed: text");
  CheckText(TextOf(edOut), L"résultat вывод 出力", "the run trimmed the output field");
  const auto size = static_cast<LRESULT>(container.size());
  CheckEq(::SendMessageW(::GetDlgItem(window, kProgressId), PBM_GETPOS, 0, 0), size,
          "the bar ends at the input's size");
  const auto tree = Tree(dir / L"résultat вывод 出力");
  CheckEq(tree.size(), std::size_t{3}, "three files written under the typed folder");
  Check(tree.count(L"maps/a.gsc") == 1 && tree.at(L"maps/a.gsc") == Text("alpha"), "maps/a.gsc");
  Check(tree.count(L"maps/mp/c.gsc") == 1 && tree.at(L"maps/mp/c.gsc").size() == 70000,
        "maps/mp/c.gsc");

  const std::wstring missing = (dir / L"manquant.bin").wstring();
  SetText(edInput, missing);
  Box error = RunOnce(process, window);
  CheckText(error.caption, L"Error", "failed: caption");
  CheckText(error.text.substr(0, error.text.find(L'\n')), L"Can't open file: " + missing,
            "failed: text names the path in every script");

  // Escape stops a run as Stop does.
  SetText(edInput, big.wstring());
  Box escaped = RunOnce(process, window, During::Escape);
  CheckText(escaped.text.substr(0, escaped.text.find(L'\n')), L"Interrupted by User",
            "Escape stops the run");

  // The huge container: the run is still scanning zeros when the window is
  // closed and Stop is pressed; the program ends after the message.
  Box stopped = RunOnce(process, window, During::CloseThenStop);
  CheckText(stopped.caption, L"Warning", "interrupted: caption");
  CheckText(stopped.text, L"Interrupted by User\nFound 3 script(s)\n" + writtenTo,
            "interrupted: text");
  WaitForTheEnd(session, "the program ends after the message of the run it was closed in");

  const std::wstring expected =
      L"[MAIN]\r\nInputFile=" + big.wstring() + L"\r\nOutDir=résultat вывод 出力\r\n";
  CheckText(SettingsText(ini), expected, "settings file holds exactly the two paths");

  // The next start shows what was saved; closing it while idle ends it at once.
  Started next = Start(program, dir);
  if (next.window == nullptr) std::exit(1);
  CheckText(TextOf(::GetDlgItem(next.window, kInputId)), big.wstring(),
            "next start: input from the settings");
  CheckText(TextOf(::GetDlgItem(next.window, kOutId)), L"résultat вывод 出力",
            "next start: output from the settings");
  Check(::IsWindowEnabled(::GetDlgItem(next.window, kStartId)) != FALSE,
        "next start: Start enabled");
  Close(next, "closing the idle window ends the program");
  CheckText(SettingsText(ini), expected, "the settings file is unchanged by a second save");
  fs::remove(big);
}

// A file on the command line fills the input field; paths pasted in double
// quotes, as Explorer copies them, are taken without them.
void ArgumentAndQuotes(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path dir = base / L"quoted";
  fs::create_directories(dir);
  const fs::path input = dir / L"ввод.bin";
  WriteAll(input, SmallContainer());
  // Given relative to the folder it starts in: kept absolute.
  Started s = Start(program, dir, L"ввод.bin");
  if (s.window == nullptr) return;
  HWND edInput = ::GetDlgItem(s.window, kInputId);
  HWND edOut = ::GetDlgItem(s.window, kOutId);
  CheckText(TextOf(edInput), input.wstring(), "a file argument fills the input field, absolute");
  SetText(edInput, L"\"" + input.wstring() + L"\"");
  SetText(edOut, L"\"" + (dir / L"out").wstring() + L"\"");
  const Box done = RunOnce(s.child.dwProcessId, s.window);
  CheckText(done.text.substr(0, done.text.find(L'\n')), L"Found 3 script(s)",
            "quoted paths are accepted");
  CheckText(TextOf(edOut), (dir / L"out").wstring(), "the quotes are taken off the field");
  CheckEq(Tree(dir / L"out").size(), std::size_t{3}, "written to the folder in quotes");
  Close(s, "closes");

  // A folder goes to the output field, as a dropped one does.
  Started folder = Start(program, base, L"quoted");
  if (folder.window == nullptr) return;
  CheckText(TextOf(::GetDlgItem(folder.window, kOutId)), dir.wstring(),
            "a folder argument fills the output field, absolute");
  CheckText(TextOf(::GetDlgItem(folder.window, kInputId)), input.wstring(),
            "the input field keeps the saved file");
  Close(folder, "closes");
}

// --version is answered in a box, as the program has no console; no window
// opens and nothing is saved.
void VersionInABox(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::wstring command = L"\"" + program.wstring() + L"\" --version";
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        base.c_str(), &startup, &child)) {
    Check(false, "korvane.exe --version starts");
    return;
  }
  HWND box = WaitFor<HWND>([&] { return TopWindow(child.dwProcessId, L"#32770"); });
  Check(box != nullptr, "--version shows a box");
  if (box != nullptr) {
    CheckText(BoxText(box), L"korvane " + Wide(korvane::kVersion), "the box says the version");
    Check(TopWindow(child.dwProcessId, kWindowClass) == nullptr, "and no window opens");
    Check(MadeForeground(box), "the box takes the keyboard");
    Press(VK_RETURN);
  }
  Check(::WaitForSingleObject(child.hProcess, 20000) == WAIT_OBJECT_0, "the program then ends");
  DWORD status = 1;
  ::GetExitCodeProcess(child.hProcess, &status);
  CheckEq(status, DWORD{0}, "--version: exit status");
  if (status == STILL_ACTIVE) ::TerminateProcess(child.hProcess, 1);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  Check(!fs::exists(base / L"program" / L"korvane.ini"), "--version saves nothing");
}

// Values longer than the profile service's 2,047-character reads come back whole.
void LongSettings(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const std::wstring input = L"C:\\" + std::wstring(3000, L'ж') + L".bin";
  const std::wstring out = L"D:\\" + std::wstring(2500, L'o');
  const std::wstring text = L"\xFEFF[MAIN]\r\nInputFile=" + input + L"\r\nOutDir=" + out + L"\r\n";
  std::ofstream(base / L"program" / L"korvane.ini", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()),
             static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  CheckEq(TextOf(::GetDlgItem(s.window, kInputId)).size(), input.size(),
          "a 3,000-character input path is read back whole");
  CheckText(TextOf(::GetDlgItem(s.window, kInputId)), input, "and as it was saved");
  CheckText(TextOf(::GetDlgItem(s.window, kOutId)), out, "so is a 2,500-character output path");
  Close(s, "closes");
  Check(SettingsText(base / L"program" / L"korvane.ini").find(L"InputFile=" + input + L"\r\n") !=
            std::wstring::npos,
        "and saved whole again");
}

// Where the settings cannot be saved at all, the box says so and lets the user
// leave (Enter); Escape keeps the window, and the next close tries again.
void SettingsThatCannotBeSaved(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"locked");
  fs::create_directories(base / L"locked" / L"korvane.ini");
  const fs::path appData = base / L"not-a-folder";
  WriteAll(appData, {});
  std::wstring environment;
  for (const wchar_t* e = ::GetEnvironmentStringsW(); *e != L'\0'; e += std::wcslen(e) + 1) {
    if (_wcsnicmp(e, L"APPDATA=", 8) != 0) environment += std::wstring(e) + L'\0';
  }
  environment += L"APPDATA=" + appData.wstring() + L'\0';
  environment += L'\0';
  Started s = Start(program, base, {}, environment.c_str());
  if (s.window == nullptr) return;
  const std::wstring expected =
      L"Unable to write to " + (appData / L"Korvane" / L"korvane.ini").wstring() + L".";
  const auto sortedButtons = [](HWND box) {
    auto buttons = Buttons(box);
    std::sort(buttons.begin(), buttons.end());
    return buttons;
  };
  for (const WORD key : {WORD{VK_ESCAPE}, WORD{VK_RETURN}}) {
    const bool leaving = key == VK_RETURN;
    CloseFromTitleBar(s.window);
    HWND box = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
    Check(box != nullptr, "closing shows the settings error");
    if (box == nullptr) break;
    CheckText(TextOf(box), L"korvane", "its caption is the application's title");
    CheckText(BoxText(box), expected, "it names the file");
    Check(sortedButtons(box) == std::vector<std::wstring>{L"Cancel", L"Close without saving"},
          "it offers Close without saving and Cancel");
    Check(MadeForeground(box), "the box takes the keyboard");
    Press(key);
    if (!leaving) {
      Check(WaitFor<bool>([&] { return !::IsWindow(box); }), "Escape takes the box away");
      Check(::IsWindowVisible(s.window) != FALSE, "and the window stays");
    }
  }
  WaitForTheEnd(s, "Enter closes the window without saving");
}

// An output folder that cannot be made is said first, as an error, and
// nothing is scanned.
void OutputFolderErrors(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path input = base / L"in.bin";
  WriteAll(input, SmallContainer());
  const fs::path file = base / L"a file";
  WriteAll(file, {});
  for (const std::wstring& out : {(file / L"out").wstring(), std::wstring(L"Q:\\out")}) {
    Started s = Start(program, base);
    if (s.window == nullptr) return;
    SetText(::GetDlgItem(s.window, kInputId), input.wstring());
    SetText(::GetDlgItem(s.window, kOutId), out);
    const Box error = RunOnce(s.child.dwProcessId, s.window);
    CheckText(error.caption, L"Error", "output " + Utf8(out) + ": caption");
    const std::wstring head = L"Cannot write to " + out + L": ";
    Check(error.text.rfind(head, 0) == 0 && error.text.size() > head.size() &&
              error.text.find(L'\n') == std::wstring::npos,
          "output " + Utf8(out) + ": the one line names the folder and the reason");
    if (error.text.rfind(head, 0) != 0) std::printf("  seen: [%s]\n", Utf8(error.text).c_str());
    Check(error.buttons == std::vector<std::wstring>{L"OK"}, "only OK");
    CheckEq(::SendMessageW(::GetDlgItem(s.window, kProgressId), PBM_GETRANGE, FALSE, 0),
            LRESULT{korvane::ui::kProgressInitialMaximum}, "nothing was scanned");
    Close(s, "closes");
  }
}

// A drop as a window that accepts files receives it: WM_DROPFILES through its
// queue, with a DROPFILES block of wide names in the program's own memory
// (where the system copies it when the drop comes from another process;
// Wine does not, so the block is put there directly).
void PostDrop(const PROCESS_INFORMATION& child, HWND window,
              const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const auto& p : paths) names += p + L'\0';
  names += L'\0';
  std::vector<char> block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t), '\0');
  auto* drop = reinterpret_cast<DROPFILES*>(block.data());
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(block.data() + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  void* there = ::VirtualAllocEx(child.hProcess, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE,
                                 PAGE_READWRITE);
  SIZE_T wrote = 0;
  if (there == nullptr ||
      !::WriteProcessMemory(child.hProcess, there, block.data(), block.size(), &wrote)) {
    Check(false, "the drop's block is placed in the program");
    return;
  }
  ::PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(there), 0);
}

// A dropped file goes to the input field, a dropped folder to the output
// field; during a run a drop changes nothing.
void Drops(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path file = base / L"брошенный 資料.bin";
  const fs::path folder = base / L"папка 資料";
  fs::create_directories(folder);
  WriteAll(file, SmallContainer());
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  HWND edInput = ::GetDlgItem(s.window, kInputId);
  HWND edOut = ::GetDlgItem(s.window, kOutId);
  PostDrop(s.child, s.window, {file.wstring()});
  Check(WaitFor<bool>([&] { return TextOf(edInput) == file.wstring(); }),
        "a dropped file fills the input field");
  PostDrop(s.child, s.window, {folder.wstring()});
  Check(WaitFor<bool>([&] { return TextOf(edOut) == folder.wstring(); }),
        "a dropped folder fills the output field");
  // Several files run one after another into the output folder, with one
  // message; the input field shows the first.
  const fs::path second = base / L"second.bin";
  WriteAll(second, SmallContainer());
  PostDrop(s.child, s.window, {file.wstring(), second.wstring()});
  if (HWND box = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); })) {
    const std::wstring text = BoxText(box);
    CheckText(text.substr(0, text.find(L'\n')), L"Found 6 script(s)",
              "the message sums up the files dropped");
    Check(text.find(L"3 script(s) replaced one written earlier in this run") != std::wstring::npos,
          "the second file's scripts replace the first's");
    CheckText(TextOf(edInput), file.wstring(), "the input field shows the first file");
    ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  } else {
    Check(false, "a drop of several files runs them");
  }
  Check(WaitFor<bool>([&] { return ::IsWindowEnabled(::GetDlgItem(s.window, kStartId)) != FALSE; }),
        "the window is idle again after the files dropped");
  CheckEq(Tree(folder).size(), std::size_t{3}, "both files wrote into the output folder");
  // During a run the fields are the run's: a drop is refused.
  const fs::path big = base / L"big.bin";
  WriteAll(big, SmallContainer());
  if (!korvane::testing::MakeSparse(big, korvane::testing::kLongRunSize)) {
    SetText(edInput, big.wstring());
    HWND stop = ::GetDlgItem(s.window, kStopId);
    ::PostMessageW(::GetDlgItem(s.window, kStartId), BM_CLICK, 0, 0);
    Check(WaitFor<bool>([&] { return ::IsWindowEnabled(stop) != FALSE; }), "the run is on");
    PostDrop(s.child, s.window, {file.wstring()});
    ::PostMessageW(stop, BM_CLICK, 0, 0);  // after the drop in the queue
    HWND box = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
    CheckText(TextOf(edInput), big.wstring(), "a drop during a run changes nothing");
    if (box != nullptr) ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    WaitFor<bool>([&] { return ::IsWindowEnabled(::GetDlgItem(s.window, kStartId)) != FALSE; });
  }
  Close(s, "closes after the drops");
  fs::remove(big);
}

// Where the folders the program opens are recorded: this driver stands in
// for the file manager (KORVANE_FILE_MANAGER) and writes each folder it is
// given to the file named by KORVANE_OPENED.
fs::path ThisProgram() {
  std::vector<wchar_t> path(32768, L'\0');
  ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return path.data();
}

// The message names what was not written and why, and what was replaced
// (names that differ only in case are one file on Windows); its Open Folder
// button opens the folder written to in the file manager.
void DetailsAndOpenFolder(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path dir = base / L"детали";
  fs::create_directories(dir);
  std::vector<std::byte> container;
  korvane::gen::ContainerWriter w(container);
  w.Entry("maps\\A.gsc", Text("first"));
  w.Entry("CON.gsc", Text("device"));
  w.Entry("maps/a.gsc", Text("second"));
  w.Entry("b.gsc", Text("bee"));
  const fs::path input = dir / L"case.bin";
  WriteAll(input, container);
  const fs::path record = base / L"opened.txt";
  ::SetEnvironmentVariableW(L"KORVANE_FILE_MANAGER", ThisProgram().c_str());
  ::SetEnvironmentVariableW(L"KORVANE_OPENED", record.c_str());
  Started s = Start(program, base);
  ::SetEnvironmentVariableW(L"KORVANE_FILE_MANAGER", nullptr);
  ::SetEnvironmentVariableW(L"KORVANE_OPENED", nullptr);
  if (s.window == nullptr) return;
  SetText(::GetDlgItem(s.window, kInputId), input.wstring());
  SetText(::GetDlgItem(s.window, kOutId), L"вывод");
  const Box done = RunOnce(s.child.dwProcessId, s.window, During::Nothing, kOpenFolderId);
  const fs::path out = dir / L"вывод";
  const std::wstring reason = L"CON is a device name";
  CheckText(done.text,
            L"Found 3 script(s)\n1 script(s) could not be written\n"
            L"1 script(s) replaced one written earlier in this run\nWritten to " +
                out.wstring() + L"\ncould not write CON.gsc: " + reason + L"\nreplaced maps/a.gsc",
            "the message: counts, the folder, then each name with its reason");
  const auto has = [](const std::vector<std::wstring>& buttons, const wchar_t* text) {
    return std::find(buttons.begin(), buttons.end(), text) != buttons.end();
  };
  Check(has(done.buttons, L"Open Folder") && has(done.buttons, L"OK"), "Open Folder beside OK");
  const auto tree = Tree(out);
  Check(tree.size() == 2 && tree.count(L"maps/A.gsc") == 1 &&
            tree.at(L"maps/A.gsc") == Text("second"),
        "one file for the two names, with the later entry's bytes");
  WaitFor<bool>([&] { return fs::exists(record); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CheckText(SettingsText(record), out.wstring() + L"\n", "Open Folder opens the folder written to");

  Close(s, "closes");

  // A file manager that cannot be started: the window says so, and where the folder is.
  const fs::path none = base / L"no such file manager.exe";
  ::SetEnvironmentVariableW(L"KORVANE_FILE_MANAGER", none.c_str());
  s = Start(program, base);
  ::SetEnvironmentVariableW(L"KORVANE_FILE_MANAGER", nullptr);
  if (s.window == nullptr) return;
  SetText(::GetDlgItem(s.window, kInputId), input.wstring());
  SetText(::GetDlgItem(s.window, kOutId), L"вывод");
  ::PostMessageW(::GetDlgItem(s.window, kStartId), BM_CLICK, 0, 0);
  HWND outcome = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
  if (outcome != nullptr) ::PostMessageW(::GetDlgItem(outcome, kOpenFolderId), BM_CLICK, 0, 0);
  HWND told = WaitFor<HWND>([&] {
    HWND box = TopWindow(s.child.dwProcessId, L"#32770");
    return box != nullptr && box != outcome && TextOf(box) == L"Open Folder" ? box : nullptr;
  });
  Check(told != nullptr, "a file manager that cannot start is told of");
  if (told != nullptr) {
    std::wstring why = Wide(std::system_category().message(ERROR_FILE_NOT_FOUND));
    while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r' || why.back() == L'.')) {
      why.pop_back();
    }
    CheckText(BoxText(told), L"The folder could not be opened: " + why + L"\n\n" + out.wstring(),
              "with the system's reason and the folder's path");
    ::PostMessageW(::GetDlgItem(told, IDOK), BM_CLICK, 0, 0);
  }
  Check(WaitFor<bool>([&] { return ::IsWindowEnabled(::GetDlgItem(s.window, kStartId)) != FALSE; }),
        "then the window is idle again");

  // Nothing written: no folder to open.
  SetText(::GetDlgItem(s.window, kInputId), (dir / L"missing.bin").wstring());
  const Box failed = RunOnce(s.child.dwProcessId, s.window);
  Check(failed.buttons == std::vector<std::wstring>{L"OK"},
        "no Open Folder when nothing was written");
  Close(s, "closes");
}

// The first edit box among a window's descendants.
HWND FirstEdit(HWND parent) {
  HWND found = nullptr;
  ::EnumChildWindows(
      parent,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        if (_wcsicmp(name, L"Edit") != 0 || !::IsWindowVisible(child)) return TRUE;
        *reinterpret_cast<HWND*>(param) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A relative output folder lies beside the input, whether the input was
// picked with the Open dialog (which may move the current folder) or comes
// from the settings at the next start, in another folder.
void PickThenRestart(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path data = base / L"данные";
  const fs::path elsewhere = base / L"elsewhere";
  fs::create_directories(data);
  fs::create_directories(elsewhere);
  const fs::path input = data / L"picked.bin";
  WriteAll(input, SmallContainer());
  Started s = Start(program, elsewhere);
  if (s.window == nullptr) return;
  SetText(::GetDlgItem(s.window, kOutId), L"rel-out");
  ::PostMessageW(::GetDlgItem(s.window, kBrowseInputId), BM_CLICK, 0, 0);
  HWND dialog = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
  HWND name = dialog != nullptr ? WaitFor<HWND>([&] { return FirstEdit(dialog); }) : nullptr;
  Check(name != nullptr, "the Open dialog shows its file name box");
  if (name == nullptr) {
    ::TerminateProcess(s.child.hProcess, 1);
    return;
  }
  SetText(name, input.wstring());
  ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  Check(WaitFor<bool>([&] { return TextOf(::GetDlgItem(s.window, kInputId)) == input.wstring(); }),
        "the pick fills the input field");
  // The output's picker opens beside the input, where rel-out is still to be made.
  fs::create_directories(data / L"есть");
  ::PostMessageW(::GetDlgItem(s.window, kBrowseOutId), BM_CLICK, 0, 0);
  HWND folders = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
  HWND folderName =
      folders != nullptr ? WaitFor<HWND>([&] { return FirstEdit(folders); }) : nullptr;
  Check(folderName != nullptr, "the folder picker shows its name box");
  if (folderName != nullptr) {
    CheckText(TextOf(folderName), L"rel-out", "with the name of the folder still to be made");
    // A name typed there is a folder in the folder the picker shows.
    SetText(folderName, L"есть");
    ::PostMessageW(::GetDlgItem(folders, IDOK), BM_CLICK, 0, 0);
    Check(WaitFor<bool>(
              [&] { return TextOf(::GetDlgItem(s.window, kOutId)) == (data / L"есть").wstring(); }),
          "the folder picker opened beside the input");
    SetText(::GetDlgItem(s.window, kOutId), L"rel-out");
  }
  const Box picked = RunOnce(s.child.dwProcessId, s.window);
  CheckText(picked.text.substr(0, picked.text.find(L'\n')), L"Found 3 script(s)", "picked: run");
  CheckEq(Tree(data / L"rel-out").size(), std::size_t{3}, "after a pick: beside the input");
  Close(s, "closes after the pick");
  fs::remove_all(data / L"rel-out");

  Started again = Start(program, elsewhere);
  if (again.window == nullptr) return;
  const Box restarted = RunOnce(again.child.dwProcessId, again.window);
  CheckText(restarted.text.substr(0, restarted.text.find(L'\n')), L"Found 3 script(s)",
            "restarted: run");
  CheckEq(Tree(data / L"rel-out").size(), std::size_t{3},
          "after a restart: the same folder beside the input");
  Check(!fs::exists(elsewhere / L"rel-out") && !fs::exists(base / L"program" / L"rel-out"),
        "nothing beside the start folder or the program");
  Close(again, "closes after the restart");
}

// With a folder named korvane.ini beside the program, as an unwritable place
// for its file, the settings go to %APPDATA%\Korvane and the window closes.
void SettingsThatNeverTrap(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"locked");
  fs::create_directories(base / L"locked" / L"korvane.ini");
  const fs::path appData = base / L"Приложения";
  fs::create_directories(appData);
  // This process's environment with APPDATA replaced.
  std::wstring environment;
  for (const wchar_t* e = ::GetEnvironmentStringsW(); *e != L'\0'; e += std::wcslen(e) + 1) {
    if (_wcsnicmp(e, L"APPDATA=", 8) != 0) environment += std::wstring(e) + L'\0';
  }
  environment += L"APPDATA=" + appData.wstring() + L'\0';
  environment += L'\0';
  Started s = Start(program, base, {}, environment.c_str());
  if (s.window == nullptr) return;
  SetText(::GetDlgItem(s.window, kInputId), L"входной.bin");
  Close(s, "a window whose settings cannot live beside it still closes");
  const fs::path own = appData / L"Korvane" / L"korvane.ini";
  CheckText(SettingsText(own), L"[MAIN]\r\nInputFile=входной.bin\r\nOutDir=out\r\n",
            "the settings went to %APPDATA%\\Korvane\\korvane.ini");
  Started again = Start(program, base, {}, environment.c_str());
  if (again.window == nullptr) return;
  CheckText(TextOf(::GetDlgItem(again.window, kInputId)), L"входной.bin",
            "the next start reads them from there");
  Close(again, "closes again");
}

// Every control answers its access key, a run takes the focus to Stop and
// gives it back to Start, and Escape stops: each key sent through the
// system's input, as the keyboard sends it, not posted to one control.
void Keyboard(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  fs::create_directories(base);
  const fs::path big = base / L"big.bin";
  WriteAll(big, SmallContainer());
  if (korvane::testing::MakeSparse(big, korvane::testing::kLongRunSize)) return;
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  const DWORD process = s.child.dwProcessId;
  HWND edInput = ::GetDlgItem(s.window, kInputId);
  HWND edOut = ::GetDlgItem(s.window, kOutId);
  HWND start = ::GetDlgItem(s.window, kStartId);
  HWND stop = ::GetDlgItem(s.window, kStopId);
  SetText(edInput, big.wstring());
  if (!MadeForeground(s.window)) {
    Check(false, "the window comes to the foreground, for the keyboard");
    ::TerminateProcess(s.child.hProcess, 1);
    return;
  }
  Press('O', VK_MENU);
  Check(WaitFor<bool>([&] { return FocusOf(s.window) == edOut; }),
        "Alt+O goes to the output field");
  Press('I', VK_MENU);
  Check(WaitFor<bool>([&] { return FocusOf(s.window) == edInput; }),
        "Alt+I goes to the input field");
  for (const auto& [key, what] : {std::pair{'B', "Alt+B browses for the input file"},
                                  std::pair{'W', "Alt+W browses for the output folder"}}) {
    Press(static_cast<WORD>(key), VK_MENU);
    HWND dialog = WaitFor<HWND>([&] { return TopWindow(process, L"#32770"); });
    Check(dialog != nullptr, what);
    if (dialog == nullptr) continue;
    MadeForeground(dialog);
    Press(VK_ESCAPE);
    Check(WaitFor<bool>([&] { return !::IsWindow(dialog); }), "Escape closes the picker");
    MadeForeground(s.window);
  }
  CheckText(TextOf(edInput), big.wstring(), "the cancelled pickers left the input field");

  // A run, started and stopped from the keyboard: Alt+S, then Escape or Alt+T.
  for (const auto& [stopKey, stopModifier, what] :
       {std::tuple{WORD{VK_ESCAPE}, WORD{0}, std::string("Escape")},
        std::tuple{WORD{'T'}, WORD{VK_MENU}, std::string("Alt+T")},
        std::tuple{WORD{VK_SPACE}, WORD{0}, std::string("Space on the focused Stop")}}) {
    Press('S', VK_MENU);
    Check(WaitFor<bool>([&] { return ::IsWindowEnabled(stop) != FALSE; }), "Alt+S starts a run");
    Check(WaitFor<bool>([&] { return FocusOf(s.window) == stop; }), "the run gives Stop the focus");
    Press(stopKey, stopModifier);
    HWND box = WaitFor<HWND>([&] { return TopWindow(process, L"#32770"); });
    const std::wstring text = box != nullptr ? BoxText(box) : L"";
    CheckText(text.substr(0, text.find(L'\n')), L"Interrupted by User", what + " stops the run");
    if (box == nullptr) break;
    MadeForeground(box);
    Press(VK_RETURN);  // OK, the message's default button
    Check(WaitFor<bool>([&] { return !::IsWindow(box); }), "Enter dismisses the message");
    Check(WaitFor<bool>([&] { return ::IsWindowEnabled(start) != FALSE; }), "idle again");
    Check(WaitFor<bool>([&] { return FocusOf(s.window) == start; }),
          "after the run the focus is on Start");
    CheckText(TextOf(stop), L"S&top", "Stop reads Stop again");
    MadeForeground(s.window);
  }
  Close(s, "closes after the keyboard's runs");
  fs::remove(big);
}

// A close that arrives while a box is up (from the taskbar, or another
// program's request) asks nothing more: the question is not asked twice, nor
// about a run whose message is already up.
void ClosesWhileABoxIsUp(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  fs::create_directories(base);
  const fs::path big = base / L"big.bin";
  WriteAll(big, SmallContainer());
  if (korvane::testing::MakeSparse(big, korvane::testing::kLongRunSize)) return;
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  const DWORD process = s.child.dwProcessId;
  HWND stop = ::GetDlgItem(s.window, kStopId);
  const auto boxes = [&s] {
    std::pair<DWORD, int> search{s.child.dwProcessId, 0};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto* seen = reinterpret_cast<std::pair<DWORD, int>*>(param);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t name[16] = {};
          ::GetClassNameW(window, name, 16);
          if (owner == seen->first && std::wcscmp(name, L"#32770") == 0 &&
              ::IsWindowVisible(window)) {
            ++seen->second;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.second;
  };
  SetText(::GetDlgItem(s.window, kInputId), big.wstring());
  ::PostMessageW(::GetDlgItem(s.window, kStartId), BM_CLICK, 0, 0);
  Check(WaitFor<bool>([&] { return ::IsWindowEnabled(stop) != FALSE; }), "the run is on");
  CloseFromTitleBar(s.window);
  Check(WaitFor<bool>([&] { return boxes() == 1; }), "a close during the run asks");
  ::PostMessageW(s.window, WM_CLOSE, 0, 0);  // as another program asks it
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  CheckEq(boxes(), 1, "a second close while the question is up asks nothing more");
  while (boxes() > 1) {
    // Answered from the top, so that the run can go on to its test below.
    AnswerCloseQuestion(process, L"Keep running");
  }
  AnswerCloseQuestion(process, L"Keep running");
  Check(::IsWindowVisible(s.window) != FALSE, "Keep running keeps the window");
  ::PostMessageW(stop, BM_CLICK, 0, 0);
  HWND box = WaitFor<HWND>([&] { return TopWindow(process, L"#32770"); });
  Check(box != nullptr, "the run's message appears");
  ::PostMessageW(s.window, WM_CLOSE, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  CheckEq(boxes(), 1, "a close while the run's message is up asks nothing");
  if (box != nullptr) {
    CheckText(BoxText(box).substr(0, 19), L"Interrupted by User", "the message is the run's");
    ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  }
  WaitForTheEnd(s, "the window closed during its run goes once its message is dismissed");
  // A run that completed: its message is up, the run over, nothing to ask about.
  const fs::path small = base / L"small.bin";
  WriteAll(small, SmallContainer());
  s = Start(program, base);
  if (s.window == nullptr) return;
  SetText(::GetDlgItem(s.window, kInputId), small.wstring());
  ::PostMessageW(::GetDlgItem(s.window, kStartId), BM_CLICK, 0, 0);
  box = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
  Check(box != nullptr, "the completed run's message appears");
  ::PostMessageW(s.window, WM_CLOSE, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  CheckEq(boxes(), 1, "a close under a completed run's message asks nothing");
  if (box != nullptr) {
    CheckText(BoxText(box).substr(0, 5), L"Found", "the message is the completed run's");
  }
  while (HWND top = TopWindow(s.child.dwProcessId, L"#32770")) {
    ::PostMessageW(::GetDlgItem(top, IDOK), BM_CLICK, 0, 0);
    WaitFor<bool>([&] { return !::IsWindow(top); });
  }
  Close(s, "closes once the message is dismissed");
  fs::remove(big);
}

// A path of 3,000 characters: the message stays within the screen's work
// area, its title bar on it, the path cut in its middle.
void LongTexts(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  const std::wstring deep = std::wstring(3000, L'p') + L"\\x.bin";
  WriteAll(base / L"a file", SmallContainer());
  const struct {
    std::wstring input, output, starts, ends;
  } cases[] = {
      {(base / deep).wstring(), L"out", L"Can't open file: " + base.wstring().substr(0, 20),
       L"pp\\x.bin"},
      // An output folder beneath a file, said before scanning.
      {(base / L"a file").wstring(), (base / L"a file" / deep).wstring(),
       L"Cannot write to " + base.wstring().substr(0, 20), L""},
  };
  for (const auto& c : cases) {
    SetText(::GetDlgItem(s.window, kInputId), c.input);
    SetText(::GetDlgItem(s.window, kOutId), c.output);
    // Near the screen's corner, where a box centred on the window would reach past it.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ::SetWindowPos(s.window, nullptr, work.right - 150, work.bottom - 80, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::PostMessageW(::GetDlgItem(s.window, kStartId), BM_CLICK, 0, 0);
    HWND box = WaitFor<HWND>([&] { return TopWindow(s.child.dwProcessId, L"#32770"); });
    Check(box != nullptr, "the message appears");
    if (box != nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // placed and sized
      RECT own{};
      ::GetWindowRect(box, &own);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
      const RECT& area = monitor.rcWork;
      Check(own.left >= area.left && own.top >= area.top && own.right <= area.right &&
                own.bottom <= area.bottom,
            "the message fits the screen's work area");
      const std::wstring text = BoxText(box);
      const std::wstring first = text.substr(0, text.find(L'\n'));
      Check(first.starts_with(c.starts) && first.find(c.ends) != std::wstring::npos &&
                first.find(L'\u2026') != std::wstring::npos && first.size() <= 120,
            "the path is cut in its middle");
      ::PostMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
    WaitFor<bool>([&] { return ::IsWindowEnabled(::GetDlgItem(s.window, kStartId)) != FALSE; });
  }
  Close(s, "closes");
}

// Closing during a run asks; Stop and close stops after the script being
// written, saves the settings and ends the program without a message. While
// the run stops, Stop says so.
void StopAndClose(const fs::path& original, const fs::path& base) {
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path ini = base / L"program" / L"korvane.ini";
  // One script of 256 MiB first: the stop waits for it to be written whole.
  std::vector<std::byte> head;
  korvane::gen::ContainerWriter w(head);
  w.Entry("large.gsc", std::int32_t{1} << 28, {});
  const fs::path input = base / L"большой.bin";
  WriteAll(input, head);
  if (korvane::testing::MakeSparse(input, korvane::testing::kLongRunSize)) return;
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  const DWORD process = s.child.dwProcessId;
  HWND stop = ::GetDlgItem(s.window, kStopId);
  SetText(::GetDlgItem(s.window, kInputId), input.wstring());
  SetText(::GetDlgItem(s.window, kOutId), L"вывод");
  ::PostMessageW(::GetDlgItem(s.window, kStartId), BM_CLICK, 0, 0);
  Check(WaitFor<bool>([&] { return ::IsWindowEnabled(stop) != FALSE; }), "the run is on");
  CloseFromTitleBar(s.window);
  AnswerCloseQuestion(process, L"Stop and close");
  bool stoppingSeen = false;
  while (::WaitForSingleObject(s.child.hProcess, 10) == WAIT_TIMEOUT && !stoppingSeen) {
    stoppingSeen = TextOf(stop) == L"Stopping..." && !::IsWindowEnabled(stop);
  }
  Check(stoppingSeen, "while it stops, Stop reads Stopping... and is disabled");
  Check(TopWindow(process, L"#32770") == nullptr, "no outcome message after Stop and close");
  WaitForTheEnd(s, "Stop and close ends the program once the run has stopped");
  const fs::path large = base / L"вывод" / L"large.gsc";
  Check(fs::exists(large) && fs::file_size(large) == (std::uintmax_t{1} << 28),
        "the script being written was finished");
  CheckText(SettingsText(ini), L"[MAIN]\r\nInputFile=" + input.wstring() + L"\r\nOutDir=вывод\r\n",
            "Stop and close saved the settings");
  fs::remove_all(base / L"вывод");
  fs::remove(input);
}

// A drive's root as the output folder is that root, not the drive's current folder.
void DriveRoot(const fs::path& original, const fs::path& base) {
  wchar_t drive[8] = {};
  if (::GetEnvironmentVariableW(L"KORVANE_TEST_DRIVE", drive, 8) == 0) {
    std::printf("skipped: no KORVANE_TEST_DRIVE, so no drive root to write to\n");
    return;
  }
  const fs::path program = CopyOfProgram(original, base / L"program");
  const std::wstring root = std::wstring(drive) + L"\\";
  const fs::path input = base / L"root.bin";
  WriteAll(input, SmallContainer());
  // The drive's current folder is a folder beneath its root.
  const std::wstring inner = root + L"inner";
  fs::create_directories(inner);
  ::SetCurrentDirectoryW(inner.c_str());  // remembered per drive for the child
  ::SetCurrentDirectoryW(base.c_str());
  Started s = Start(program, inner);
  if (s.window == nullptr) return;
  SetText(::GetDlgItem(s.window, kInputId), input.wstring());
  SetText(::GetDlgItem(s.window, kOutId), root);
  const Box done = RunOnce(s.child.dwProcessId, s.window);
  CheckText(done.text.substr(0, done.text.find(L'\n')), L"Found 3 script(s)", "drive root: run");
  CheckText(TextOf(::GetDlgItem(s.window, kOutId)), root, "the drive root stays in the field");
  Check(fs::exists(root + L"b.gsc") && fs::exists(root + L"maps\\mp\\c.gsc"),
        "the files are in the drive's root");
  Check(!fs::exists(inner + L"\\b.gsc"), "nothing in the drive's current folder");
  Close(s, "closes");
  const std::wstring settings = SettingsText(base / L"program" / L"korvane.ini");
  Check(settings.find(L"OutDir=" + root + L"\r\n") != std::wstring::npos,
        "the settings keep the drive root");
  fs::remove_all(root + L"maps");
  fs::remove(root + L"b.gsc");
  fs::remove_all(inner);
}

}  // namespace

// The catalogue of the language the window is expected to speak
// (KORVANE_TEST_LANGUAGE), read from the build's compiled catalogues here,
// apart from the program's own copy of them.
struct Expected {
  std::string bytes;
  std::optional<korvane::ui::MoCatalogue> catalogue;
  std::wstring Tr(const char* english) const {
    const std::string_view* text = catalogue ? catalogue->Find(english) : nullptr;
    return Wide(text != nullptr ? std::string(*text) : std::string(english));
  }
  std::wstring TrN(const char* english, unsigned long n) const {
    const auto text = catalogue ? catalogue->FindPlural(english, n) : std::nullopt;
    std::wstring pattern = Wide(text ? std::string(*text) : std::string(english));
    const std::wstring number = std::to_wstring(n);
    for (std::size_t at; (at = pattern.find(L"{0}")) != std::wstring::npos;) {
      pattern.replace(at, 3, number);
    }
    return pattern;
  }
};

std::wstring Filled(std::wstring pattern, std::initializer_list<std::wstring> args) {
  int k = 0;
  for (const auto& arg : args) {
    const std::wstring mark = L"{" + std::to_wstring(k++) + L"}";
    if (const auto at = pattern.find(mark); at != std::wstring::npos)
      pattern.replace(at, mark.size(), arg);
  }
  return pattern;
}

// The window in another language, as the system's settings choose it: its
// labels and buttons, then a run's message with its details and buttons.
void InLanguage(const fs::path& original, const fs::path& base) {
  const char* language = std::getenv("KORVANE_TEST_LANGUAGE");
  if (language == nullptr) {
    std::printf("  (no KORVANE_TEST_LANGUAGE: nothing to read)\n");
    return;
  }
  Expected e;
  e.bytes = ReadAllText(fs::path(KORVANE_LOCALE_DIR) / language / "LC_MESSAGES" / "korvane.mo");
  e.catalogue = korvane::ui::MoCatalogue::Parse(e.bytes);
  Check(e.catalogue.has_value(), "the catalogue of the language reads");
  const fs::path program = CopyOfProgram(original, base / L"program");
  const fs::path dir = base / L"данные";
  fs::create_directories(dir);
  std::vector<std::byte> container;
  korvane::gen::ContainerWriter w(container);
  w.Entry("maps\\A.gsc", Text("first"));
  w.Entry("CON.gsc", Text("device"));
  w.Entry("maps/a.gsc", Text("second"));
  w.Entry("b.gsc", Text("bee"));
  WriteAll(dir / L"case.bin", container);
  Started s = Start(program, base);
  if (s.window == nullptr) return;
  using korvane::ui::Place;
  for (const auto& [id, place] :
       {std::pair{kLabel1Id, &korvane::ui::kLabel1},
        std::pair{kBrowseInputId, &korvane::ui::kBrowseInput},
        std::pair{kLabel2Id, &korvane::ui::kLabel2},
        std::pair{kBrowseOutId, &korvane::ui::kBrowseOutput},
        std::pair{kStartId, &korvane::ui::kStart}, std::pair{kStopId, &korvane::ui::kStop}}) {
    CheckText(TextOf(::GetDlgItem(s.window, id)), e.Tr(place->keyed),
              std::string("the text of ") + place->name);
  }
  SetText(::GetDlgItem(s.window, kInputId), (dir / L"case.bin").wstring());
  SetText(::GetDlgItem(s.window, kOutId), L"out");
  const Box done = RunOnce(s.child.dwProcessId, s.window);
  const std::wstring reason = Filled(e.Tr("{0} is a device name"), {L"CON"});
  CheckText(done.caption, e.Tr("Warning"), "the message's title");
  CheckText(done.text,
            e.TrN("Found {0} script(s)", 3) + L"\n" +
                e.TrN("{0} script(s) could not be written", 1) + L"\n" +
                e.TrN("{0} script(s) replaced one written earlier in this run", 1) + L"\n" +
                Filled(e.Tr("Written to {0}"), {(dir / L"out").wstring()}) + L"\n" +
                Filled(e.Tr("could not write {0}: {1}"), {L"CON.gsc", reason}) + L"\n" +
                Filled(e.Tr("replaced {0}"), {L"maps/a.gsc"}),
            "the message: its counts, the folder and the details");
  Check(std::find(done.buttons.begin(), done.buttons.end(), e.Tr("Open Folder")) !=
            done.buttons.end(),
        "Open Folder in the language");
  Close(s, "closes");
}

// Each text of every language fits its control at 100 % and 200 %: a
// button's as the system measures it (its ideal size) in the window's font,
// a label within the window, which it may grow to.
void TextsFit(const fs::path&, const fs::path&) {
  using korvane::ui::Place;
  for (const int dpi : {96, 192}) {
    HWND owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr,
                                   nullptr, nullptr);
    HFONT font = ::CreateFontW(::MulDiv(korvane::ui::kFontHeight, dpi, 96), 0, 0, 0, FW_NORMAL,
                               FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               Wide(korvane::ui::kFontName).c_str());
    HDC dc = ::GetDC(owner);
    HGDIOBJ before = ::SelectObject(dc, font);
    int languages = 0;
    for (const auto& folder : fs::directory_iterator(KORVANE_LOCALE_DIR)) {
      Expected other;
      other.bytes = ReadAllText(folder.path() / "LC_MESSAGES" / "korvane.mo");
      other.catalogue = korvane::ui::MoCatalogue::Parse(other.bytes);
      if (!other.catalogue) continue;
      ++languages;
      const std::string name = Utf8(folder.path().filename().wstring()) + " at " +
                               std::to_string(dpi * 100 / 96) + " %: ";
      const std::pair<const Place*, const char*> buttons[] = {
          {&korvane::ui::kBrowseInput, korvane::ui::kBrowseInput.keyed},
          {&korvane::ui::kBrowseOutput, korvane::ui::kBrowseOutput.keyed},
          {&korvane::ui::kStart, korvane::ui::kStart.keyed},
          {&korvane::ui::kStop, korvane::ui::kStop.keyed},
          {&korvane::ui::kStop, korvane::ui::kStoppingText}};
      for (const auto& [place, text] : buttons) {
        const std::wstring shown = other.Tr(text);
        const int width = ::MulDiv(place->width, dpi, 96);
        HWND button =
            ::CreateWindowExW(0, L"BUTTON", shown.c_str(), WS_CHILD | BS_PUSHBUTTON, 0, 0, width,
                              ::MulDiv(place->height, dpi, 96), owner, nullptr, nullptr, nullptr);
        ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SIZE ideal{};
        ::SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
        ::DestroyWindow(button);
        Check(ideal.cx > 0 && ideal.cx <= width, name + Utf8(shown) + " needs " +
                                                     std::to_string(ideal.cx) + " of " +
                                                     std::to_string(width) + " pixels");
      }
      for (const Place* label : {&korvane::ui::kLabel1, &korvane::ui::kLabel2}) {
        const std::wstring shown =
            Wide(korvane::ui::WithoutAccessKey(Utf8(other.Tr(label->keyed))));
        SIZE size{};
        ::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        Check(::MulDiv(label->left, dpi, 96) + size.cx <=
                  ::MulDiv(korvane::ui::kClientWidth, dpi, 96),
              name + Utf8(shown) + " stays within the window");
      }
    }
    CheckEq(languages, 12, "every language measured");
    ::SelectObject(dc, before);
    ::ReleaseDC(owner, dc);
    ::DeleteObject(font);
    ::DestroyWindow(owner);
  }
}

int main(int argc, char** argv) {
  // Standing in for the file manager: records the folder it was asked to open.
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  wchar_t record[32768] = {};
  if (count == 2 && ::GetEnvironmentVariableW(L"KORVANE_OPENED", record, 32768) > 0) {
    const std::wstring line = std::wstring(L"\xFEFF") + args[1] + L"\n";
    std::ofstream(fs::path(record), std::ios::binary)
        .write(reinterpret_cast<const char*>(line.data()),
               static_cast<std::streamsize>(line.size() * sizeof(wchar_t)));
    return 0;
  }
  ::LocalFree(args);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_driver PATH-TO-korvane.exe [CASE...]\n");
    return 2;
  }
  korvane::testing::TempDir dir;
  const fs::path program = fs::absolute(argv[1]);
  // Every case, or those named after the program (window_driver P Keyboard ...).
  const std::vector<std::string> only(argv + 2, argv + argc);
  const struct {
    const char* name;
    void (*run)(const fs::path&, const fs::path&);
    const wchar_t* folder;
  } cases[] = {
      {"RunsAndSettings", RunsAndSettings, L"runs"},
      {"ArgumentAndQuotes", ArgumentAndQuotes, L"argument"},
      {"Drops", Drops, L"drops"},
      {"PickThenRestart", PickThenRestart, L"pick"},
      {"DetailsAndOpenFolder", DetailsAndOpenFolder, L"details"},
      {"SettingsThatNeverTrap", SettingsThatNeverTrap, L"appdata"},
      {"SettingsThatCannotBeSaved", SettingsThatCannotBeSaved, L"unsaved"},
      {"VersionInABox", VersionInABox, L"version"},
      {"LongSettings", LongSettings, L"long"},
      {"OutputFolderErrors", OutputFolderErrors, L"output"},
      {"DriveRoot", DriveRoot, L"drive"},
      {"Keyboard", Keyboard, L"keyboard"},
      {"StopAndClose", StopAndClose, L"stop-and-close"},
      {"ClosesWhileABoxIsUp", ClosesWhileABoxIsUp, L"closes-while-asked"},
      {"LongTexts", LongTexts, L"long"},
      {"TextsFit", TextsFit, L"fit"},
      {"InLanguage", InLanguage, L"language"},
  };
  for (const auto& c : cases) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    std::printf("-- %s\n", c.name);
    c.run(program, dir.path() / c.folder);
  }
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
