// SPDX-License-Identifier: MIT
// korvane-cli on a real pseudo-terminal, as a person sees it: the progress
// bar, the rows, Ctrl-C typed at the keyboard, a pipe closed by `head`; and
// the machine-readable listing and the usage messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli_process.h"
#include "generator.h"
#include "sparse_file.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// What the user sees on a terminal `columns` wide after `bytes` were written
// to it; `wrapped` is set when a line ran past the right edge.
std::vector<std::string> Screen(const std::string& bytes, int columns, bool* wrapped = nullptr) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, col = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const char c = bytes[k];
    std::string& line = lines[row];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (c == '\033' && bytes.compare(k, 3, "\033[K") == 0) {
      if (line.size() > col) line.resize(col);
      k += 2;
    } else {
      const std::size_t width = c == '\t' ? 8 - col % 8 : 1;
      if (col + width > static_cast<std::size_t>(columns) && wrapped != nullptr) *wrapped = true;
      if (line.size() < col + width) line.resize(col + width, ' ');
      line.replace(col, width, c == '\t' ? std::string(width, ' ') : std::string(1, c));
      col += width;
    }
  }
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Runs korvane-cli in cwd with its controlling terminal, stdin and stderr on a
// new pseudo-terminal `columns` wide; stdout goes there too, or into a pipe
// when pipeStdout. `react` sees the output so far and may type into the
// terminal (its master) or close the pipe's reading end; it returns true once
// it has done its part.
Ran OnTerminal(const TempDir& cwd, std::vector<std::string> args, int columns, bool pipeStdout,
               std::function<bool(const Ran& seen, int master, int& pipeRead)> react = {}) {
  args = CliArgs(std::move(args));
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
  int out[2] = {-1, -1};
  if (pipeStdout && ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(pipeStdout ? out[1] : slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(slave);
    if (pipeStdout) ::close(out[0]), ::close(out[1]);
    if (::chdir(cwd.path().c_str()) != 0) ::_exit(99);
    ::execv(args[0].c_str(), Argv(args).data());
    ::_exit(98);
  }
  ::close(slave);
  if (pipeStdout) ::close(out[1]);
  Ran r;
  bool done = !react;
  const auto deadline = steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    ::poll(fds, out[0] >= 0 ? 2 : 1, 100);
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // every copy of the terminal's other end is closed
      r.terminal.append(buffer, static_cast<std::size_t>(n));
    }
    if (out[0] >= 0 && fds[1].revents != 0) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) r.out.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) ::close(out[0]), out[0] = -1;
    }
    if (!done) done = react(r, master, out[0]);
    if (steady_clock::now() > deadline) ::kill(pid, SIGKILL);
  }
  // The terminal may close before the pipe has been read to its end.
  for (char buffer[4096]; out[0] >= 0;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) ::close(out[0]), out[0] = -1;
    if (n > 0) r.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  Finish(pid, r);
  return r;
}

std::vector<std::byte> Bytes(std::string_view s) {
  return Text(s);
}

// A container of groups of entries separated by holes that read as zeros, so
// that the scan takes a while between the groups. Says why when it may not be
// that large.
std::optional<std::string> WriteSparse(const std::string& path,
                                       const std::vector<std::vector<std::string>>& groups,
                                       std::uintmax_t hole) {
  std::vector<std::vector<std::byte>> chunks(groups.size() + 1);
  gen::ContainerWriter(chunks[0]).Bytes(std::string_view("head"));
  std::uintmax_t total = chunks[0].size() + groups.size() * hole;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    gen::ContainerWriter w(chunks[g + 1]);
    w.Bytes(std::string_view("x"));
    for (const auto& name : groups[g]) w.Entry(name, Bytes("body"));
    total += chunks[g + 1].size();
  }
  if (auto why = FileSizeRefused(total)) return why;
  WriteFile(path, chunks[0]);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) fs::resize_file(path, fs::file_size(path) + hole);
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(chunks[g + 1].data()),
               static_cast<std::streamsize>(chunks[g + 1].size()));
  }
  return MakeSparse(path, fs::file_size(path) + hole);
}

TEST(CliTerminal, RowsNeverShareTheBarsLineAndTheBarFitsTheWidth) {
  TempDir dir;
  if (auto why = WriteSparse(dir / "c.bin", {{"a.gsc", "maps\\b.gsc"}, {"c.gsc"}, {"d.gsc"}},
                             std::uintmax_t{256} << 20)) {
    GTEST_SKIP() << *why;
  }
  for (const int columns : {30, 80}) {
    SCOPED_TRACE(columns);
    bool wrapped = false;
    const Ran r = OnTerminal(dir, {"--list", "c.bin"}, columns, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.terminal.find("  0%"), std::string::npos) << "no bar was drawn";
    // What the same command prints without a terminal: rows, then the summary.
    const Ran plain = Cli(dir, {"--list", "c.bin"});
    ASSERT_NE(plain.out.find("\tc.gsc\n"), std::string::npos);
    std::string expected;
    for (const char c : plain.out + plain.err) expected += c == '\n' ? "\r\n" : std::string(1, c);
    EXPECT_EQ(Screen(r.terminal, columns, &wrapped), Screen(expected, columns));
    EXPECT_FALSE(wrapped) << r.terminal;
  }
}

// The frames of the bar drawn so far: each starts at the line's start.
std::vector<std::string> Frames(const std::string& terminal) {
  std::vector<std::string> frames;
  std::size_t at = 0;
  while ((at = terminal.find('\r', at)) != std::string::npos) {
    const std::size_t end = terminal.find_first_of("\r\n\033", at + 1);
    std::string frame = terminal.substr(at + 1, end - at - 1);
    if (frame.ends_with("^C")) frame.resize(frame.size() - 2);  // the terminal's echo
    if (frame.find('%') != std::string::npos) frames.push_back(frame);
    at = end;
  }
  return frames;
}

// The bar shows the scripts written so far, the speed and the time left, and
// drops them (time left last but one, count last) as the width shrinks.
TEST(CliTerminal, TheBarFitsItsPartsToTheWidth) {
  TempDir dir;
  if (auto why = WriteSparse(dir / "big.bin", {{"a.gsc", "b.gsc"}}, kLongRunSize)) {
    GTEST_SKIP() << *why;
  }
  const std::string percent = R"( *\d+%)", count = "  2 written";
  const std::string speed = R"( +\d+(\.\d)? (B|KiB|MiB|GiB|TiB)/s)", left = R"( +\d+(:\d\d)+ left)";
  struct Case {
    int columns;
    std::string frame;  // the last frame, once the speed is known
  };
  const Case cases[] = {
      {7, "^" + percent + "$"},
      {20, "^" + percent + count + "$"},
      {36, "^" + percent + count + left + "$"},
      {60, R"(^\[[# ]{12}\] )" + percent + count + speed + left + "$"},
      {120, R"(^\[[# ]{40}\] )" + percent + count + speed + left + "$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    fs::remove_all(dir.path() / "out");
    const std::regex expected(c.frame);
    bool matched = false;
    const Ran r = OnTerminal(dir, {"big.bin", "out"}, c.columns, false,
                             [&](const Ran& seen, int master, int&) {
                               // The speed is known after half a second.
                               const auto frames = Frames(seen.terminal);
                               if (frames.empty() || !fs::exists(dir.path() / "out/b.gsc") ||
                                   !std::regex_match(frames.back(), expected)) {
                                 return false;
                               }
                               matched = true;
                               return ::write(master, "\x03", 1) == 1;
                             });
    EXPECT_TRUE(matched) << r.terminal;
    EXPECT_EQ(r.status, 130);
    for (const auto& frame : Frames(r.terminal)) {
      EXPECT_LE(frame.size() + 3, static_cast<std::size_t>(c.columns)) << frame;
    }
  }
}

TEST(CliTerminal, CtrlCSaysWhatHappensAndLeavesOnlyTheMessages) {
  TempDir dir;
  if (auto why = WriteSparse(dir / "big.bin", {{"a.gsc", "b.gsc"}}, kLongRunSize)) {
    GTEST_SKIP() << *why;
  }
  bool typed = false;
  const Ran r =
      OnTerminal(dir, {"big.bin", "out"}, 80, false, [&](const Ran& seen, int master, int&) {
        // Once both entries are written: a stop is acted on between entries.
        if (seen.terminal.find('%') == std::string::npos ||
            !std::filesystem::exists(dir.path() / "out/b.gsc")) {
          return false;
        }
        typed = ::write(master, "\x03", 1) == 1;  // the interrupt key
        return true;
      });
  ASSERT_TRUE(typed);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.terminal.find("^C"), std::string::npos) << "the terminal echoed nothing";
  EXPECT_EQ(Screen(r.terminal, 80),
            (std::vector<std::string>{
                "Stopping after the script being written; press Ctrl-C again to stop at once",
                "Interrupted by User", "Found 2 script(s)"}));
}

// The second Ctrl-C, in the middle of a long script, ends the program at once;
// the bar's line is ended first, so that the shell's prompt is not drawn on it.
TEST(CliTerminal, ASecondCtrlCEndsTheBarsLine) {
  TempDir dir;
  std::vector<std::byte> head;
  gen::ContainerWriter(head).Entry("huge.gsc", std::numeric_limits<std::int32_t>::max(), {});
  WriteFile(dir / "huge.bin", head);
  if (auto why = MakeSparse(dir / "huge.bin", std::uintmax_t{1} << 31)) GTEST_SKIP() << *why;
  fs::create_directories(dir.path() / "out");
  int typed = 0;
  const auto notice = "Stopping after the script being written";
  const Ran r =
      OnTerminal(dir, {"huge.bin", "out"}, 80, false, [&](const Ran& seen, int master, int&) {
        // Past 0%: the script (at the start) is being written.
        const auto frames = Frames(seen.terminal);
        const bool writing = !frames.empty() && frames.back().find("  0%") == std::string::npos;
        if (typed == 0 && writing) {
          typed += static_cast<int>(::write(master, "\x03", 1));
        } else if (const auto at = seen.terminal.find(notice);
                   // and once the bar is drawn again below it
                   typed == 1 && at != std::string::npos &&
                   seen.terminal.find('%', at) != std::string::npos) {
          typed += static_cast<int>(::write(master, "\x03", 1));
        }
        return typed == 2;
      });
  ASSERT_EQ(typed, 2);
  EXPECT_EQ(r.signal, SIGINT);
  const auto screen = Screen(r.terminal, 80);
  ASSERT_EQ(screen.size(), 2u) << r.terminal;
  EXPECT_EQ(screen[0].find(notice), 0u);
  EXPECT_EQ(screen[1].find('['), 0u) << "the bar was not left as it stood";
  const std::string afterBar = r.terminal.substr(r.terminal.rfind('%'));
  EXPECT_NE(afterBar.find('\n'), std::string::npos) << "the bar's line was not ended";
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// `korvane-cli --list ... | head`: the rows go through the pipe, back to the
// same screen, so no bar is drawn; a closed pipe ends the program as it ends
// any such program (the shell shows 141), with nothing on the screen.
TEST(CliTerminal, ThroughHeadNoBarMeetsTheRows) {
  TempDir dir;
  std::vector<std::string> first, second;
  for (int k = 0; k < 400; ++k) {
    first.push_back("first\\entry-" + std::to_string(k) + ".gsc");
    second.push_back("second\\entry-" + std::to_string(k) + ".gsc");
  }
  if (auto why = WriteSparse(dir / "many.bin", {first, second}, std::uintmax_t{512} << 20)) {
    GTEST_SKIP() << *why;
  }
  const Ran r =
      OnTerminal(dir, {"--list", "many.bin"}, 80, true, [&](const Ran& seen, int, int& pipeRead) {
        // `head -1`: one line, then it goes away.
        if (seen.out.find('\n') == std::string::npos) return false;
        ::close(pipeRead);
        pipeRead = -1;
        return true;
      });
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.terminal, "");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "5\t4\tfirst\\entry-0.gsc");

  // Read to its end, the same listing shows the summary alone on the screen.
  const Ran whole = OnTerminal(dir, {"--list", "many.bin"}, 80, true);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(Screen(whole.terminal, 80), std::vector<std::string>{"Found 800 script(s)"});
}

// `korvane-cli -O ... | less`: the payloads go through the pipe and no bar
// meets them; a pipe closed early ends the program quietly (141).
TEST(CliTerminal, ToStdoutThroughAPipeClosedEarly) {
  TempDir dir;
  std::vector<std::string> names;
  for (int k = 0; k < 400; ++k) names.push_back("p\\entry-" + std::to_string(k) + ".gsc");
  if (auto why = WriteSparse(dir / "many.bin", {names, names}, std::uintmax_t{512} << 20)) {
    GTEST_SKIP() << *why;
  }
  const Ran r = OnTerminal(dir, {"-O", "many.bin"}, 80, true, [&](const Ran& seen, int, int& pipeRead) {
    if (seen.out.empty()) return false;
    ::close(pipeRead);
    pipeRead = -1;
    return true;
  });
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.terminal, "");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));

  // Read to its end, the summary alone is on the screen, without a bar.
  const Ran whole = OnTerminal(dir, {"-O", "many.bin"}, 80, true);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(Screen(whole.terminal, 80), std::vector<std::string>{"Found 800 script(s)"});
  EXPECT_EQ(whole.terminal.find('%'), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// Names hold bytes up to 0x80: a terminal is shown 0x7F and 0x80 escaped,
// while a pipe or a file gets the bytes as stored.
TEST(CliTerminal, NamesAreEscapedOnATerminalAndRawElsewhere) {
  TempDir dir;
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  w.Bytes(std::string_view("head"));
  w.Entry("odd\x7f\x80.gsc", Bytes("x"));
  w.Entry("up\\..\\bad\x7f.gsc", Bytes("y"));
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "c.bin", bytes);
  const std::string row = "4\t1\todd\x7f\x80.gsc", refused = "up\\..\\bad\x7f.gsc";
  const std::string shownRefused = "up\\..\\bad\\x7f.gsc";
  const std::string why = ": name leaves the output folder";

  const Ran list = OnTerminal(dir, {"--list", "c.bin"}, 80, false);
  EXPECT_EQ(Screen(list.terminal, 80),
            (std::vector<std::string>{"4       1       odd\\x7f\\x80.gsc",
                                      "would refuse " + shownRefused + why, "Found 1 script(s)",
                                      "1 script(s) would be refused"}));
  const Ran extract = OnTerminal(dir, {"c.bin", "out"}, 80, false);
  EXPECT_EQ(Screen(extract.terminal, 80),
            (std::vector<std::string>{"could not write " + shownRefused + why, "Found 1 script(s)",
                                      "1 script(s) could not be written"}));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "odd\x7f\x80.gsc"));
  for (const Ran* r : {&list, &extract}) {
    EXPECT_EQ(r->terminal.find_first_of("\x7f\x80"), std::string::npos) << r->terminal;
  }

  // Rows into a pipe, the rest on the terminal.
  const Ran piped = OnTerminal(dir, {"--list", "c.bin"}, 80, true);
  EXPECT_EQ(piped.out, row + "\n");
  EXPECT_NE(piped.terminal.find("would refuse " + shownRefused + why), std::string::npos);
  // No terminal at all.
  const Ran plain = Cli(dir, {"--list", "c.bin"});
  EXPECT_EQ(plain.out, row + "\n");
  EXPECT_EQ(plain.err, "would refuse " + refused + why +
                           "\nFound 1 script(s)\n1 script(s) would be refused\n");
}

TEST(CliList, JsonArrayOfEveryEntry) {
  TempDir dir;
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  std::vector<std::int64_t> at;
  w.Bytes(std::string_view("head"));
  at.push_back(w.offset());
  w.Entry("maps\\mp\\a.gsc", Bytes("main() {}\n"));
  at.push_back(w.offset());
  w.Entry("odd\x7f\x80 \"q\".gsc", Bytes("x"));
  at.push_back(w.offset());
  w.Entry("x\\..\\evil.gsc", Bytes("abc"));
  at.push_back(w.offset());
  w.Entry("neg.gsc", -5, {});
  at.push_back(w.offset());
  w.Entry("last.gsc", {});
  w.Bytes(std::string_view("tail"));
  WriteFile(dir / "c.bin", bytes);

  const Ran r = Cli(dir, {"--list", "--json", "c.bin"});
  EXPECT_EQ(r.status, 3);  // some entries would be refused
  EXPECT_EQ(r.err,
            "would refuse x\\..\\evil.gsc: name leaves the output folder\n"
            "would refuse neg.gsc: negative size\n"
            "Found 3 script(s)\n2 script(s) would be refused\n");
  EXPECT_NE(r.out.find(R"("odd\u007f\u0080 \"q\".gsc")"), std::string::npos) << r.out;
  for (const char c : r.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << r.out;
  const auto parsed = nlohmann::json::parse(r.out);  // the whole of stdout
  auto expected = nlohmann::json::parse(R"([
    {"size": 10, "name": "maps\\mp\\a.gsc", "refused": false},
    {"size": 1, "name": "odd\u007f\u0080 \"q\".gsc", "refused": false},
    {"size": 3, "name": "x\\..\\evil.gsc", "refused": true, "reason": "name leaves the output folder"},
    {"size": -5, "name": "neg.gsc", "refused": true, "reason": "negative size"},
    {"size": 0, "name": "last.gsc", "refused": false}
  ])");
  for (std::size_t k = 0; k < at.size(); ++k) expected[k]["offset"] = at[k];
  EXPECT_EQ(parsed, expected) << r.out;

  WriteFile(dir / "none.bin", Bytes("nothing here"));
  const Ran empty = Cli(dir, {"--list", "--json", "none.bin"});
  EXPECT_EQ(empty.out, "[]\n");
  EXPECT_EQ(Cli(dir, {"--json", "none.bin"}).status, 2);  // only with --list
}

TEST(CliUsage, UnknownOptionsAndInputsThatCannotBeScanned) {
  TempDir dir;
  WriteFile(dir / "c.bin", {});
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = "Run with --help for more information.\n";
  const std::string notAFile = "The input must be a file or a block device\n";
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown option --bogus\n" + usage},
      {{"--list", "--bogus=1", "c.bin"}, 2, "unknown option --bogus=1\n" + usage},
      {{"c.bin", "-x"}, 2, "unknown option -x\n" + usage},
      {{"-"}, 1, "Can't open file: -\n" + notAFile},
      {{"--list", "fifo"}, 1, "Can't open file: fifo\n" + notAFile},  // and it does not wait
      {{"/dev/null"}, 1, "Can't open file: /dev/null\n" + notAFile},
  };
  for (const Case& c : cases) {
    const Ran r = Cli(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  // After "--" a name is a name.
  const Ran named = Cli(dir, {"--list", "--", "-x"});
  EXPECT_EQ(named.err, "Can't open file: -x\nNo such file or directory\n");
}

}  // namespace
}  // namespace korvane::testing
