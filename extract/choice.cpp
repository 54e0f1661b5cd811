// SPDX-License-Identifier: MIT
#include "choice.h"

#include <algorithm>

#include "paths.h"

namespace korvane {

namespace {

// Decides which entry names are chosen by include and exclude patterns. The Glob constructor turns
// a pattern into tokens once; Matches then runs a name through them, asking Takes about tokens
// that consume a single byte. EntryChoice combines the results of its two lists. Case folding
// covers ASCII letters, and other bytes compare as they are.
char Folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Glob::Glob(std::string_view pattern, bool ignoreCase) : ignoreCase_(ignoreCase) {
  for (std::size_t k = 0; k < pattern.size();) {
    Token token;
    const char c = pattern[k];
    if (c == '*') {
      std::size_t stars = 0;
      while (k < pattern.size() && pattern[k] == '*') ++stars, ++k;
      if (stars == 1) {
        token.kind = Kind::Star;
      } else if (k < pattern.size() && IsSeparator(pattern[k])) {
        token.kind = Kind::Folders;  // takes its separator with it
        ++k;
      } else {
        token.kind = Kind::Anything;
      }
    } else if (c == '?') {
      token.kind = Kind::AnyByte;
      ++k;
    } else if (IsSeparator(c)) {
      token.kind = Kind::Separator;
      ++k;
    } else if (c == '[') {
      std::size_t at = k + 1;
      if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
        token.negated = true;
        ++at;
      }
      // "]" right after the opening (or its "!") is a member, not the end.
      std::size_t end = pattern.find(']', at + 1);
      // Just the "[" is consumed here, so a "!" or "^" after it is read again as an ordinary byte.
      if (at >= pattern.size() || end == std::string_view::npos) {
        token.byte = c;  // no closing "]": a plain "["
        ++k;
      } else {
        token.kind = Kind::Set;
        for (std::size_t m = at; m < end; ++m) {
          auto first = static_cast<unsigned char>(pattern[m]);
          auto last = first;
          // A "-" forms a range when a member follows it before the "]": "[a-c]" is one range,
          // while "[a-]" holds "a" and "-" separately.
          if (m + 2 < end && pattern[m + 1] == '-') {
            last = static_cast<unsigned char>(pattern[m + 2]);
            m += 2;
          }
          token.ranges.emplace_back(first, last);
        }
        k = end + 1;
      }
    } else {
      token.byte = c;
      ++k;
    }
    tokens_.push_back(std::move(token));
  }
}

bool Glob::Takes(const Token& token, char c) const {
  switch (token.kind) {
    case Kind::Byte:
      return ignoreCase_ ? Folded(token.byte) == Folded(c) : token.byte == c;
    case Kind::Separator:
      return IsSeparator(c);
    case Kind::AnyByte:
      return !IsSeparator(c);
    case Kind::Set: {
      if (IsSeparator(c)) return false;
      const auto in = [&](char b) {
        const auto u = static_cast<unsigned char>(b);
        return std::any_of(token.ranges.begin(), token.ranges.end(),
                           [&](const auto& r) { return u >= r.first && u <= r.second; });
      };
      bool member = in(c);
      // Both cases are tried before negation is applied, so when case is ignored "[A-C]" takes "b"
      // and "[!a]" refuses "A".
      if (!member && ignoreCase_) {
        const char lower = Folded(c);
        const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : c;
        member = in(lower) || in(upper);
      }
      return member != token.negated;
    }
    default:
      return false;
  }
}

// Follows every way through the pattern at once: after each token, the name
// positions it can have reached. Time is the pattern's length times the
// name's, whatever the stars.
bool Glob::Matches(std::string_view name) const {
  const std::size_t n = name.size();
  std::vector<char> at(n + 1, 0), next(n + 1, 0);
  // Position i means the first i bytes are consumed. An empty pattern leaves just position 0, and
  // so matches only an empty name.
  at[0] = 1;
  for (const Token& token : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (token.kind) {
      case Kind::Star:
        for (std::size_t i = 0; i <= n; ++i) {
          if (!at[i]) continue;
          next[i] = 1;
          // Stops at a position that is already reachable, since the outer loop extends from there
          // itself; this keeps the step linear in the name's length.
          for (std::size_t j = i; j < n && !IsSeparator(name[j]) && !at[j + 1]; ++j)
            next[j + 1] = 1;
        }
        break;
      case Kind::Anything: {
        // Some position is reachable here, because a token that leaves none ends the match below.
        // Everything from the first one on becomes reachable, separators included.
        const auto first = std::find(at.begin(), at.end(), 1);
        std::fill(next.begin() + (first - at.begin()), next.end(), 1);
        break;
      }
      case Kind::Folders: {
        // Nothing, or anything that ends in a separator.
        bool reached = false;
        // For "x/y/a" from position 0, this reaches 0, 2 and 4: the start and the place after each
        // separator.
        for (std::size_t i = 0; i <= n; ++i) {
          if (at[i]) {
            next[i] = 1;
            reached = true;
          }
          if (reached && i < n && IsSeparator(name[i])) next[i + 1] = 1;
        }
        break;
      }
      default:
        for (std::size_t i = 0; i < n; ++i) {
          if (at[i] && Takes(token, name[i])) next[i + 1] = 1;
        }
        break;
    }
    for (const char c : next) any = any || c;
    if (!any) return false;
    at.swap(next);
  }
  // The whole name must be consumed; a match of its beginning is not enough.
  return at[n] != 0;
}

EntryChoice::EntryChoice(const std::vector<std::string>& includes,
                         const std::vector<std::string>& excludes, bool ignoreCase) {
  for (const auto& g : includes) includes_.emplace_back(g, ignoreCase);
  for (const auto& g : excludes) excludes_.emplace_back(g, ignoreCase);
}

// An empty include list lets every name through to the excludes, and an exclude wins over an
// include.
bool EntryChoice::Chosen(std::string_view name) const {
  const auto matches = [&](const Glob& g) { return g.Matches(name); };
  if (!includes_.empty() && std::none_of(includes_.begin(), includes_.end(), matches)) return false;
  return std::none_of(excludes_.begin(), excludes_.end(), matches);
}

}  // namespace korvane
