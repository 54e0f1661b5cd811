// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// A name as it is shown: on a terminal every byte below 0x20 or from 0x7F up
// (which the terminal would act on, or show as some other character) as
// \xNN; anywhere else the bytes as they are, for the programs that read them
// (on Windows as UTF-8, the byte 0x80 being U+0080 there).
std::string ShownName(std::string_view name, bool onTerminal);

// The bytes read as Latin-1 (each byte the character of the same value), in
// UTF-8: how a name's bytes from 0x80 up are written where UTF-8 is expected.
std::string Latin1ToUtf8(std::string_view bytes);

// Lines that each name an entry ("could not write NAME: REASON"): the first
// `cap` of them, then "and N more".
class NamedLines {
 public:
  explicit NamedLines(bool onTerminal, std::size_t cap = 20) : onTerminal_(onTerminal), cap_(cap) {}
  // The line is the pattern with {0} the name as shown and {1} the reason.
  void Add(std::string_view pattern, std::string_view name, std::string_view reason);
  void Print(std::FILE* to) const;

 private:
  bool onTerminal_;
  std::size_t cap_;
  std::vector<std::string> lines_;
  std::int64_t more_ = 0;
};

}  // namespace korvane::cli
