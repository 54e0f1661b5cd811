// SPDX-License-Identifier: MIT
#include "named_lines.h"

namespace korvane::cli {

std::string ShownName(std::string_view name, bool onTerminal) {
  if (!onTerminal) return std::string(name);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 0xF];
    }
  }
  return shown;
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
