// SPDX-License-Identifier: MIT
// Drives the native window from another process, as a user would: starts the
// program in a fresh folder, types both paths, presses Start,
// reads the outcome message, presses OK, closes the window and checks the
// files and the settings the program left.
//   window_driver PATH-TO-korvane.exe
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "control_ids.h"
#include "generator.h"
#include "sparse_file.h"
#include "temp_dir.h"
#include "window_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane::winui;
using korvane::testing::ReadFile;
using korvane::testing::ReadTree;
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

std::string TextOf(HWND window) {
  char text[2048] = {};
  ::SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

struct Search {
  DWORD process;
  const char* className;
  HWND found;
};

// A visible top-level window of the given class that belongs to process.
HWND TopWindow(DWORD process, const char* className) {
  Search s{process, className, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        char name[64] = {};
        ::GetClassNameA(window, name, sizeof name);
        if (owner == search->process && std::strcmp(name, search->className) == 0 &&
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
  std::string caption, text;
};

enum class During { Nothing, Stop, CloseThenStop };

// Presses Start (and, as soon as the run is on, closes the window or presses
// Stop when asked), waits for the outcome message, reads it and presses OK.
Box RunOnce(DWORD process, HWND window, During during = During::Nothing) {
  HWND start = ::GetDlgItem(window, kStartId);
  HWND stop = ::GetDlgItem(window, kStopId);
  // Posted: the click runs to the end of the message box before it returns.
  ::PostMessageA(start, BM_CLICK, 0, 0);
  if (during != During::Nothing) {
    Check(WaitFor<bool>([&] { return ::IsWindowEnabled(stop) != FALSE; }), "Stop can be pressed");
  }
  if (during == During::CloseThenStop) {
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Check(::IsWindowVisible(window) && ::IsWindowEnabled(stop),
          "closing during a run leaves the window up and the run going");
  }
  if (during != During::Nothing) ::PostMessageA(stop, BM_CLICK, 0, 0);

  HWND box = WaitFor<HWND>([&] { return TopWindow(process, "#32770"); });
  Box seen;
  if (box == nullptr) {
    Check(false, "an outcome message appears");
    return seen;
  }
  seen.caption = TextOf(box);
  seen.text = TextOf(::GetDlgItem(box, 0xFFFF));  // the message's text
  // While the message is up the controls keep their state of the run.
  Check(!::IsWindowEnabled(::GetDlgItem(window, kInputId)), "fields stay disabled under the box");
  Check(!::IsWindowEnabled(start), "Start stays disabled under the box");
  ::PostMessageA(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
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

Started Start(const fs::path& program, const fs::path& folder) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  Started s;
  std::string command = program.string();
  command.insert(command.begin(), '"');
  command.push_back('"');
  if (!::CreateProcessA(program.string().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, folder.string().c_str(), &startup, &s.child)) {
    std::printf("FAILED: cannot start %s (error %lu)\n", program.string().c_str(),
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_driver PATH-TO-korvane.exe\n");
    return 2;
  }
  korvane::testing::TempDir dir;
  // Its settings live beside it: start without any.
  const fs::path program = fs::absolute(argv[1]);
  const fs::path ini = fs::path(program).replace_extension(".ini");
  fs::remove(ini);

  std::vector<std::byte> container;
  korvane::gen::ContainerWriter w(container);
  w.Bytes(std::string_view("header"));
  w.Entry("maps\\a.gsc", Text("alpha"));
  w.Entry("b.gsc", Text("bee"));
  w.Entry("maps/mp/c.gsc", std::vector<std::byte>(70000, std::byte{'c'}));
  w.Bytes(std::string_view("tail"));
  const std::string input = (dir.path() / "container.bin").string();
  korvane::testing::WriteFile(input, container);
  // A huge sparse container, for a run that is still scanning zeros when the
  // window is closed. Made first: without it there is nothing to drive.
  const std::string big = (dir.path() / "big.bin").string();
  korvane::testing::WriteFile(big, container);
  if (auto why = korvane::testing::MakeSparse(big, korvane::testing::kLongRunSize)) {
    std::printf("skipped: %s\n", why->c_str());
    return kSkipped;
  }

  Started session = Start(program, dir.path());
  if (session.window == nullptr) return 1;
  HWND window = session.window;
  const DWORD process = session.child.dwProcessId;
  CheckEq(TextOf(window), korvane::ui::kCaption, "caption");
  RECT client{};
  ::GetClientRect(window, &client);
  CheckEq(std::make_pair(client.right, client.bottom), std::make_pair(298L, 183L), "client area");
  HWND edInput = ::GetDlgItem(window, kInputId);
  HWND edOut = ::GetDlgItem(window, kOutId);
  HWND start = ::GetDlgItem(window, kStartId);
  CheckEq(TextOf(edInput), std::string(), "first start: empty input field");
  CheckEq(TextOf(edOut), std::string("out"), "first start: output field shows out");
  Check(!::IsWindowEnabled(start), "first start: Start disabled");

  ::SendMessageA(edInput, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(input.c_str()));
  Check(::IsWindowEnabled(start) != FALSE, "typing the input enables Start");
  ::SendMessageA(edOut, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("result\\"));
  Box done = RunOnce(process, window);
  CheckEq(done.caption, std::string("Done"), "completed: caption");
  // A relative output folder lies beside the input, which is where this test put it.
  const std::string writtenTo = "Written to " + (dir.path() / "result").string();
  CheckEq(done.text, "Found 3 script(s)\n" + writtenTo, "completed: text");
  CheckEq(TextOf(edOut), std::string("result"), "the run trimmed the output field");
  const auto size = static_cast<LRESULT>(container.size());
  CheckEq(::SendMessageA(::GetDlgItem(window, kProgressId), PBM_GETPOS, 0, 0), size,
          "the bar ends at the input's size");

  const std::string missing = (dir.path() / "missing.bin").string();
  ::SendMessageA(edInput, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(missing.c_str()));
  Box error = RunOnce(process, window);
  CheckEq(error.caption, std::string("Error"), "failed: caption");
  CheckEq(error.text.substr(0, error.text.find('\n')), "Can't open file: " + missing,
          "failed: text");

  // The huge container: the run is still scanning zeros when the window is
  // closed and Stop is pressed; the program ends after the message.
  ::SendMessageA(edInput, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(big.c_str()));
  Box stopped = RunOnce(process, window, During::CloseThenStop);
  CheckEq(stopped.caption, std::string("Warning"), "interrupted: caption");
  CheckEq(stopped.text, "Interrupted by User\nFound 3 script(s)\n" + writtenTo,
          "interrupted: text");

  WaitForTheEnd(session, "the program ends after the message of the run it was closed in");

  const auto tree = ReadTree(dir.path() / "result");
  CheckEq(tree.size(), std::size_t{3}, "three files written");
  Check(tree.count("maps/a.gsc") == 1 && tree.at("maps/a.gsc") == Text("alpha"), "maps/a.gsc");
  Check(tree.count("maps/mp/c.gsc") == 1 && tree.at("maps/mp/c.gsc").size() == 70000,
        "maps/mp/c.gsc");
  const auto settings = ReadFile(ini.string());
  const std::string expected = "[MAIN]\r\nInputFile=" + big + "\r\nOutDir=result\r\n";
  Check(settings == Text(expected), "settings file holds exactly the two paths");
  if (settings != Text(expected)) {
    std::printf("settings file: [%.*s]\n", static_cast<int>(settings.size()),
                reinterpret_cast<const char*>(settings.data()));
  }

  // The next start shows what was saved; closing it while idle ends it at once.
  Started next = Start(program, dir.path());
  if (next.window == nullptr) return 1;
  CheckEq(TextOf(::GetDlgItem(next.window, kInputId)), big, "next start: input from the settings");
  CheckEq(TextOf(::GetDlgItem(next.window, kOutId)), std::string("result"),
          "next start: output from the settings");
  Check(::IsWindowEnabled(::GetDlgItem(next.window, kStartId)) != FALSE,
        "next start: Start enabled");
  ::PostMessageA(next.window, WM_CLOSE, 0, 0);
  WaitForTheEnd(next, "closing the idle window ends the program");
  Check(ReadFile(ini.string()) == Text(expected),
        "the settings file is unchanged by a second save");
  fs::remove(big);
  fs::remove(ini);

  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
