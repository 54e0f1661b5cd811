// SPDX-License-Identifier: MIT
// The window's toolkit-free core: the outcome texts and the run session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "generator.h"
#ifndef _WIN32
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "os_posix.h"
#endif
#include "outcome_text.h"
#include "run.h"
#include "run_session.h"
#include "temp_dir.h"
#include "window_layout.h"

namespace korvane::ui {
namespace {

using testing::ReadTree;
using testing::TempDir;
using testing::Text;
using testing::WriteFile;

// One outcome object is reused through the cases, so a field keeps its value until it is assigned
// again. That is why notWritten = 2, set for the interrupted case, shows up once more among the
// lines of the completed one.
TEST(OutcomeText, Lines) {
  RunOutcome o;
  o.count = 127;
  EXPECT_EQ(OutcomeLines(o, "x"), std::vector<std::string>{"Found 127 script(s)"});
  o.kind = RunOutcome::Kind::Interrupted;
  o.count = 0;
  o.notWritten = 2;
  EXPECT_EQ(OutcomeLines(o, "x"),
            (std::vector<std::string>{"Interrupted by User", "Found 0 script(s)",
                                      "2 script(s) could not be written"}));
  // Every count line, the replaced one last.
  o.kind = RunOutcome::Kind::Completed;
  o.count = 5;
  o.cutShort = 1;
  o.replaced = 3;
  EXPECT_EQ(OutcomeLines(o, "x"),
            (std::vector<std::string>{"Found 5 script(s)", "2 script(s) could not be written",
                                      "1 script(s) cut short by the end of the input",
                                      "3 script(s) replaced one written earlier in this run"}));
  // The counts of the previous case (5, 2, 1 and 3) are still set here. The expected text has none
  // of them, so a failed outcome is told by its path and the system's reason alone.
  o.kind = RunOutcome::Kind::Failed;
  o.reason = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(OutcomeLines(o, "in put"),
            (std::vector<std::string>{"Can't open file: in put", "No such file or directory"}));
}

// A window as the session sees it: it records every request, in order, and
// can act as the user at each dispatch of pending input.
class FakeView final : public RunView {
 public:
  std::string input, output;
  std::vector<std::string> calls;
  std::vector<OutcomeMessage> messages;
  std::map<Control, bool> enabled;
  int ends = 0;
  // It is called from inside Start, on the same stack, so a test's lambda can press Stop, ask to
  // close or take snapshots while the run is under way. The lambdas capture test locals by
  // reference, which works because Start returns before those locals go.
  std::function<void()> onDispatch;  // what the user does while the run dispatches input

  // Two records are kept: the map holds the latest state of a control, while calls keeps the
  // order, which is what most tests compare exactly.
  void Enable(Control control, bool on) override {
    enabled[control] = on;
    calls.push_back(std::string(on ? "enable " : "disable ") + Name(control));
  }
  std::string InputText() const override { return input; }
  std::string OutputText() const override { return output; }
  void SetOutputText(const std::string& text) override {
    output = text;
    calls.push_back("output " + text);
  }
  int barMaxima = 0, dispatches = 0;  // how much of a run the window saw
  // The number of calls is counted and the value dropped. A count of 0 is how a test shows that a
  // run ended before it began to scan.
  void SetBarMaximum(int) override { ++barMaxima; }
  void SetBarPosition(int) override {}
  void DispatchPending() override {
    ++dispatches;
    // Calling an empty std::function throws, so the check is what lets tests leave the hook unset
    // or reset it to nullptr to take the user away for a later run.
    if (onDispatch) onDispatch();
  }
  void ShowMessage(const OutcomeMessage& message) override {
    messages.push_back(message);
    calls.push_back("message " + message.title);
  }
  void EndProgram() override {
    ++ends;
    calls.push_back("end");
  }
  // Focus and the stopping state, kept apart from the enabling calls.
  void Focus(Control control) override { cues.push_back(std::string("focus ") + Name(control)); }
  void ShowStopping(bool on) override { cues.push_back(on ? "stopping" : "stopped"); }
  std::vector<std::string> cues;

  // The calls from the first message on.
  std::vector<std::string> CallsFromMessage() const {
    // rfind with position 0 can match at the very start only, so it works as a prefix test. With
    // no message recorded the iterator is the end and the result is empty, which then fails the
    // comparison instead of reading past the vector.
    auto at = std::find_if(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.rfind("message ", 0) == 0; });
    return {at, calls.end()};
  }

 private:
  static const char* Name(Control c) {
    // There is no default branch, so a compiler that checks switches can report an enumerator
    // added without a name here. The "?" below covers a value outside the enumeration.
    switch (c) {
      case Control::Start:
        return "Start";
      case Control::Stop:
        return "Stop";
      case Control::Input:
        return "Input";
      case Control::Output:
        return "Output";
      case Control::BrowseInput:
        return "BrowseInput";
      case Control::BrowseOutput:
        return "BrowseOutput";
    }
    return "?";
  }
};

// The order matters as well as the content: tests compare these lists with the recorded calls
// element by element. Start goes off first and Stop comes on second.
const std::vector<std::string> kRunning = {
    "disable Start",  "enable Stop",         "disable Input",
    "disable Output", "disable BrowseInput", "disable BrowseOutput",
};
// The same six controls in the same order as kRunning, each with the opposite state. It follows
// the message in the expected calls, since the message is shown while the window is still in its
// running state.
const std::vector<std::string> kIdleAgain = {
    "enable Start",  "disable Stop",       "enable Input",
    "enable Output", "enable BrowseInput", "enable BrowseOutput",
};

// The first list is taken by value and extended as a copy, so the shared constants can be passed
// in and stay unchanged. Calls nest to join three lists.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Session : public ::testing::Test {
 protected:
  // A container with one entry in its first block, another past a stretch of
  // filler, and then payloadTail bytes the last entry's header claims but the
  // input does not hold.
  std::string Container(std::int32_t missingBytes = 0) {
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    w.Entry("first.gsc", Text("one"));
    // The filler is 196608 bytes long. It keeps the second entry far from the first, so a run that
    // is stopped or fails early has found first.gsc but not last.gsc.
    w.Bytes(std::vector<std::byte>(3 * 65536, std::byte{'.'}));
    const auto last = Text("two");
    // The header's size is given apart from the payload. With missingBytes = 1000 it claims 1003
    // bytes while the 3 bytes of "two" follow.
    w.Entry("last.gsc", static_cast<std::int32_t>(last.size()) + missingBytes, last);
    // The trailer must be left out when bytes are to be missing. It would be read as part of the
    // claimed payload, and the entry would then lack 997 bytes instead of 1000.
    if (missingBytes == 0) w.Bytes(std::string_view("end"));
    // The file name is fixed, so another call in the same test overwrites the container made
    // before.
    WriteFile(dir / "in.bin", bytes);
    return dir / "in.bin";
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ReadTree(dir.path() / "out")) names.push_back(name);
    return names;
  }

  // The declaration order matters: the session is built on the view and works through it, so the
  // view has to be constructed earlier and destroyed later. The folder outlives both.
  TempDir dir;
  FakeView view;
  RunSession session{view};
};

TEST_F(Session, DoneShowsTheCountAndRestoresTheIdleState) {
  view.input = Container();
  view.output = dir / "out";
  std::vector<bool> runningSeen;
  view.onDispatch = [&] { runningSeen.push_back(session.Running()); };
  session.Start();
  // ASSERT leaves the test at once when it fails, so messages[0] below is not read from an empty
  // vector. The same guard stands before such reads in the other tests.
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].icon, OutcomeMessage::Icon::Information);
  EXPECT_EQ(view.messages[0].title, "Done");
  EXPECT_EQ(view.messages[0].lines,
            (std::vector<std::string>{"Found 2 script(s)", "Written to " + dir / "out"}));
  EXPECT_TRUE(view.messages[0].details.empty());
  // An exact comparison of the whole record: the controls change once before the run, the message
  // comes next, and the controls are restored after it. An extra or misplaced request would fail
  // here.
  EXPECT_EQ(view.calls, Then(Then(kRunning, {"message Done"}), kIdleAgain));
  // Without this the count below would also be 0 if the run had never dispatched, and the check
  // would pass without having seen anything.
  EXPECT_FALSE(runningSeen.empty());
  EXPECT_EQ(std::count(runningSeen.begin(), runningSeen.end(), false), 0);
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(session.Running());
  EXPECT_EQ(view.ends, 0);
  EXPECT_EQ(Written(), (std::vector<std::string>{"first.gsc", "last.gsc"}));
}

TEST_F(Session, StopEndsTheRunWithAWarningAndTheFilesSoFar) {
  view.input = Container();
  view.output = dir / "out";
  std::vector<std::string> callsAtStop;
  // The stop comes from inside a dispatch, as a button press would. The snapshot is taken between
  // Stop and the second Start, so it shows that Stop disables its own button right away, before
  // the run has ended.
  view.onDispatch = [&] {
    if (!session.Running()) return;
    session.Stop();
    callsAtStop = view.calls;
    session.Start();  // a second Start inside the run is ignored
  };
  session.Start();
  EXPECT_EQ(callsAtStop, Then(kRunning, {"disable Stop"}));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].icon, OutcomeMessage::Icon::Warning);
  EXPECT_EQ(view.messages[0].title, "Warning");
  // One script is counted because the stop takes effect before the reading gets past the filler to
  // last.gsc. The output folder is still named, since a file was written there.
  EXPECT_EQ(view.messages[0].lines,
            (std::vector<std::string>{"Interrupted by User", "Found 1 script(s)",
                                      "Written to " + dir / "out"}));
  EXPECT_EQ(view.CallsFromMessage(), Then({"message Warning"}, kIdleAgain));
  EXPECT_EQ(Written(), std::vector<std::string>{"first.gsc"});

  // The next run is not stopped by the last one's request.
  view.onDispatch = nullptr;
  view.messages.clear();
  // The fields still hold the same container and folder, so the second run differs from the first
  // in having nobody press Stop. A stop request left over from before would give "Warning" again.
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].title, "Done");
}

TEST_F(Session, AnInputThatEndsInsideAPayloadIsAWarning) {
  view.input = Container(1000);
  view.output = dir / "out";
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].icon, OutcomeMessage::Icon::Warning);
  EXPECT_EQ(view.messages[0].title, "Warning");
  // The cut entry is still counted among the 2 found, and it is counted again on its own line. The
  // details then say which one it was.
  EXPECT_EQ(view.messages[0].lines,
            (std::vector<std::string>{"Found 2 script(s)",
                                      "1 script(s) cut short by the end of the input",
                                      "Written to " + dir / "out"}));
  EXPECT_EQ(view.messages[0].details, std::vector<std::string>{"cut short last.gsc"});
}

TEST_F(Session, AnInputThatCannotBeOpenedIsAnError) {
  view.input = dir / "missing.bin";
  view.output = dir / "out";
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].icon, OutcomeMessage::Icon::Error);
  EXPECT_EQ(view.messages[0].title, "Error");
  ASSERT_EQ(view.messages[0].lines.size(), 2u);
  // An error names the input exactly as the field holds it, and there is no "Written to" line, as
  // the exact size of 2 above confirms.
  EXPECT_EQ(view.messages[0].lines[0], "Can't open file: " + view.input);
  EXPECT_FALSE(view.messages[0].lines[1].empty());  // the system's reason, in its words
  EXPECT_EQ(view.CallsFromMessage(), Then({"message Error"}, kIdleAgain));
}

#ifndef _WIN32
// The real system, but the input cannot be read past its first 128 KiB.
class UnreadableTailOs final : public PosixOs {
 public:
  Result<std::size_t> ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) override {
    // The limit is 131072 bytes and is checked against the end of the requested range, so a read
    // that merely crosses it fails whole. A request for 65536 bytes at offset 65536 ends exactly
    // on the limit and passes; the same request at 131072 fails. The container is longer than
    // 196608 bytes, so a full scan has to run into this.
    if (offset + static_cast<std::int64_t>(buffer.size()) > (std::int64_t{128} << 10)) {
      return std::make_error_code(std::errc::io_error);
    }
    return PosixOs::ReadAt(fd, offset, buffer);
  }
};

TEST_F(Session, AFailureAfterScriptsWereWrittenSaysHowManyAndWhere) {
  UnreadableTailOs os;
  // A second session on the fixture's view, using the failing system calls. The system object is
  // declared before it so that it outlives it, and the fixture's own session stays idle.
  RunSession failing{view, os};
  view.input = Container();
  view.output = dir / "out";
  failing.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].title, "Error");
  // A read that fails midway is told with the same words as an input that cannot be opened. What
  // had been written by then is told in the details, so these two lines stay the same for both
  // failures.
  EXPECT_EQ(view.messages[0].lines,
            (std::vector<std::string>{"Can't open file: " + view.input,
                                      std::make_error_code(std::errc::io_error).message()}));
  EXPECT_EQ(
      view.messages[0].details,
      std::vector<std::string>{"1 script(s) written to " + dir / "out" + " before the failure"});
  EXPECT_EQ(Written(), std::vector<std::string>{"first.gsc"});
}
#endif

TEST_F(Session, ACloseDuringTheRunEndsTheProgramAfterTheMessage) {
  view.input = Container();
  view.output = dir / "out";
  std::vector<bool> mayClose;
  // The request is repeated at each dispatch. It is refused for the moment but remembered, which
  // is why the program ends later without being asked again.
  view.onDispatch = [&] { mayClose.push_back(session.CloseRequested()); };
  session.Start();
  ASSERT_FALSE(mayClose.empty());
  EXPECT_EQ(std::count(mayClose.begin(), mayClose.end(), true), 0);  // the window stays
  // The run went on to its end, and its message came before the end.
  EXPECT_EQ(view.CallsFromMessage(), Then(Then({"message Done"}, kIdleAgain), {"end"}));
  // However many dispatches asked for the close, the end is requested once.
  EXPECT_EQ(view.ends, 1);
  EXPECT_TRUE(session.CloseRequested());  // once idle, the window closes at once
}

TEST(ShownText, LongLinesAreCutInTheirMiddleByCharacter) {
  // The path is plain ASCII, one byte to a character, so substr can build the expected text for it
  // even though the cut counts characters.
  const std::string path = "/" + std::string(3000, 'a') + "/end.bin";
  const struct {
    std::string text;
    std::size_t length;
    std::string shown;
  } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleve\u2026char"},
      // Cyrillic and CJK are cut between characters, never inside one.
      {"Данные資料Данные", 8, "Данн\u2026ные"},
      {"資料資料資料", 5, "資料\u2026資料"},
      {path, 100, path.substr(0, 50) + "\u2026" + path.substr(path.size() - 49)},
  };
  for (const auto& c : cases) EXPECT_EQ(ElideMiddle(c.text, c.length), c.shown) << c.text;
}

TEST(ShownText, AMessageFitsTheScreenWithItsWholeLinesInTheDetails) {
  OutcomeMessage m;
  const std::string path = "/" + std::string(3000, 'p');
  m.lines = {"Can't open file: " + path, "File name too long"};
  m.details = {"could not write " + std::string(500, 'n') + ".gsc: reason"};
  // With true the details may hold text of any length. The first line is too long for 40
  // characters, so it is cut in the message and its whole text is put ahead of the details. The
  // second line has 18 characters, fits, and is not repeated.
  const OutcomeMessage scrolled = FittedToScreen(m, true, 40);
  EXPECT_EQ(scrolled.lines, (std::vector<std::string>{ElideMiddle(m.lines[0], 40), m.lines[1]}));
  EXPECT_EQ(scrolled.details, (std::vector<std::string>{m.lines[0], m.details[0]}));
  // With false the details are cut to the same 40 characters as the lines, so the long line
  // appears there in its cut form too.
  const OutcomeMessage fixed = FittedToScreen(m, false, 40);
  EXPECT_EQ(fixed.lines, scrolled.lines);
  EXPECT_EQ(fixed.details,
            (std::vector<std::string>{ElideMiddle(m.lines[0], 40), ElideMiddle(m.details[0], 40)}));
  // A message that fits is left as it is.
  OutcomeMessage small;
  small.lines = {"Found 1 script(s)"};
  EXPECT_EQ(FittedToScreen(small, false).lines, small.lines);
  EXPECT_TRUE(FittedToScreen(small, false).details.empty());
}

TEST_F(Session, FocusGoesToStopForTheRunAndBackToStartAfter) {
  view.input = Container();
  view.output = dir / "out";
  std::vector<std::string> cuesDuringRun;
  // The snapshot is overwritten at each dispatch, so what remains is the state at the last one.
  // Focus was therefore moved once, before the first dispatch, and not again while the run went
  // on.
  view.onDispatch = [&] { cuesDuringRun = view.cues; };
  session.Start();
  EXPECT_EQ(cuesDuringRun, std::vector<std::string>{"focus Stop"});
  EXPECT_EQ(view.cues, (std::vector<std::string>{"focus Stop", "focus Start"}));
}

TEST_F(Session, StopShowsStoppingUntilTheRunHasEnded) {
  view.input = Container();
  view.output = dir / "out";
  view.onDispatch = [&] {
    session.Stop();
    session.Stop();  // a second press changes nothing
  };
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.cues,
            (std::vector<std::string>{"focus Stop", "stopping", "stopped", "focus Start"}));
  // One comes from the first press and one from restoring the idle controls after the run. A
  // second press that was not ignored would make it 3.
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "disable Stop"), 2);  // and after
}

TEST_F(Session, StopAndCloseEndsTheProgramOnceTheRunHasStoppedWithoutAMessage) {
  view.input = Container();
  view.output = dir / "out";
  std::vector<bool> mayClose, pending;
  view.onDispatch = [&] {
    if (!session.Running()) return;
    // EndPending is read on both sides of the request, so the pair shows that the request itself
    // is what sets it.
    pending.push_back(session.EndPending());
    mayClose.push_back(session.CloseRequested(CloseChoice::StopAndClose));
    pending.push_back(session.EndPending());
  };
  session.Start();
  // The list has exactly one element, so the hook found the session running once: the request made
  // at the first dispatch stopped the run before another block was handled.
  EXPECT_EQ(mayClose, std::vector<bool>{false});  // the window waits for the run to stop
  EXPECT_EQ(pending, (std::vector<bool>{false, true}));
  // This differs from a plain close request, which lets the run finish and shows its message
  // before the program ends. Here the outcome is left untold and the files written so far stay.
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.ends, 1);
  EXPECT_EQ(view.calls.back(), "end");
  EXPECT_EQ(Written(), std::vector<std::string>{"first.gsc"});  // stopped after the first block
  EXPECT_TRUE(session.CloseRequested());
  // The next run, in a window kept open by a test, tells its outcome again.
  view.onDispatch = nullptr;
  session.Start();
  EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(Session, TheOutputFieldIsTrimmedAndWrittenBack) {
  const std::string input = Container();
  struct Case {
    std::string typed;
    std::optional<std::string> written;  // none: the field is left alone
  };
  // Trailing separators of both kinds are removed, on each platform. The / binds tighter than the
  // +, so the suffix is added to the finished path: "out" followed by a backslash and two slashes
  // comes back as "out". A text with nothing to trim causes no write to the field at all.
  const Case cases[] = {
      {dir / "out", std::nullopt},
      {dir / "out" + "\\//", dir / "out"},
#ifdef _WIN32
      {"\\/\\", "\\"},  // the current drive's root stays a root
#else
      {"\\/\\", ""},  // only separators: the field becomes empty
#endif
      {dir / "out" + "\\ ", std::nullopt},  // a trailing space shields the separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh view and session for each case, so the recorded calls begin empty and can be
    // compared whole.
    FakeView v;
    RunSession s(v);
    v.input = input;
    v.output = c.typed;
    s.Start();
    std::vector<std::string> expected = kRunning;
    // The trimmed text is written back after the controls are disabled and before the message, so
    // its place in the list is part of what is checked.
    if (c.written) expected.push_back("output " + *c.written);
    // The title is taken from the message itself, because the outcome may differ between cases and
    // is not the subject here. If no message came, at(0) throws and the test fails.
    expected.push_back("message " + v.messages.at(0).title);
    EXPECT_EQ(v.calls, Then(expected, kIdleAgain));
    EXPECT_EQ(v.output, c.written.value_or(c.typed));
  }
}

TEST_F(Session, StartIsEnabledWhileIdleWhenBothFieldsHoldText) {
  const struct {
    const char *input, *output;
    // A single space counts as text, so the fields are not trimmed before this decision. Start
    // needs both of them to be non-empty.
    bool start;
  } cases[] = {{"", "out", false}, {"in", "", false}, {"in", "out", true}, {" ", " ", true}};
  for (const auto& c : cases) {
    view.input = c.input;
    view.output = c.output;
    session.FieldsChanged();
    EXPECT_EQ(view.enabled[Control::Start], c.start) << c.input << "|" << c.output;
  }
  // During a run a change leaves Start disabled.
  view.input = Container();
  view.output = dir / "out";
  std::vector<bool> startDuringRun;
  // Both fields hold text at this point, so an idle session would enable Start on this call. That
  // it stays disabled shows the running state takes precedence over the fields.
  view.onDispatch = [&] {
    session.FieldsChanged();
    startDuringRun.push_back(view.enabled[Control::Start]);
  };
  session.Start();
  ASSERT_FALSE(startDuringRun.empty());
  EXPECT_EQ(std::count(startDuringRun.begin(), startDuringRun.end(), true), 0);
  EXPECT_TRUE(view.enabled[Control::Start]);  // after the run, whatever the fields hold
}

// A container holding the given entries, one after the other; the last one's
// header may claim bytes the input does not hold.
std::string ContainerOf(const TempDir& dir, const std::vector<std::string>& names,
                        std::int32_t lastMissing = 0) {
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The payload carries the entry's index, so when a name occurs more than once a test can tell
    // which of the entries ended up in the file.
    const auto payload = Text("payload " + std::to_string(k));
    // Only the last entry may claim missing bytes. An earlier one that claimed too many would take
    // the entries behind it as its payload.
    const bool last = k + 1 == names.size();
    w.Entry(names[k], static_cast<std::int32_t>(payload.size()) + (last ? lastMissing : 0),
            payload);
  }
  WriteFile(dir / "in.bin", bytes);
  return dir / "in.bin";
}

// Runs from another current folder, as a window does after its start.
class InFolder {
 public:
  // The old folder is read in the initialiser, before the body changes it. The current folder
  // belongs to the whole process, so the change must be undone even when a test leaves early,
  // which the destructor does.
  explicit InFolder(const std::filesystem::path& folder)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

TEST_F(Session, TheMessageSaysWhereItWroteAndWhatItReplaced) {
  // One file under three spellings, and the same name twice: three replaced.
  view.input = ContainerOf(dir, {"a/b.gsc", "c.gsc", "a//b.gsc", "a\\b.gsc", "c.gsc"});
  view.output = dir / "out";
  const std::vector<std::string> expected = {"Found 5 script(s)",
                                             "3 script(s) replaced one written earlier in this run",
                                             "Written to " + dir / "out"};
  // The details give each replacing entry with the spelling it has in the container, in the order
  // of the entries, not the path it was written to.
  const std::vector<std::string> details = {"replaced a//b.gsc", "replaced a\\b.gsc",
                                            "replaced c.gsc"};
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].title, "Done");  // what a later entry replaces is no fault
  EXPECT_EQ(view.messages[0].lines, expected);
  EXPECT_EQ(view.messages[0].details, details);
  EXPECT_EQ(view.messages[0].folder, dir / "out");
  EXPECT_EQ(Written(), (std::vector<std::string>{"a/b.gsc", "c.gsc"}));
  // The later entry wins: c.gsc holds the payload of entry 4, not of entry 1.
  EXPECT_EQ(testing::ReadTree(dir.path() / "out")["c.gsc"], Text("payload 4"));

  // A second run over the first one's files replaces only its own.
  view.messages.clear();
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  // Both files already exist now. Had they been counted, the number would be 5 replaced instead of
  // 3.
  EXPECT_EQ(view.messages[0].lines, expected);
  EXPECT_EQ(view.messages[0].details, details);
}

TEST_F(Session, TheDetailsNameEachEntryNotWrittenOrCutShortUpToTwenty) {
  struct Case {
    std::size_t blocked;  // entries whose name is an existing folder
    std::vector<std::string> tail;
  };
  const std::string reason = std::make_error_code(std::errc::is_a_directory).message();
  // The first case stays under the limit and lists its 3 entries in full. The second has 25
  // blocked entries and 1 cut short, 26 in total: 20 are named and the last line stands for the
  // other 6.
  for (const Case& c : {Case{2,
                             {"could not write d0.gsc: " + reason,
                              "could not write d1.gsc: " + reason, "cut short last.gsc"}},
                        Case{25, {"and 6 more"}}}) {
    SCOPED_TRACE(c.blocked);
    TempDir here;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < c.blocked; ++k) {
      names.push_back("d" + std::to_string(k) + ".gsc");
      // A folder that already has the entry's name makes writing the file fail with the same
      // reason on each such entry, while the output folder itself remains usable.
      std::filesystem::create_directories(here.path() / "out" / names.back());
    }
    names.push_back("last.gsc");
    FakeView v;
    RunSession s(v);
    v.input = ContainerOf(here, names, 100);
    v.output = here / "out";
    s.Start();
    ASSERT_EQ(v.messages.size(), 1u);
    const OutcomeMessage& m = v.messages[0];
    EXPECT_EQ(m.title, "Warning");
    EXPECT_EQ(
        m.lines,
        (std::vector<std::string>{
            "Found 1 script(s)", std::to_string(c.blocked) + " script(s) could not be written",
            "1 script(s) cut short by the end of the input", "Written to " + here / "out"}));
    const std::size_t named = std::min<std::size_t>(c.blocked, kNamedLines);
    // One more than the limit, because the closing "and 6 more" line takes a place of its own: 3
    // lines for the first case, 21 for the second.
    ASSERT_EQ(m.details.size(), std::min<std::size_t>(c.blocked + 1, kNamedLines + 1));
    for (std::size_t k = 0; k < named; ++k) {
      EXPECT_EQ(m.details[k], "could not write d" + std::to_string(k) + ".gsc: " + reason);
    }
    // The end of the list is compared with the expected tail: the last 3 lines in the first case
    // and the last one in the second. The cast is there because iterator arithmetic is signed.
    EXPECT_EQ(std::vector<std::string>(m.details.end() - static_cast<long>(c.tail.size()),
                                       m.details.end()),
              c.tail);
  }
}

// As korvane-cli does: said first, as an error, and nothing is scanned.
TEST_F(Session, AnOutputFolderThatCannotBeMadeIsAnErrorSaidBeforeScanning) {
  WriteFile(dir / "file", Text("a file, not a folder"));
  const std::string input = ContainerOf(dir, {"x.gsc", "y\\z.gsc"});
  // The first path is the file itself, the other two would need it to be a folder, one and two
  // levels down. The container is a valid one, so the output is the only thing that can fail.
  for (const std::string& output : {dir / "file", dir / "file" + "/out", dir / "file" + "/a/b"}) {
    SCOPED_TRACE(output);
    FakeView v;
    RunSession s{v};
    v.input = input;
    v.output = output;
    s.Start();
    ASSERT_EQ(v.messages.size(), 1u);
    const OutcomeMessage& m = v.messages[0];
    EXPECT_EQ(m.title, "Error");
    EXPECT_EQ(m.icon, OutcomeMessage::Icon::Error);
    ASSERT_EQ(m.lines.size(), 1u);
#ifdef _WIN32
    // Told with the system's separators, as it was made.
    const std::string shown = std::filesystem::path(output).make_preferred().string();
#else
    const std::string shown = output;
#endif
    const std::string head = "Cannot write to " + shown + ": ";
    // The reason's wording depends on the system, so the test checks the fixed beginning and then
    // that something follows it.
    EXPECT_EQ(m.lines[0].rfind(head, 0), 0u) << m.lines[0];
    EXPECT_GT(m.lines[0].size(), head.size());  // the system's reason
    EXPECT_TRUE(m.details.empty());
    EXPECT_TRUE(m.folder.empty());  // nothing to open
    EXPECT_EQ(v.barMaxima, 0);      // the input was never scanned
    EXPECT_EQ(v.dispatches, 0);
    EXPECT_EQ(v.CallsFromMessage(), Then({"message Error"}, kIdleAgain));
  }
  // The input is still looked at first: a missing one is what is said.
  view.input = dir / "missing.bin";
  view.output = dir / "file";
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].lines[0], "Can't open file: " + view.input);
}

#ifndef _WIN32
// A container on a read-only medium, with the default output folder beside
// it: said first, with the system's reason. Needs the right to mount.
TEST_F(Session, AnOutputFolderOnAReadOnlyMediumIsSaidFirst) {
  const std::string medium = dir / "medium";
  std::filesystem::create_directories(medium);
  // Mounting usually needs privileges that a test run lacks, so a refusal skips the test instead
  // of failing it.
  if (::mount("korvane-test", medium.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  // The guard is set up right after the mount succeeds, so a failed ASSERT below still unmounts.
  // As a local it is destroyed before the fixture's folder, which can then be removed. MNT_DETACH
  // takes the mount out of the tree even if something still has it open.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{medium};
  // The container has to be copied in while the medium is still writable; the remount below then
  // makes it read-only with the file in place.
  WriteFile(medium + "/in.bin", testing::ReadFile(ContainerOf(dir, {"x.gsc"})));
  ASSERT_EQ(::mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  view.input = medium + "/in.bin";
  view.output = kOutputDefault;
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].title, "Error");
  EXPECT_EQ(
      view.messages[0].lines,
      std::vector<std::string>{"Cannot write to " + medium + "/out: " +
                               std::make_error_code(std::errc::read_only_file_system).message()});
  EXPECT_EQ(view.barMaxima, 0);
}
#endif

TEST_F(Session, NamesAreShownWithTheirOddBytesEscaped) {
  // The two bytes after the "a" are one folder name. The first ".." cancels that folder and the
  // second climbs above the output folder, so the entry is refused. The name is shown as it stands
  // in the container, with 0x7f and 0x80 as readable escapes. The other entry gives no detail
  // line.
  view.input = ContainerOf(dir, {"a\x7f\x80/../../x.gsc", "b.gsc"});
  view.output = dir / "out";
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].details,
            std::vector<std::string>{
                "could not write a\\x7f\\x80/../../x.gsc: name leaves the output folder"});
}

TEST_F(Session, ARelativeOutputFolderLiesBesideTheInputWhateverTheCurrentFolder) {
  std::filesystem::create_directories(dir.path() / "data" / "sub");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  ContainerOf(dir, {"x.gsc"});
  // The container is made at the top of the folder and then moved, so that its own folder differs
  // from each current folder the cases use.
  std::filesystem::rename(dir / "in.bin", dir / "data/sub/in.bin");
  struct Case {
    const char* cwd;  // beneath dir
    std::string input;
    std::string output;
    std::string folder;  // where the file goes, beneath dir
  };
  // The second case separates the two candidates: run from "data" with "out", the file goes to
  // data/sub/out, beside the input, and not to data/out. An absolute output is taken as it is.
  const Case cases[] = {
      {"elsewhere", dir / "data/sub/in.bin", "out", "data/sub/out"},
      {"data", dir / "data/sub/in.bin", "out", "data/sub/out"},
      {"data", "sub/in.bin", "out\\deeper", "data/sub/out/deeper"},  // a relative input too
      {"elsewhere", dir / "data/sub/in.bin", dir / "abs", "abs"},
#ifdef _WIN32
      // Told as the system makes it: the name before a ".." is gone.
      {"elsewhere", dir / "data/sub/in.bin", dir / "data\\..\\abs", "abs"},
      {"elsewhere", dir / "data/sub/in.bin", "..\\up", "data/up"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + (" " + c.input + " " + c.output));
    // The target folders are removed before each case, since several cases share one and a file
    // left by an earlier case would satisfy the check below.
    std::filesystem::remove_all(dir.path() / "data/sub/out");
    std::filesystem::remove_all(dir.path() / "abs");
    std::filesystem::remove_all(dir.path() / "data/up");
    FakeView v;
    RunSession s(v);
    v.input = c.input;
    v.output = c.output;
    {
      // The block ends before the checks, so the former current folder is back by then and a
      // failure does not leave the process elsewhere.
      InFolder in(dir.path() / c.cwd);
      s.Start();
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / c.folder / "x.gsc"));
    ASSERT_EQ(v.messages.size(), 1u);
    const std::string line = v.messages[0].lines.back();
    ASSERT_EQ(line.rfind("Written to ", 0), 0u) << line;
    // Spelt with the system's separators.
    EXPECT_EQ(std::filesystem::path(line.substr(11)),
              std::filesystem::path(dir / c.folder).make_preferred());
    EXPECT_EQ(v.output, c.output);  // the field keeps what the user typed
  }
}

// Several files dropped: run one after another into the output folder, and
// one message sums them up, each input's counts in the details.
TEST_F(Session, SeveralInputsRunInTurnWithOneMessage) {
  const auto container = [&](const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    for (const auto& [n, p] : entries) w.Entry(n, Text(p));
    w.Bytes(std::string_view("end"));
    WriteFile(dir / name, bytes);
    return dir / name;
  };
  const std::string a = container("a.bin", {{"x.gsc", "A-x"}, {"y.gsc", "A-y"}});
  // The y.gsc here has the same name as one in the first container, so running both replaces a
  // file across inputs. The second entry climbs out of the output folder and cannot be written.
  const std::string b = container("b.bin", {{"y.gsc", "B-y"}, {"../up.gsc", "up"}});
  const std::string missing = dir / "missing.bin";
  // The system's reason, in its words.
  const std::string notFound = SystemOs().OpenInput(missing).error().message();
  struct Case {
    std::vector<std::string> inputs;
    OutcomeMessage::Icon icon;
    std::vector<std::string> lines, details;
  };
  const std::string written = "Written to " + dir / "out";
  // For the first case the sums are 2 + 1 found, 1 not written and 1 replaced. The details give
  // the counts of each input under its file name, then the single entries. One missing input among
  // others makes a warning; if none can be opened it is an error, and no folder is named.
  const Case cases[] = {
      {{a, b},
       OutcomeMessage::Icon::Warning,
       {"Found 3 script(s)", "1 script(s) could not be written",
        "1 script(s) replaced one written earlier in this run", written},
       {"a.bin: Found 2 script(s)", "b.bin: Found 1 script(s)",
        "b.bin: 1 script(s) could not be written",
        "b.bin: 1 script(s) replaced one written earlier in this run",
        "could not write ../up.gsc: name leaves the output folder", "replaced y.gsc"}},
      {{missing, a},
       OutcomeMessage::Icon::Warning,
       {"Found 2 script(s)", written},
       {"Can't open file: " + missing, notFound, "a.bin: Found 2 script(s)"}},
      {{missing, missing},
       OutcomeMessage::Icon::Error,
       {"Found 0 script(s)"},
       {"Can't open file: " + missing, notFound, "Can't open file: " + missing, notFound}},
      // One input is told as a run of the input field's file.
      {{a}, OutcomeMessage::Icon::Information, {"Found 2 script(s)", written}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.back());
    // The folder is cleared before each case, so the check after the loop sees the files of the
    // last case alone.
    std::filesystem::remove_all(dir.path() / "out");
    FakeView v;
    v.input = c.inputs.front();
    v.output = dir / "out";
    RunSession s(v);
    s.StartEach(c.inputs);
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].icon, c.icon);
    EXPECT_EQ(v.messages[0].lines, c.lines);
    EXPECT_EQ(v.messages[0].details, c.details);
    EXPECT_FALSE(s.Active());
  }
  EXPECT_EQ(testing::ReadTree(dir.path() / "out")["x.gsc"], Text("A-x"));
}

// A stop ends the input being read and the ones after it are not begun.
TEST_F(Session, AStopDuringSeveralInputsSkipsTheRest) {
  const std::string first = Container();
  std::vector<std::byte> bytes;
  // The writer is a temporary, but it appends to the vector it was given, so the bytes remain
  // after it is gone.
  gen::ContainerWriter(bytes).Entry("later.gsc", Text("later"));
  WriteFile(dir / "later.bin", bytes);
  view.output = dir / "out";
  view.input = first;
  // Stop is pressed at each dispatch, the first of which comes while the first container is being
  // read. The request has to hold for the whole list, not just for that input.
  view.onDispatch = [&] { session.Stop(); };
  session.StartEach({first, dir / "later.bin"});
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].lines.front(), "Interrupted by User");
  // The second container is complete and readable, so its file would be there had the run gone on
  // to it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/later.gsc"));
}

}  // namespace
}  // namespace korvane::ui
