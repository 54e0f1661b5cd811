// SPDX-License-Identifier: MIT
#include "outcome_text.h"

namespace korvane::ui {

std::vector<std::string> OutcomeLines(const RunOutcome& outcome, std::string_view inputPath,
                                      bool listing) {
  std::vector<std::string> lines;
  if (outcome.kind == RunOutcome::Kind::Failed) {
    lines.push_back("Can't open file: " + std::string(inputPath));
    if (outcome.reason) lines.push_back(outcome.reason.message());
    return lines;
  }
  if (outcome.kind == RunOutcome::Kind::Interrupted) lines.emplace_back("Interrupted by User");
  lines.push_back("Found " + std::to_string(outcome.count) + " script(s)");
  if (outcome.notWritten != 0) {
    lines.push_back(std::to_string(outcome.notWritten) +
                    (listing ? " script(s) would be refused" : " script(s) could not be written"));
  }
  if (outcome.cutShort != 0) {
    lines.push_back(std::to_string(outcome.cutShort) +
                    " script(s) cut short by the end of the input");
  }
  return lines;
}

OutcomeMessage MessageFor(const RunOutcome& outcome, std::string_view inputPath) {
  OutcomeMessage m;
  m.title = "Done";
  if (outcome.kind == RunOutcome::Kind::Failed) {
    m.icon = OutcomeMessage::Icon::Error;
    m.title = "Error";
  } else if (outcome.kind == RunOutcome::Kind::Interrupted || outcome.notWritten != 0 ||
             outcome.cutShort != 0) {
    m.icon = OutcomeMessage::Icon::Warning;
    m.title = "Warning";
  }
  m.lines = OutcomeLines(outcome, inputPath);
  return m;
}

std::string OutcomeMessage::Text() const {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace korvane::ui
