// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run.h"

// The texts a run's outcome is told in, the same in both windows and in
// korvane-cli.
namespace korvane::ui {

// The outcome as the user reads it, one string per line. A listing wrote
// nothing, so its entries not written are ones that would be refused.
std::vector<std::string> OutcomeLines(const RunOutcome& outcome, std::string_view inputPath,
                                      bool listing = false);

// A message box's contents: its icon, its title and its lines.
struct OutcomeMessage {
  enum class Icon { Information, Warning, Error };
  Icon icon = Icon::Information;
  std::string title;
  std::vector<std::string> lines;
  // The lines as one text, separated by a line feed alone.
  std::string Text() const;
};

// The one message a run ends with.
OutcomeMessage MessageFor(const RunOutcome& outcome, std::string_view inputPath);

}  // namespace korvane::ui
