// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A pattern for entry names as they are stored. "/" and "\" are both
// separators, in the pattern and in the name alike; "*" matches any bytes
// but a separator, "?" one byte that is not one, "**" any bytes at all, and
// "**/" also nothing (so "a/**/b.gsc" matches "a/b.gsc"); "[...]" is a set
// of bytes (ranges "a-z", "!" or "^" first to negate, "]" first taken
// literally) that never matches a separator. "\" is a separator, not an
// escape: a stored name cannot tell them apart. With ignoreCase ASCII
// letters match either case. The whole name must match.
class Glob {
 public:
  Glob(std::string_view pattern, bool ignoreCase);
  bool Matches(std::string_view name) const;

 private:
  enum class Kind { Byte, Separator, AnyByte, Set, Star, Anything, Folders };
  struct Token {
    Kind kind = Kind::Byte;
    char byte = 0;
    // For a set: ranges of bytes, first and last of each, and whether it is negated.
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    bool negated = false;
  };
  bool Takes(const Token& token, char c) const;

  std::vector<Token> tokens_;
  bool ignoreCase_;
};

// Which entries a run writes: those that match some include (or every one,
// when there is none) and no exclude.
class EntryChoice {
 public:
  EntryChoice(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
              bool ignoreCase);
  bool Chosen(std::string_view name) const;
  // Whether every entry is chosen, whatever its name.
  bool ChoosesAll() const { return includes_.empty() && excludes_.empty(); }

 private:
  std::vector<Glob> includes_, excludes_;
};

}  // namespace korvane
