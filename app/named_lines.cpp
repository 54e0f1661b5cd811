// SPDX-License-Identifier: MIT
#include "named_lines.h"

#include "outcome_text.h"

namespace korvane::cli {

std::string ShownName(std::string_view name, bool onTerminal) {
  return ui::ShownName(name, onTerminal);
}

void NamedLines::Add(std::string_view before, std::string_view name, std::string_view after) {
  if (lines_.size() == cap_) {
    ++more_;
    return;
  }
  lines_.push_back(std::string(before) + ShownName(name, onTerminal_) + std::string(after));
}

void NamedLines::Print(std::FILE* to) const {
  for (const auto& line : lines_) std::fprintf(to, "%s\n", line.c_str());
  if (more_ > 0) std::fprintf(to, "and %lld more\n", static_cast<long long>(more_));
}

}  // namespace korvane::cli
