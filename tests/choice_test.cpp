// SPDX-License-Identifier: MIT
// Which entries a run chooses by name, and how those not chosen are passed over.
#include "choice.h"

#include <gtest/gtest.h>

#include "compare.h"
#include "generator.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

// Each row builds its own Glob and asks it about one name, so rows are independent and a new case
// needs only a line in the table.
TEST(Glob, MatchesNamesAsStored) {
  struct Case {
    const char* glob;
    const char* name;
    bool ignoreCase;
    bool matches;
  };
  // A hex escape in a C++ literal takes every hex digit after it, so a row with \x80 needs a
  // character such as "." or "]" next; an "a" there would become part of the escape. The "[@]" row
  // pairs 0x40 with 0x60, which differ by 0x20 just as "A" and "a" do: folding that flipped this
  // bit in every byte, not in letters alone, would wrongly match them.
  const Case cases[] = {
      {"a.gsc", "a.gsc", false, true},
      {"a.gsc", "b.gsc", false, false},
      {"a.gsc", "xa.gsc", false, false},  // the whole name
      {"a.gsc", "a.gscx", false, false},
      // Either separator, in the glob or in the name.
      {"maps/mp/a.gsc", "maps\\mp\\a.gsc", false, true},
      {"maps\\mp\\a.gsc", "maps/mp/a.gsc", false, true},
      {"maps/mp/a.gsc", "maps/mp\\a.gsc", false, true},
      {"maps/mp/a.gsc", "maps//mp/a.gsc", false, false},  // as stored: an empty component
      // "*" and "?" stay within one component.
      {"*.gsc", "a.gsc", false, true},
      {"*.gsc", ".gsc", false, true},
      {"*.gsc", "maps/a.gsc", false, false},
      {"*.gsc", "maps\\a.gsc", false, false},
      {"maps/*.gsc", "maps/a.gsc", false, true},
      {"maps/*/a.gsc", "maps/mp/a.gsc", false, true},
      {"maps/*/a.gsc", "maps/mp/x/a.gsc", false, false},
      {"maps/*", "maps/", false, true},
      {"m*s/a.gsc", "maps/a.gsc", false, true},
      {"?.gsc", "a.gsc", false, true},
      {"?.gsc", "ab.gsc", false, false},
      {"a?b.gsc", "a/b.gsc", false, false},
      {"a?b.gsc", "a\\b.gsc", false, false},
      {"*a*b*c*.gsc", "xaybzcw.gsc", false, true},
      {"*a*b*c*.gsc", "xaybzw.gsc", false, false},
      // "**" crosses separators; "**/" may also stand for no folder at all.
      {"**", "maps/mp/a.gsc", false, true},
      {"**.gsc", "maps\\mp\\a.gsc", false, true},
      {"**/a.gsc", "a.gsc", false, true},
      {"**/a.gsc", "maps/mp/a.gsc", false, true},
      {"**\\a.gsc", "maps/mp/a.gsc", false, true},
      {"**/a.gsc", "maps/mp/ba.gsc", false, false},
      {"maps/**/a.gsc", "maps/a.gsc", false, true},
      {"maps/**/a.gsc", "maps/x/y\\z/a.gsc", false, true},
      {"maps/**/a.gsc", "mapsa.gsc", false, false},
      {"maps/**", "maps/x/y.gsc", false, true},
      {"maps/**", "other/x/y.gsc", false, false},
      {"m**a.gsc", "maps/mp/a.gsc", false, true},
      {"***.gsc", "x/y.gsc", false, true},
      // Sets: members, ranges, negation, a literal "]", never a separator.
      {"[abc].gsc", "b.gsc", false, true},
      {"[abc].gsc", "d.gsc", false, false},
      {"[a-c][0-9].gsc", "c7.gsc", false, true},
      {"[a-c][0-9].gsc", "c.gsc", false, false},
      {"[!a-c].gsc", "d.gsc", false, true},
      {"[!a-c].gsc", "a.gsc", false, false},
      {"[^a-c].gsc", "a.gsc", false, false},
      {"[]x].gsc", "].gsc", false, true},
      {"[!]].gsc", "].gsc", false, false},
      {"a[/]b.gsc", "a/b.gsc", false, false},
      {"a[!x]b.gsc", "a\\b.gsc", false, false},
      {"[a-].gsc", "-.gsc", false, true},
      {"[.gsc", "[.gsc", false, true},  // no closing "]": a plain "["
      {"[\x80].gsc", "\x80.gsc", false, true},
      // Case: exact unless folded, ASCII letters only.
      {"MAPS/*.GSC", "maps/a.gsc", false, false},
      {"MAPS/*.GSC", "maps/a.gsc", true, true},
      {"maps/a.gsc", "MAPS/A.GSC", true, true},
      {"[A-C].gsc", "b.gsc", false, false},
      {"[A-C].gsc", "b.gsc", true, true},
      {"[a-c].gsc", "B.gsc", true, true},
      {"[!a-c].gsc", "B.gsc", true, false},
      {"[@].gsc", "`.gsc", true, false},  // folding touches letters alone
      {"\x80.gsc", "\x80.gsc", true, true},
      {"", "", false, true},
      {"", "a.gsc", false, false},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message
    // carries the glob and the name because no trace marks the row.
    EXPECT_EQ(Glob(c.glob, c.ignoreCase).Matches(c.name), c.matches)
        << c.glob << " against " << c.name << (c.ignoreCase ? " ignoring case" : "");
  }
}

// No time limit is checked here: a matcher that backtracks through every way of sharing the
// letters among the stars would show itself by not finishing.
TEST(Glob, LongNamesAndManyStarsStayQuick) {
  const std::string name(1016, 'a');
  std::string glob;
  for (int k = 0; k < 60; ++k) glob += "*a";
  // Each "*a" needs one letter, so 60 of the 1016 are fixed and the stars take up the other 956.
  EXPECT_TRUE(Glob(glob, false).Matches(name));
  // The name holds no "b", so this can only fail, and failing is the costly case: every placement
  // of the 60 stars has to be ruled out, not just one found.
  EXPECT_FALSE(Glob(glob + "b", false).Matches(name));
  // The same dead end behind a star that crosses separators, which must not bring the backtracking
  // back.
  EXPECT_FALSE(Glob(glob + "**b", false).Matches(name));
}

TEST(EntryChoice, IncludesAndExcludesTogether) {
  struct Case {
    std::vector<std::string> includes, excludes;
    bool ignoreCase;
    std::vector<std::pair<const char*, bool>> names;
  };
  const Case cases[] = {
      {{}, {}, false, {{"a.gsc", true}, {"x/y.gsc", true}}},
      {{"maps/**"}, {}, false, {{"maps/a.gsc", true}, {"a.gsc", false}}},
      {{"a.gsc", "b.gsc"}, {}, false, {{"a.gsc", true}, {"b.gsc", true}, {"c.gsc", false}}},
      {{}, {"**/debug/**"}, false, {{"x/debug/y.gsc", false}, {"x/y.gsc", true}}},
      // An exclude wins over an include.
      {{"maps/**"},
       {"**/*_test.gsc"},
       false,
       {{"maps/a.gsc", true}, {"maps/a_test.gsc", false}, {"b.gsc", false}}},
      {{"MAPS/**"}, {"**/A.GSC"}, true, {{"maps\\a.gsc", false}, {"Maps\\B.gsc", true}}},
  };
  for (const Case& c : cases) {
    const EntryChoice choice(c.includes, c.excludes, c.ignoreCase);
    // One list with anything in it is enough to make this false, even if its globs would let every
    // name through.
    EXPECT_EQ(choice.ChoosesAll(), c.includes.empty() && c.excludes.empty());
    for (const auto& [name, chosen] : c.names) EXPECT_EQ(choice.Chosen(name), chosen) << name;
  }
}

using Bytes = std::vector<std::byte>;

// An entry stored inside another's payload.
Bytes Nested(std::string_view outer, std::int32_t outerSize, std::string_view inner) {
  // The payload is built first because the outer entry's header needs its size.
  Bytes payload;
  gen::ContainerWriter p(payload);
  p.Bytes(std::string_view("before"));
  p.Entry(inner, Text("inner bytes"));
  p.Bytes(std::string_view("after"));
  Bytes bytes;
  gen::ContainerWriter w(bytes);
  w.Bytes(std::string_view("head"));
  // Any outerSize that is not negative, the table's 0 included, stands for the payload's real
  // size. A negative one goes into the header as it is while the payload still follows, so a scan
  // that carries on behind that header meets the inner entry.
  w.Entry(outer, outerSize < 0 ? outerSize : static_cast<std::int32_t>(payload.size()), payload);
  w.Entry("last.gsc", Text("the last one"));
  w.Bytes(std::string_view("tail"));
  return bytes;
}

// Entries not chosen are passed over as written ones are: an entry inside
// one's payload is never scanned, whatever is chosen; one the run would
// refuse goes on inside its payload as it does when chosen.
TEST(EntryChoice, NestedEntriesAreFoundAsWhenEverythingIsChosen) {
  struct Case {
    const char* what;
    std::string outer;
    std::int32_t outerSize;  // -1: negative; otherwise the payload's size
    std::vector<std::string> includes, excludes;
    // In the order the run commits them, since the lists are compared element by element.
    std::vector<std::string> written;
    // An entry counts in one of these at most: the refused name that is also not chosen gives 1
    // and 0, so the choice comes before the refusal. An inner entry that is never scanned counts
    // in neither, which is why "inner alone included" expects 2, for the outer and the last.
    std::int64_t notChosen, notWritten;
  };
  const Case cases[] = {
      {"all", "outer.gsc", 0, {}, {}, {"outer.gsc", "last.gsc"}, 0, 0},
      {"outer excluded", "outer.gsc", 0, {}, {"outer.gsc"}, {"last.gsc"}, 1, 0},
      {"inner alone included", "outer.gsc", 0, {"inner.gsc"}, {}, {}, 2, 0},
      {"outer alone included", "outer.gsc", 0, {"outer.gsc"}, {}, {"outer.gsc"}, 1, 0},
      {"refused outer chosen", "a/../../o.gsc", 0, {}, {}, {"inner.gsc", "last.gsc"}, 0, 1},
      {"refused outer not chosen",
       "a/../../o.gsc",
       0,
       {"inner.gsc", "last.gsc"},
       {},
       {"inner.gsc", "last.gsc"},
       1,
       0},
      {"negative outer not chosen",
       "neg.gsc",
       -1,
       {},
       {"neg.gsc"},
       {"inner.gsc", "last.gsc"},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EntryChoice choice(c.includes, c.excludes, false);
    RunSetup setup;
    // The callback holds choice by reference, so choice has to outlive the run below.
    setup.chosen = [&](std::string_view name) { return choice.Chosen(name); };
    const Observed o = RunBoth(Nested(c.outer, c.outerSize, "inner.gsc"), setup);
    std::vector<std::string> written;
    // Entries can be observed without having been committed, and those are not output.
    for (const auto& e : o.entries)
      if (e.committed) written.push_back(e.name);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(o.outcome.count, std::ssize(c.written));
    EXPECT_EQ(o.outcome.notChosen, c.notChosen);
    EXPECT_EQ(o.outcome.notWritten, c.notWritten);
  }
}

}  // namespace
}  // namespace korvane::testing
