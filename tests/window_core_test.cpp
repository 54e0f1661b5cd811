// SPDX-License-Identifier: MIT
// The window's toolkit-free core: the outcome texts and the run session.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "generator.h"
#include "outcome_text.h"
#include "run.h"
#include "run_session.h"
#include "temp_dir.h"

namespace korvane::ui {
namespace {

using testing::ReadTree;
using testing::TempDir;
using testing::Text;
using testing::WriteFile;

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
  std::function<void()> onDispatch;  // what the user does while the run dispatches input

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
  void SetBarMaximum(int) override {}
  void SetBarPosition(int) override {}
  void DispatchPending() override {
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

  // The calls from the first message on.
  std::vector<std::string> CallsFromMessage() const {
    auto at = std::find_if(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.rfind("message ", 0) == 0; });
    return {at, calls.end()};
  }

 private:
  static const char* Name(Control c) {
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

const std::vector<std::string> kRunning = {
    "disable Start",  "enable Stop",         "disable Input",
    "disable Output", "disable BrowseInput", "disable BrowseOutput",
};
const std::vector<std::string> kIdleAgain = {
    "enable Start",  "disable Stop",       "enable Input",
    "enable Output", "enable BrowseInput", "enable BrowseOutput",
};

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
    w.Bytes(std::vector<std::byte>(3 * 65536, std::byte{'.'}));
    const auto last = Text("two");
    w.Entry("last.gsc", static_cast<std::int32_t>(last.size()) + missingBytes, last);
    if (missingBytes == 0) w.Bytes(std::string_view("end"));
    WriteFile(dir / "in.bin", bytes);
    return dir / "in.bin";
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ReadTree(dir.path() / "out")) names.push_back(name);
    return names;
  }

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
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].icon, OutcomeMessage::Icon::Information);
  EXPECT_EQ(view.messages[0].title, "Done");
  EXPECT_EQ(view.messages[0].lines, std::vector<std::string>{"Found 2 script(s)"});
  EXPECT_EQ(view.calls, Then(Then(kRunning, {"message Done"}), kIdleAgain));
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
  EXPECT_EQ(view.messages[0].lines,
            (std::vector<std::string>{"Interrupted by User", "Found 1 script(s)"}));
  EXPECT_EQ(view.CallsFromMessage(), Then({"message Warning"}, kIdleAgain));
  EXPECT_EQ(Written(), std::vector<std::string>{"first.gsc"});

  // The next run is not stopped by the last one's request.
  view.onDispatch = nullptr;
  view.messages.clear();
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
  EXPECT_EQ(view.messages[0].lines,
            (std::vector<std::string>{"Found 2 script(s)",
                                      "1 script(s) cut short by the end of the input"}));
}

TEST_F(Session, AnInputThatCannotBeOpenedIsAnError) {
  view.input = dir / "missing.bin";
  view.output = dir / "out";
  session.Start();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].icon, OutcomeMessage::Icon::Error);
  EXPECT_EQ(view.messages[0].title, "Error");
  ASSERT_EQ(view.messages[0].lines.size(), 2u);
  EXPECT_EQ(view.messages[0].lines[0], "Can't open file: " + view.input);
  EXPECT_FALSE(view.messages[0].lines[1].empty());  // the system's reason, in its words
  EXPECT_EQ(view.CallsFromMessage(), Then({"message Error"}, kIdleAgain));
}

TEST_F(Session, ACloseDuringTheRunEndsTheProgramAfterTheMessage) {
  view.input = Container();
  view.output = dir / "out";
  std::vector<bool> mayClose;
  view.onDispatch = [&] { mayClose.push_back(session.CloseRequested()); };
  session.Start();
  ASSERT_FALSE(mayClose.empty());
  EXPECT_EQ(std::count(mayClose.begin(), mayClose.end(), true), 0);  // the window stays
  // The run went on to its end, and its message came before the end.
  EXPECT_EQ(view.CallsFromMessage(), Then(Then({"message Done"}, kIdleAgain), {"end"}));
  EXPECT_EQ(view.ends, 1);
  EXPECT_TRUE(session.CloseRequested());  // once idle, the window closes at once
}

TEST_F(Session, TheOutputFieldIsTrimmedAndWrittenBack) {
  const std::string input = Container();
  struct Case {
    std::string typed;
    std::optional<std::string> written;  // none: the field is left alone
  };
  const Case cases[] = {
      {dir / "out", std::nullopt},
      {dir / "out" + "\\//", dir / "out"},
      {"\\/\\", ""},                        // only separators: the field becomes empty
      {dir / "out" + "\\ ", std::nullopt},  // a trailing space shields the separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FakeView v;
    RunSession s(v);
    v.input = input;
    v.output = c.typed;
    s.Start();
    std::vector<std::string> expected = kRunning;
    if (c.written) expected.push_back("output " + *c.written);
    expected.push_back("message " + v.messages.at(0).title);
    EXPECT_EQ(v.calls, Then(expected, kIdleAgain));
    EXPECT_EQ(v.output, c.written.value_or(c.typed));
  }
}

TEST_F(Session, StartIsEnabledWhileIdleWhenBothFieldsHoldText) {
  const struct {
    const char *input, *output;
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
  view.onDispatch = [&] {
    session.FieldsChanged();
    startDuringRun.push_back(view.enabled[Control::Start]);
  };
  session.Start();
  ASSERT_FALSE(startDuringRun.empty());
  EXPECT_EQ(std::count(startDuringRun.begin(), startDuringRun.end(), true), 0);
  EXPECT_TRUE(view.enabled[Control::Start]);  // after the run, whatever the fields hold
}

}  // namespace
}  // namespace korvane::ui
