// SPDX-License-Identifier: MIT
#include "mo_catalogue.h"

#include <cctype>
#include <cstring>

namespace korvane::ui {

namespace {

using Op = PluralRule::Node::Op;

// Recursive descent over the expression, by C's precedence; each rule
// returns the index of the node it made, or -1 on a syntax error.
class RuleParser {
 public:
  // The parser keeps a view of the text and a reference to the caller's vector, so both must
  // outlive it. Nodes refer to each other by index in that vector, which stays valid when
  // push_back reallocates it.
  RuleParser(std::string_view text, std::vector<PluralRule::Node>& nodes)
      : text_(text), nodes_(nodes) {}

  // Requires the expression to use up the whole text: "n > 1)" parses as far as the bracket and is
  // then refused. On success the root is the last node pushed, because each operator is made after
  // its operands, and FormFor relies on that.
  int Whole() {
    const int root = Conditional();
    Skip();
    return root >= 0 && at_ == text_.size() ? root : -1;
  }

 private:
  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Consumes the token only on a match. On false at most white space has been passed, so the
  // caller can try another token at the same place.
  bool Take(std::string_view token) {
    Skip();
    if (text_.substr(at_, token.size()) != token) return false;
    // "<" is not the start of "<=", "!" not that of "!=".
    if (token.size() == 1 && at_ + 1 < text_.size() && text_[at_ + 1] == '=' &&
        (token == "<" || token == ">" || token == "!" || token == "=")) {
      return false;
    }
    at_ += token.size();
    return true;
  }
  // Two negative values mean different things here: -1 is an operand the operator does not have,
  // -2 one that failed to parse. A failed operand adds no node and hands -2 upwards, which ends
  // the callers' loops.
  int Make(Op op, int a = -1, int b = -1, int c = -1, unsigned long value = 0) {
    if (a == -2 || b == -2 || c == -2) return -2;
    nodes_.push_back({op, value, a, b, c});
    return static_cast<int>(nodes_.size()) - 1;
  }
  // A failed operand makes the whole expression fail (-2 propagates).
  static int Bad(int node) { return node < 0 ? -2 : node; }

  // Both branches recurse into the whole rule, so "a ? 0 : b ? 1 : 2" groups to the right as in C.
  // Without a "?" the test itself is the result, and a "?" without its ":" is an error.
  int Conditional() {
    const int test = Bad(Or());
    if (test < 0 || !Take("?")) return test;
    const int yes = Bad(Conditional());
    if (yes < 0 || !Take(":")) return -2;
    const int no = Bad(Conditional());
    return Make(Op::Choose, test, yes, no);
  }
  // The binary levels from here to Product share one shape: parse an operand of the next tighter
  // level, then fold each further one into the left side.
  int Or() {
    int left = Bad(And());
    while (left >= 0 && Take("||")) left = Make(Op::Or, left, Bad(And()));
    return left;
  }
  int And() {
    int left = Bad(Equality());
    while (left >= 0 && Take("&&")) left = Make(Op::And, left, Bad(Equality()));
    return left;
  }
  int Equality() {
    int left = Bad(Relation());
    while (left >= 0) {
      if (Take("==")) {
        left = Make(Op::Eq, left, Bad(Relation()));
      } else if (Take("!=")) {
        left = Make(Op::NotEq, left, Bad(Relation()));
      } else {
        break;
      }
    }
    return left;
  }
  int Relation() {
    int left = Bad(Sum());
    while (left >= 0) {
      if (Take("<=")) {
        left = Make(Op::LessEq, left, Bad(Sum()));
      } else if (Take(">=")) {
        left = Make(Op::GreaterEq, left, Bad(Sum()));
      } else if (Take("<")) {
        left = Make(Op::Less, left, Bad(Sum()));
      } else if (Take(">")) {
        left = Make(Op::Greater, left, Bad(Sum()));
      } else {
        break;
      }
    }
    return left;
  }
  // Folding to the left matters for "-": "10 - 3 - 2" becomes (10 - 3) - 2 = 5, where grouping to
  // the right would give 9.
  int Sum() {
    int left = Bad(Product());
    while (left >= 0) {
      if (Take("+")) {
        left = Make(Op::Add, left, Bad(Product()));
      } else if (Take("-")) {
        left = Make(Op::Sub, left, Bad(Product()));
      } else {
        break;
      }
    }
    return left;
  }
  int Product() {
    int left = Bad(Unary());
    while (left >= 0) {
      if (Take("*")) {
        left = Make(Op::Mul, left, Bad(Unary()));
      } else if (Take("/")) {
        left = Make(Op::Div, left, Bad(Unary()));
      } else if (Take("%")) {
        left = Make(Op::Mod, left, Bad(Unary()));
      } else {
        break;
      }
    }
    return left;
  }
  // "!" applies to the next unary operand only, so "!n == 0" means (!n) == 0. Brackets make no
  // node of their own; the inner expression's index is returned as it is.
  int Unary() {
    if (Take("!")) return Make(Op::Not, Bad(Unary()));
    Skip();
    if (Take("(")) {
      const int inner = Bad(Conditional());
      return inner >= 0 && Take(")") ? inner : -2;
    }
    if (at_ < text_.size() && text_[at_] == 'n') {
      ++at_;
      return Make(Op::N);
    }
    if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      unsigned long value = 0;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
        value = value * 10 + static_cast<unsigned long>(text_[at_] - '0');
        ++at_;
      }
      return Make(Op::Number, -1, -1, -1, value);
    }
    return -2;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<PluralRule::Node>& nodes_;
};

// The value after "key=" in the header's "nplurals=2; plural=...;" text, up
// to its ";" (or the line's end).
std::optional<std::string_view> Field(std::string_view forms, std::string_view key) {
  // A key counts only at the start or after a space, tab or ";", and with "=" behind it. Looking
  // for "plural" in "nplurals=2; plural=n != 1;" thus passes over the match inside "nplurals" and
  // returns "n != 1".
  std::size_t at = 0;
  while ((at = forms.find(key, at)) != std::string_view::npos) {
    const bool starts =
        at == 0 || forms[at - 1] == ' ' || forms[at - 1] == ';' || forms[at - 1] == '\t';
    std::size_t after = at + key.size();
    while (after < forms.size() && forms[after] == ' ') ++after;
    if (starts && after < forms.size() && forms[after] == '=') {
      std::string_view value = forms.substr(after + 1);
      return value.substr(0, value.find_first_of(";\n"));
    }
    at += key.size();
  }
  return std::nullopt;
}

// The caller must have checked that four bytes exist at the offset. memcpy is used because the
// offset need not be aligned for a 32-bit read; swapped reverses the bytes, turning 0xde120495
// into 0x950412de.
std::uint32_t Word(std::string_view bytes, std::size_t at, bool swapped) {
  std::uint32_t w = 0;
  std::memcpy(&w, bytes.data() + at, 4);
  if (swapped) {
    w = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
  }
  return w;
}

}  // namespace

std::optional<PluralRule> PluralRule::Parse(std::string_view pluralForms) {
  const auto count = Field(pluralForms, "nplurals");
  const auto expression = Field(pluralForms, "plural");
  if (!count || !expression) return std::nullopt;
  PluralRule rule;
  rule.forms_ = 0;
  for (const char c : *count) {
    if (c == ' ') continue;
    // The limit is tested before the multiplication, so the count cannot overflow: the largest
    // value that gets through is 1000 * 10 + 9.
    if (!std::isdigit(static_cast<unsigned char>(c)) || rule.forms_ > 1000) return std::nullopt;
    rule.forms_ = rule.forms_ * 10 + static_cast<unsigned long>(c - '0');
  }
  // At least one form is required, so that form 0, FormFor's fallback, is within range.
  if (rule.forms_ == 0) return std::nullopt;
  if (RuleParser(*expression, rule.nodes_).Whole() < 0) return std::nullopt;
  return rule;
}

// Walks the tree from the given node. Comparisons and logic yield 0 or 1, so a rule such as "n !=
// 1" is directly a form index: 0 for n = 1, 1 for n = 5.
unsigned long PluralRule::Evaluate(int node, unsigned long n) const {
  const Node& e = nodes_[static_cast<std::size_t>(node)];
  // The operands are lambdas so that each is evaluated only where a case asks for it; "&&", "||"
  // and "?:" depend on this.
  const auto a = [&] { return Evaluate(e.a, n); };
  const auto b = [&] { return Evaluate(e.b, n); };
  switch (e.op) {
    case Op::N:
      return n;
    case Op::Number:
      return e.value;
    case Op::Not:
      return a() == 0 ? 1 : 0;
    case Op::Mul:
      return a() * b();
    case Op::Div: {
      // The divisor is evaluated first, and a zero one gives 0 instead of undefined behaviour,
      // since the expression comes from the catalogue's text.
      const unsigned long d = b();
      return d == 0 ? 0 : a() / d;
    }
    case Op::Mod: {
      const unsigned long d = b();
      return d == 0 ? 0 : a() % d;
    }
    case Op::Add:
      return a() + b();
    case Op::Sub:
      // Unsigned arithmetic wraps as in C: with n = 1, "n - 2" is the largest unsigned long, not
      // -1.
      return a() - b();
    case Op::Less:
      return a() < b() ? 1 : 0;
    case Op::Greater:
      return a() > b() ? 1 : 0;
    case Op::LessEq:
      return a() <= b() ? 1 : 0;
    case Op::GreaterEq:
      return a() >= b() ? 1 : 0;
    case Op::Eq:
      return a() == b() ? 1 : 0;
    case Op::NotEq:
      return a() != b() ? 1 : 0;
    case Op::And:  // C's && and || do not look further than they need
      return a() != 0 && b() != 0 ? 1 : 0;
    case Op::Or:
      return a() != 0 || b() != 0 ? 1 : 0;
    case Op::Choose:
      return a() != 0 ? b() : Evaluate(e.c, n);
  }
  return 0;
}

// Without a parsed expression the rule is the English one: form 0 for exactly 1, form 1 otherwise.
unsigned long PluralRule::FormFor(unsigned long n) const {
  const unsigned long form =
      nodes_.empty() ? (n != 1 ? 1 : 0) : Evaluate(static_cast<int>(nodes_.size()) - 1, n);
  return form < forms_ ? form : 0;  // as gettext does
}

// Reads a compiled gettext catalogue. The texts stored as values are views into bytes, so the
// buffer must outlive the catalogue. One malformed entry refuses the whole of it.
std::optional<MoCatalogue> MoCatalogue::Parse(std::string_view bytes) {
  if (bytes.size() < 28) return std::nullopt;
  bool swapped = false;
  // The magic number also tells the byte order: if it matches only after swapping, each later word
  // is swapped too.
  if (Word(bytes, 0, false) != 0x950412deU) {
    if (Word(bytes, 0, true) != 0x950412deU) return std::nullopt;
    swapped = true;
  }
  if ((Word(bytes, 4, swapped) >> 16) > 1) return std::nullopt;  // a major revision unknown
  const std::uint64_t count = Word(bytes, 8, swapped);
  const std::uint64_t originals = Word(bytes, 12, swapped);
  const std::uint64_t translations = Word(bytes, 16, swapped);
  // Each table row takes 8 bytes. The sums are done in 64 bits, where 32-bit values cannot
  // overflow them, and passing this check is what lets text read its two words unchecked.
  if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size()) {
    return std::nullopt;
  }
  // A text is its length and offset; a zero byte must follow it.
  const auto text = [&](std::uint64_t entry) -> std::optional<std::string_view> {
    const std::uint64_t length = Word(bytes, static_cast<std::size_t>(entry), swapped);
    const std::uint64_t offset = Word(bytes, static_cast<std::size_t>(entry) + 4, swapped);
    // ">=" keeps the terminating byte inside the buffer as well: in 100 bytes, a text of length 10
    // at offset 90 is refused, as its zero byte would be at index 100.
    if (offset + length >= bytes.size() || bytes[offset + length] != '\0') return std::nullopt;
    return bytes.substr(offset, length);
  };
  MoCatalogue catalogue;
  for (std::uint64_t k = 0; k < count; ++k) {
    const auto original = text(originals + k * 8);
    const auto translation = text(translations + k * 8);
    if (!original || !translation) return std::nullopt;
    if (original->empty()) {
      // The header: only its plural rule matters here.
      std::string_view header = *translation;
      // A header without this line leaves the default plural rule in place, while a line that does
      // not parse refuses the catalogue. The 13 below is the length of the searched text.
      const std::size_t at = header.find("Plural-Forms:");
      if (at != std::string_view::npos) {
        header = header.substr(at + 13);
        if (auto rule = PluralRule::Parse(header.substr(0, header.find('\n')))) {
          catalogue.plural_ = std::move(*rule);
        } else {
          return std::nullopt;
        }
      }
      continue;
    }
    // A plural entry's original is the singular, a zero byte and the plural; only the singular
    // becomes the key. The translation keeps all its forms, zero bytes included, for FindPlural to
    // split.
    catalogue.texts_.emplace(original->substr(0, original->find('\0')), *translation);
  }
  return catalogue;
}

// Returns null for an unknown text. The pointer leads into the catalogue's own table, and for a
// plural entry the view holds all the forms, not just the first.
const std::string_view* MoCatalogue::Find(std::string_view msgid) const {
  const auto found = texts_.find(msgid);
  return found == texts_.end() ? nullptr : &found->second;
}

std::optional<std::string_view> MoCatalogue::FindPlural(std::string_view singular,
                                                        unsigned long n) const {
  const std::string_view* forms = Find(singular);
  if (forms == nullptr) return std::nullopt;
  std::string_view rest = *forms;
  // Drops one form and its zero byte per step. With "file\0files" and form 1, the cut after index
  // 4 leaves "files"; form 0 skips the loop, and the return then cuts at the first zero byte.
  for (unsigned long k = plural_.FormFor(n); k > 0; --k) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // fewer forms than the rule says
    rest = rest.substr(end + 1);
  }
  return rest.substr(0, rest.find('\0'));
}

}  // namespace korvane::ui
