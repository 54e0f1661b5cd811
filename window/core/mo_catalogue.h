// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A compiled gettext catalogue (.mo) read without libintl, as on Windows,
// where none is at hand: the texts and the language's plural rule.
namespace korvane::ui {

// The expression of a catalogue's "Plural-Forms: nplurals=N; plural=EXPR;":
// C's integer operators on n (?:, ||, &&, == != < > <= >=, + -, * / %, !
// and parentheses), evaluated as gettext does, on unsigned long.
class PluralRule {
 public:
  // Null for a header that does not parse.
  static std::optional<PluralRule> Parse(std::string_view pluralForms);
  // The rule of a catalogue without one: English's.
  PluralRule() = default;

  // The form for n; a rule's answer past its forms means the first, as in gettext.
  unsigned long FormFor(unsigned long n) const;
  unsigned long forms() const { return forms_; }

  struct Node {
    enum class Op : std::uint8_t {
      N,
      Number,
      Not,
      Mul,
      Div,
      Mod,
      Add,
      Sub,
      Less,
      Greater,
      LessEq,
      GreaterEq,
      Eq,
      NotEq,
      And,
      Or,
      Choose
    };
    Op op = Op::N;
    unsigned long value = 0;
    int a = -1, b = -1, c = -1;  // operands: indexes into the rule's nodes
  };

 private:
  unsigned long Evaluate(int node, unsigned long n) const;

  unsigned long forms_ = 2;
  std::vector<Node> nodes_;  // the last one is the root
};

class MoCatalogue {
 public:
  // Null for bytes that are not a well-formed catalogue. The bytes must
  // outlive the catalogue: the texts are read in place.
  static std::optional<MoCatalogue> Parse(std::string_view bytes);

  // The translation, or null when the catalogue has none.
  const std::string_view* Find(std::string_view msgid) const;
  // The form for n of a message with a plural, or null.
  std::optional<std::string_view> FindPlural(std::string_view singular, unsigned long n) const;
  const PluralRule& plural() const { return plural_; }
  std::size_t size() const { return texts_.size(); }

 private:
  // Keyed by the singular alone; a translation with forms holds them
  // separated by zero bytes.
  std::unordered_map<std::string_view, std::string_view> texts_;
  PluralRule plural_;
};

}  // namespace korvane::ui
