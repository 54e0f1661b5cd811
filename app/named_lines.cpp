// SPDX-License-Identifier: MIT
#include "named_lines.h"

#include "console.h"
#include "outcome_text.h"
#include "texts.h"

namespace korvane::cli {

std::string ShownName(std::string_view name, bool onTerminal) {
  return ui::ShownName(name, onTerminal);
}

void NamedLines::Add(std::string_view pattern, std::string_view name, std::string_view reason) {
  if (lines_.size() == cap_) {
    ++more_;
    return;
  }
  lines_.push_back(ui::Fill(pattern, {ShownName(name, onTerminal_), reason}));
}

void NamedLines::Print(std::FILE* to) const {
  for (const auto& line : lines_) app::Print(to, line + "\n");
  if (more_ > 0) app::Print(to, ui::MoreLine(more_) + "\n");
}

}  // namespace korvane::cli
