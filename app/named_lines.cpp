// SPDX-License-Identifier: MIT
#include "named_lines.h"

#include "outcome_text.h"

namespace korvane::cli {

std::string ShownName(std::string_view name, bool onTerminal) {
#ifdef _WIN32
  // Files and pipes get UTF-8 there, and a name's bytes from 0x80 up are
  // read as Latin-1, as its file is named.
  if (!onTerminal) {
    std::string text;
    text.reserve(name.size());
    for (const char c : name) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        text += c;
      } else {
        text += static_cast<char>(0xC0 | (b >> 6));
        text += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return text;
  }
#endif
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
