// SPDX-License-Identifier: MIT
#include "named_lines.h"

#include "console.h"
#include "outcome_text.h"
#include "texts.h"

namespace korvane::cli {

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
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

std::string ShownName(std::string_view name, bool onTerminal) {
#ifdef _WIN32
  // Files and pipes get UTF-8 there, and a name's bytes from 0x80 up are
  // read as Latin-1, as its file is named.
  if (!onTerminal) return Latin1ToUtf8(name);
#endif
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
