// The window's toolkit-free core: the outcome texts and the run session.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "outcome_text.h"
#include "run.h"

namespace korvane::ui {
namespace {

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

}  // namespace
}  // namespace korvane::ui
