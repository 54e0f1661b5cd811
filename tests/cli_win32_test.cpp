// SPDX-License-Identifier: MIT
// korvane-cli.exe end to end, as a Windows user runs it from a command prompt.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "generator.h"
#include "sparse_file.h"
#include "temp_dir.h"
#include "texts.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// The defaults describe a child that never started: Cli returns them as they are when
// CreateProcessW fails, and 0xFFFFFFFF matches none of the exit codes the tests expect.
struct Ran {
  DWORD status = 0xFFFFFFFF;
  std::string out, err;
  // Result of the last attempt to send Ctrl-Break. It stays false when no break was asked for and
  // on the kill path, so only tests that ask for a break may read it as a reason to skip.
  bool breakSent = false;
  std::size_t entriesBeforeKill = 0;  // in cwd's "out" folder, just before a kill
};

// A command-line argument quoted the way the C runtime splits it again.
std::wstring Quote(const std::wstring& arg) {
  // Backslashes are held back until the next character is known, because they are special only in
  // front of a quote.
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote the pending backslashes are doubled and one more escapes the quote itself;
    // before other characters they stay as they are. So a\b keeps its single backslash, while one
    // backslash followed by a quote becomes three backslashes and the quote.
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// The TRUE in the security attributes lets a child inherit the handle, which is needed to pass it
// as a standard stream. CREATE_ALWAYS empties a file left from an earlier run.
HANDLE Inheritable(const fs::path& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs korvane-cli in cwd; breakAfter > 0 sends it Ctrl-Break after that long
// (or kills it, with kill), breaks times.
Ran Cli(const TempDir& cwd, const std::vector<std::wstring>& args,
        std::chrono::milliseconds breakAfter = {}, bool kill = false, int breaks = 1) {
  const char* cli = std::getenv("KORVANE_CLI");
  EXPECT_NE(cli, nullptr);
  // Made absolute against this process's own directory, since the child runs in cwd, where a
  // relative path would mean something else.
  const fs::path program = fs::absolute(cli);
  // The program's name comes first because the child takes the first item of its command line as
  // argv[0]. The string is not const: CreateProcessW may write into the buffer it is given.
  std::wstring command = Quote(program.wstring());
  for (const auto& a : args) command += L" " + Quote(a);
  // The output goes to files, not pipes, so the child cannot block on a full pipe while this
  // function sleeps or waits without reading.
  const fs::path outPath = cwd.path() / ".stdout", errPath = cwd.path() / ".stderr";
  HANDLE out = Inheritable(outPath), err = Inheritable(errPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles below are ignored. They also depend on the TRUE for handle
  // inheritance in the CreateProcessW call.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // The new process group makes the child's process id a group id as well, which is what
  // GenerateConsoleCtrlEvent takes below. The break then reaches the child's group and not the
  // test. Ctrl-C would not do here, as it is disabled in a new group.
  const BOOL started =
      ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, nullptr, cwd.path().c_str(), &startup, &child);
  ::CloseHandle(out);
  ::CloseHandle(err);
  Ran r;
  EXPECT_TRUE(started) << "CreateProcess failed: " << ::GetLastError();
  if (!started) return r;
  if (breakAfter.count() > 0 && kill) {
    std::this_thread::sleep_for(breakAfter);
    std::error_code ignored;
    // If there is no "out" folder the error code takes the failure, the iterator equals the end at
    // once and the count stays 0.
    for (auto it = fs::directory_iterator(cwd.path() / "out", ignored);
         it != fs::directory_iterator(); ++it) {
      ++r.entriesBeforeKill;
    }
    ::TerminateProcess(child.hProcess, 9);
  } else if (breakAfter.count() > 0) {
    // The wait comes before each break, so 300 ms with two breaks sends them about 300 ms and 600
    // ms after the start.
    for (int k = 0; k < breaks; ++k) {
      std::this_thread::sleep_for(breakAfter);
      r.breakSent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId) != FALSE;
      // A child that cannot be interrupted is ended here, so that the wait below does not last for
      // its whole run. Its status then says nothing about Ctrl-Break, and callers check breakSent
      // first.
      if (!r.breakSent) ::TerminateProcess(child.hProcess, 1);
    }
  }
  // Bounds a hanging child to a minute. After a timeout the exit code read next is STILL_ACTIVE
  // (259), which also fails the caller's check of the status.
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(child.hProcess, &r.status);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  // The bytes are taken unconverted, which is why the expected texts spell out \r\n.
  auto read = [](const fs::path& p) {
    auto b = ReadFile(p.string());
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  r.out = read(outPath);
  r.err = read(errPath);
  // Leaves in cwd only what the test and the program put there.
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// Three entries between bytes that belong to none. Two can be written, one of them in nested
// folders, and CON.gsc is refused on Windows. Tests using it therefore expect 2 found, 1 refused
// and exit status 3; a changed entry changes all of those.
std::vector<std::byte> Demo() {
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  w.Bytes(std::string_view("head"));
  w.Entry("maps\\mp\\a.gsc", Text("main() {}\n"));
  w.Entry("b.gsc", Text("b()"));
  w.Entry("CON.gsc", Text("device"));
  w.Bytes(std::string_view("tail"));
  return bytes;
}

// Asks the system for its message, so the expected text follows the language of the machine the
// test runs on.
std::string SystemText(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

TEST(CliWindows, ExtractsAndReportsWhatWindowsRefused) {
  TempDir dir;
  WriteFile(dir / "my container.bin", Demo());
  // Both arguments hold spaces and the second ends in a backslash, so this also exercises the
  // doubling at the end of Quote.
  const Ran r = Cli(dir, {L"my container.bin", L"out dir\\"});
  EXPECT_EQ(r.status, 3u);  // completed, but not every entry was written
  // The refused entry is not among those found: three entries give 2 found and 1 not written.
  EXPECT_EQ(r.out, "Found 2 script(s)\r\n1 script(s) could not be written\r\n");  // text mode
  EXPECT_EQ(r.err, "could not write CON.gsc: CON is a device name\r\n");
  // The backslashes in the entry's name have become folders; ReadTree's keys use forward slashes.
  const auto tree = ReadTree(dir.path() / "out dir");
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree.count("maps/mp/a.gsc") == 1);
}

TEST(CliWindows, FailuresCarryTheSystemsReasonAndUsageErrorsExitWithTwo) {
  TempDir dir;
  fs::create_directories(dir.path() / "folder");
  const Ran missing = Cli(dir, {L"missing file"});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "Can't open file: missing file\r\n" + SystemText(ERROR_FILE_NOT_FOUND) + "\r\n");
  const Ran folder = Cli(dir, {L"folder"});
  EXPECT_EQ(folder.status, 1u);
  // Only the first line is compared, so the system's reason for a folder is left open.
  EXPECT_EQ(folder.err.substr(0, folder.err.find('\r')), "Can't open file: folder");
  // Wrong argument counts: none at all, three paths, and two paths with --list.
  EXPECT_EQ(Cli(dir, {}).status, 2u);
  EXPECT_EQ(Cli(dir, {L"a", L"b", L"c"}).status, 2u);
  EXPECT_EQ(Cli(dir, {L"--list", L"a", L"b"}).status, 2u);
}

// In the system's language (Wine takes it from the locale settings it was
// started with, KORVANE_TEST_LANGUAGE=ru here): the summary in each of the
// three Russian plural forms, the details and the system's reason in Russian;
// the exit status and the JSON as in English.
TEST(CliWindowsLanguage, SpeaksTheSystemsLanguage) {
  const char* language = std::getenv("KORVANE_TEST_LANGUAGE");
  if (language == nullptr || std::string(language) != "ru") {
    GTEST_SKIP() << "run with KORVANE_TEST_LANGUAGE=ru and Wine in Russian";
  }
  TempDir dir;
  const std::pair<int, const char*> cases[] = {
      {1, "Найден 1 скрипт\r\nНе удалось записать 1 скрипт\r\n"},
      {2, "Найдено 2 скрипта\r\nНе удалось записать 2 скрипта\r\n"},
      {5, "Найдено 5 скриптов\r\nНе удалось записать 5 скриптов\r\n"},
  };
  for (const auto& [count, summary] : cases) {
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    const char* devices[] = {"CON", "NUL", "AUX", "PRN", "COM1"};  // names Windows refuses
    // Adds count writable and count refused entries, so both lines of the summary show the same
    // number. CON is the first device and so is present in each round, as the check of the reason
    // below needs.
    for (int k = 0; k < count; ++k) {
      w.Entry("s" + std::to_string(k) + ".gsc", Text("x"));
      w.Entry(std::string(devices[k]) + ".gsc", Text("device"));
    }
    const std::wstring name = L"c" + std::to_wstring(count) + L".bin";
    WriteFile(dir / ("c" + std::to_string(count) + ".bin"), bytes);
    // The rounds share one "out" folder, so later ones write s0.gsc over an earlier run's file.
    // The exact summary shows that this is not reported as a replacement, which concerns entries
    // of the same run.
    const Ran r = Cli(dir, {name, L"out"});
    EXPECT_EQ(r.status, 3u);
    EXPECT_EQ(r.out, summary);
    const std::string reason = "CON — имя устройства";
    EXPECT_NE(r.err.find("не удалось записать CON.gsc: " + reason + "\r\n"), std::string::npos)
        << r.err;
    // JSON for programs: English reasons, whatever the language.
    const std::string english = "CON is a device name";
    const Ran json = Cli(dir, {L"--list", L"--json", name});
    EXPECT_EQ(json.status, 3u);
    EXPECT_NE(json.out.find("\"reason\":\"" + english + "\""), std::string::npos) << json.out;
  }
  const Ran missing = Cli(dir, {L"missing file"});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\r')), "Не удаётся открыть файл: missing file");
}

TEST(CliWindows, CtrlBreakStopsAfterTheBlockAndKeepsWhatWasWritten) {
  TempDir dir;
  // The entries stand at the start and the file is then extended by a long run of zeros, so the
  // program has written them and is still reading when the break comes.
  WriteFile(dir / "big.bin", Demo());
  // Sparse: reads as zeros.
  if (auto why = MakeSparse(dir.path() / "big.bin", kLongRunSize)) GTEST_SKIP() << *why;
  const Ran r = Cli(dir, {L"big.bin", L"out"}, std::chrono::milliseconds(500));
  // Cli has already ended the child in this case, so there is no result to judge.
  if (!r.breakSent) {
    GTEST_SKIP() << "this process shares no console with its child (Wine under CTest), so no "
                    "Ctrl-Break can be sent";
  }
  EXPECT_EQ(r.status, 130u);
  EXPECT_EQ(r.out,
            "Interrupted by User\r\nFound 2 script(s)\r\n1 script(s) could not be written\r\n");
  // Written before the break, and kept in spite of it.
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "b.gsc"));
}

TEST(CliWindows, ASecondCtrlBreakEndsAtOnceAsInterrupted) {
  TempDir dir;
  // One entry of 1.5 GiB: the first break waits for it, the second does not.
  std::vector<std::byte> head;
  gen::ContainerWriter w(head);
  // 3 << 29 is 1,610,612,736, just within a signed 32-bit length. The payload given is empty; the
  // file's sparse extension supplies the bytes.
  w.Entry("huge.gsc", std::int32_t{3} << 29, {});
  WriteFile(dir / "huge.bin", head);
  // 7 << 28 is 1.75 GiB, more than the entry's 1.5 GiB and its header, so the entry is not cut off
  // by the end of the file.
  if (auto why = MakeSparse(dir.path() / "huge.bin", std::uintmax_t{7} << 28)) GTEST_SKIP() << *why;
  const Ran r = Cli(dir, {L"huge.bin", L"out"}, std::chrono::milliseconds(300), false, 2);
  if (!r.breakSent) {
    GTEST_SKIP() << "this process shares no console with its child (Wine under CTest), so no "
                    "Ctrl-Break can be sent";
  }
  EXPECT_EQ(r.status, 130u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // handles close with the process
  // The unfinished file is gone, while the folder itself must exist for is_empty to succeed.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST(CliWindows, SlashQuestionMarkIsHelpAndARootRelativePathIsAnInput) {
  TempDir dir;
  WriteFile(dir / "demo.bin", Demo());
  const Ran help = Cli(dir, {L"/?"});
  EXPECT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("OUTPUT_DIR"), std::string::npos) << help.out;
  // A path from the root of the current drive is an input. (Wine reads one
  // with "/" as a path of its host, so that one is only checked to be taken
  // as an input; the one with "\\" is also found.)
  const Ran slashed = Cli(dir, {L"--list", L"/no such folder/demo.bin"});
  EXPECT_EQ(slashed.status, 1u) << slashed.err;
  EXPECT_EQ(slashed.err.substr(0, slashed.err.find('\r')),
            "Can't open file: /no such folder/demo.bin");
  // Cuts off the drive, so C:\x\demo.bin becomes \x\demo.bin. It still resolves because the
  // child's current directory is on the same drive; the next check stops the test if the temporary
  // path does not begin with a drive letter.
  const std::wstring rooted = (dir.path() / "demo.bin").wstring().substr(2);
  ASSERT_EQ(rooted.front(), L'\\');
  const Ran list = Cli(dir, {L"--list", rooted});
  EXPECT_EQ(list.status, 3u) << list.err;  // CON.gsc would be refused
  EXPECT_NE(list.out.find("b.gsc"), std::string::npos) << list.err;
}

TEST(CliWindows, AProcessKilledWhileWritingLeavesNoFile) {
  TempDir dir;
  // One entry of 1.5 GiB at the start of a sparse container: still being written when killed.
  std::vector<std::byte> head;
  gen::ContainerWriter w(head);
  w.Entry("huge.gsc", std::int32_t{3} << 29, {});
  WriteFile(dir / "huge.bin", head);
  if (auto why = MakeSparse(dir.path() / "huge.bin", std::uintmax_t{7} << 28)) GTEST_SKIP() << *why;
  // Created beforehand, so the one entry counted before the kill can only come from the program's
  // writing into it.
  fs::create_directories(dir.path() / "out");
  const Ran r = Cli(dir, {L"huge.bin", L"out"}, std::chrono::milliseconds(1500), true);
  // The 9 is the code Cli passes to TerminateProcess, so it shows that the program had not
  // finished by itself.
  EXPECT_EQ(r.status, 9u);
  EXPECT_EQ(r.entriesBeforeKill, 1u);  // the file being written, under a hidden name
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // handles close with the process
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "out"))
    left.push_back(e.path().string());
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(CliWindows, ListingRefusesWhatExtractionWouldNot) {
  TempDir dir;
  WriteFile(dir / "demo.bin", Demo());
  const std::string reason = "CON is a device name";
  const Ran rows = Cli(dir, {L"--list", L"demo.bin"});
  EXPECT_EQ(rows.status, 3u);
  // In the plain listing a refused entry appears only on stderr, so stdout holds just usable rows.
  // The JSON below keeps it on stdout, marked as refused.
  EXPECT_EQ(rows.out.find("CON.gsc"), std::string::npos) << rows.out;
  EXPECT_NE(rows.out.find("b.gsc"), std::string::npos) << rows.out;
  EXPECT_NE(rows.err.find("would refuse CON.gsc: " + reason + "\r\n"), std::string::npos)
      << rows.err;
  EXPECT_NE(rows.err.find("1 script(s) would be refused"), std::string::npos) << rows.err;
  const Ran json = Cli(dir, {L"--list", L"--json", L"demo.bin"});
  EXPECT_EQ(json.status, 3u);
  EXPECT_NE(json.out.find("\"name\":\"CON.gsc\",\"refused\":true,\"reason\":\"" + reason + "\""),
            std::string::npos)
      << json.out;
}

TEST(CliWindows, NamesWithByte0x80AreLatin1InFilesAndInTheListing) {
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  // The hex escape ends at the dot, which is no hex digit, so the name starts with the single byte
  // 0x80.
  w.Entry("\x80.gsc", Text("euro"));
  WriteFile(dir / "high.bin", container);
  const Ran r = Cli(dir, {L"high.bin", L"out"});
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / L"out" / L"\u0080.gsc"));
  const Ran json = Cli(dir, {L"--list", L"--json", L"high.bin"});
  EXPECT_NE(json.out.find("\"name\":\"\\u0080.gsc\""), std::string::npos) << json.out;
  // Rows into a file are UTF-8: U+0080 is C2 80.
  const Ran rows = Cli(dir, {L"--list", L"high.bin"});
  EXPECT_NE(rows.out.find("\t\xC2\x80.gsc\r\n"), std::string::npos) << rows.out;
}

TEST(CliWindows, NamesThatDifferOnlyInCaseAreOneFile) {
  TempDir dir;
  Bytes container;
  gen::ContainerWriter w(container);
  // The names differ in their separator as well as in case, so both must lead to the same folder
  // before the case matters.
  w.Entry("maps\\A.gsc", Text("first"));
  w.Entry("maps/a.gsc", Text("second"));
  WriteFile(dir / "case.bin", container);
  const Ran r = Cli(dir, {L"case.bin", L"out"});
  // A replacement is reported but is not a failure, and both entries count as found.
  EXPECT_EQ(r.status, 0u) << r.err;
  // On Windows these are one name: the later entry replaces the earlier file, and says so.
  EXPECT_EQ(r.out, "Found 2 script(s)\r\n1 script(s) replaced one written earlier in this run\r\n");
  EXPECT_NE(r.err.find("replaced maps/a.gsc"), std::string::npos) << r.err;
  const auto tree = ReadTree(dir.path() / "out");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.begin()->second, Text("second"));
}

TEST(CliWindows, ADriveRootAsOutputIsThatRoot) {
  wchar_t drive[8] = {};
  // Returns 0 when the variable is not set, which skips the test.
  if (::GetEnvironmentVariableW(L"KORVANE_TEST_DRIVE", drive, 8) == 0) {
    GTEST_SKIP() << "no KORVANE_TEST_DRIVE names a drive mapped to an empty folder";
  }
  TempDir dir;
  WriteFile(dir / "demo.bin", Demo());
  const std::wstring root = std::wstring(drive) + L"\\";
  const Ran r = Cli(dir, {L"demo.bin", root});
  EXPECT_EQ(r.status, 3u) << r.err;
  EXPECT_TRUE(fs::exists(root + L"b.gsc"));
  EXPECT_TRUE(fs::exists(root + L"maps\\mp\\a.gsc"));
  EXPECT_FALSE(fs::exists(dir.path() / "b.gsc"));
  // The drive lies outside the TempDir, so the test removes what it put there. Left behind, these
  // files would let a later run pass without writing anything.
  fs::remove(root + L"b.gsc");
  fs::remove_all(root + L"maps");
}

TEST(CliWindows, PathsInMessagesAreUtf8InAFile) {
  TempDir dir;
  const Ran r = Cli(dir, {L"Данные\\nope-José.bin"});
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.err.substr(0, r.err.find('\r')), "Can't open file: Данные\\nope-José.bin");
}

// The characters shown on the first rows of the console's screen, one row
// after the other as they are (a long line goes on in the next row).
std::wstring ScreenText(HANDLE screen, SHORT rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(screen, &info);
  // One character per cell with no line breaks between rows: a buffer 80 wide and 4 rows give 320
  // characters. A message that wraps is thus still one unbroken string to search.
  std::wstring shown(static_cast<std::size_t>(info.dwSize.X) * static_cast<std::size_t>(rows),
                     L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()), {0, 0},
                                &read);
  // Keeps only what was read; if the call fails, read is still 0 and the result is empty.
  shown.resize(read);
  return shown;
}

TEST(CliWindows, MessagesShowOnAConsoleWhateverItsCodePage) {
  TempDir dir;
  const fs::path folder = dir.path() / L"Данные";
  fs::create_directories(folder);
  const std::wstring missing = (folder / L"nope-José.bin").wstring();
  // A console of this process's own, in code page 437, which has no Cyrillic.
  ::FreeConsole();
  // A process can have only one console, so the old one has to be released first. The test ends
  // without a console, which is why tests that send Ctrl-Break, and need one shared with the
  // child, belong before it.
  if (!::AllocConsole()) GTEST_SKIP() << "no console can be made here: " << ::GetLastError();
  ::SetConsoleOutputCP(437);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // CONOUT$ opens the console's screen even when this process's own stdout is redirected. Read
  // access is needed to get the characters back, and the handle must be inheritable to serve as
  // the child's output.
  const HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &sa, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  const char* cli = std::getenv("KORVANE_CLI");
  ASSERT_NE(cli, nullptr);
  const fs::path program = fs::absolute(cli);
  std::wstring command = Quote(program.wstring()) + L" " + Quote(missing);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION child{};
  // No creation flags, so the child attaches to this process's new console and writes to the
  // screen read below.
  ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               dir.path().c_str(), &startup, &child));
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(status, 1u);
  // Has to be read before the console is released, as its screen goes with it. The console is new,
  // so the message starts in the first rows; four leave space for the long path to wrap.
  const std::wstring shown = ScreenText(screen, 4);
  ::CloseHandle(screen);
  ::FreeConsole();
  EXPECT_NE(shown.find(L"Can't open file: " + missing), std::wstring::npos)
      << "the console shows:\n"
      << fs::path(shown).string();
}

// Payloads go to stdout as their bytes, whatever line ends they hold.
TEST(CliWindows, ToStdoutWritesThePayloadsAsBytes) {
  TempDir dir;
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  // Text mode would turn the lone \n into \r\n, and the existing \r\n into \r\r\n.
  w.Entry("a.gsc", Text("one\nline\r\n"));
  // 0x1A is Ctrl-Z, which text mode takes as the end of a file when reading.
  w.Entry("b.gsc", Text("\x1a two"));
  w.Entry("c.gsc", Text("not chosen"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "c.bin", bytes);
  const Ran r = Cli(dir, {L"-O", L"--exclude", L"c.gsc", L"c.bin"});
  EXPECT_EQ(r.status, 0u);
  // The payloads follow each other with nothing between them, and the summary moves to stderr so
  // that it does not mix with them.
  EXPECT_EQ(r.out, "one\nline\r\n\x1a two");
  EXPECT_EQ(r.err, "Found 2 script(s)\r\n1 script(s) not chosen\r\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// The file index and last write time of a file, which stay while it is untouched.
std::pair<std::uint64_t, std::uint64_t> FileIdentity(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  // Together the two values catch both ways of changing a file: writing in place changes the time,
  // and putting a new file under the name changes the index.
  const bool known = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  // A file that cannot be opened or queried gives a pair of zeros.
  if (!known) return {};
  return {(std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
              info.ftLastWriteTime.dwLowDateTime};
}

TEST(CliWindows, KeepExistingAndOnlyChanged) {
  struct Case {
    const wchar_t* option;
    std::string out;
    std::string same, diff;  // their bytes after the run
    bool sameUntouched, diffUntouched;
  };
  // With -k both existing files stay, whatever they hold, so 2 are kept. With --only-changed the
  // contents decide: same.gsc is left alone and diff.gsc goes from "old" to "new". In both cases
  // missing.gsc is written and 3 are found.
  const Case cases[] = {
      {L"-k", "Found 3 script(s)\r\n2 script(s) kept, already there\r\n", "same", "old", true,
       true},
      {L"--only-changed", "Found 3 script(s)\r\n1 script(s) unchanged\r\n", "same", "new", true,
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    w.Entry("same.gsc", Text("same"));
    w.Entry("diff.gsc", Text("new"));
    w.Entry("missing.gsc", Text("missing"));
    w.Bytes(std::string_view("tail"));
    WriteFile(dir / "c.bin", bytes);
    fs::create_directories(dir.path() / "out");
    WriteFile(dir / "out/same.gsc", Text("same"));
    WriteFile(dir / "out/diff.gsc", Text("old"));
    const auto same = FileIdentity(dir.path() / "out/same.gsc");
    const auto diff = FileIdentity(dir.path() / "out/diff.gsc");
    // Lets the clock move on, so that a file rewritten by the run gets a last write time different
    // from the one just recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // No output folder is given; the files prepared in "out" are the ones met, as that is the
    // default.
    const Ran r = Cli(dir, {c.option, L"c.bin"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(ReadFile(dir / "out/same.gsc") == Text(c.same));
    EXPECT_TRUE(ReadFile(dir / "out/diff.gsc") == Text(c.diff));
    EXPECT_TRUE(ReadFile(dir / "out/missing.gsc") == Text("missing"));
    // Equal contents alone would not show whether the file was rewritten with the same bytes; the
    // identity does.
    EXPECT_EQ(FileIdentity(dir.path() / "out/same.gsc") == same, c.sameUntouched);
    EXPECT_EQ(FileIdentity(dir.path() / "out/diff.gsc") == diff, c.diffUntouched);
    EXPECT_EQ(ReadTree(dir.path() / "out").size(), 3u);  // nothing left beside them
  }
}

}  // namespace
}  // namespace korvane::testing
