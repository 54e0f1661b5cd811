// SPDX-License-Identifier: MIT
// The text layer: placeholders, access keys, terminal columns, the plural
// rules and the catalogue reader, and on Linux every catalogue against the
// template: complete, its placeholders and plural forms kept, its access
// keys unique, and its plural rule read as gettext reads it.
#include "texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mo_catalogue.h"
#include "result.h"
#include "window_layout.h"

#ifndef _WIN32
#include <libintl.h>
#include <locale.h>

// Declared here because glibc gives it no public header; PluralFormsAreThoseGettextChooses bumps
// it between languages.
extern "C" int _nl_msg_cat_cntr;  // glibc's count of catalogue changes
#endif

namespace korvane::testing {
namespace {

using ui::MoCatalogue;
using ui::PluralRule;

TEST(Texts, FillPutsEachArgumentWhereItsNumberStands) {
  struct Case {
    std::string pattern;
    std::vector<std::string> args;
    std::string filled;
  };
  const Case cases[] = {
      {"Found {0} script(s)", {"5"}, "Found 5 script(s)"},
      {"{1} に {0}", {"a", "b"}, "b に a"},  // reordered
      {"{0}{0}", {"x"}, "xx"},
      {"{{0}} is {0}", {"x"}, "{0} is x"},        // doubled braces are braces
      {"{2} {x} {} {0", {"a"}, "{2} {x} {} {0"},  // not placeholders: kept as written
      {"no placeholder", {"a"}, "no placeholder"},
      {"{0}: {1}", {"a\\..\\b.gsc", "{1}"}, "a\\..\\b.gsc: {1}"},  // arguments are not read again
      {"{10}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
  };
  for (const Case& c : cases) {
    // The views point into c.args, which belongs to the table and so outlives the call to Fill.
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    std::string filled;
    // The default branch reads views[0] to views[10], so it fits eleven arguments exactly. A new
    // row with three to ten of them needs a case of its own.
    switch (views.size()) {  // Fill takes an initializer list
      case 1:
        filled = ui::Fill(c.pattern, {views[0]});
        break;
      case 2:
        filled = ui::Fill(c.pattern, {views[0], views[1]});
        break;
      default:
        filled = ui::Fill(c.pattern, {views[0], views[1], views[2], views[3], views[4], views[5],
                                      views[6], views[7], views[8], views[9], views[10]});
    }
    EXPECT_EQ(filled, c.filled) << c.pattern;
  }
}

TEST(Texts, AccessKeysAndColumns) {
  // A key in parentheses, as East Asian texts have it, goes whole and takes the space before it
  // along: "참조 (&B)" becomes "참조". A doubled "&" leaves one, and a lone "&" at the end is dropped
  // while the space before it stays.
  const std::pair<const char*, const char*> keys[] = {
      {"&Input file:", "Input file:"},
      {"Bro&wse", "Browse"},
      {"入力ファイル(&I)：", "入力ファイル："},
      {"참조 (&B)", "참조"},
      {"Save && &quit", "Save & quit"},
      {"no key", "no key"},
      {"trailing &", "trailing "},
  };
  for (const auto& [keyed, plain] : keys) EXPECT_EQ(ui::WithoutAccessKey(keyed), plain) << keyed;
  // Widths are in terminal cells, not bytes or characters: "残り 99:59:59" is two wide characters of
  // 2, a space and eight narrow ones, 4 + 1 + 8 = 13.
  const std::pair<const char*, std::size_t> columns[] = {
      {"99:59:59 left", 13}, {"осталось 99:59:59", 17},
      {"残り 99:59:59", 13}, {"남음", 4},
      {"Größe", 5},          {"", 0},
      {"\xff", 1},  // not UTF-8: one column a byte, as a terminal shows a replacement
  };
  for (const auto& [text, width] : columns) EXPECT_EQ(ui::Columns(text), width) << text;
}

TEST(Texts, PluralRulesAreEvaluatedAsCWould) {
  struct Case {
    const char* header;
    std::map<unsigned long, unsigned long> forms;  // n -> form
  };
  // In the first three-form rule, 111 ends in 1 but 111 % 100 is 11, so the first test fails, the
  // second fails on the last digit, and form 2 is left. 22 ends in 2 and 22 % 100 is at least 20,
  // so it takes form 1. In the rule starting with "!", n = 10 gives 0 + 2 * 1 - 0 = 2.
  const Case cases[] = {
      {"nplurals=2; plural=(n != 1);", {{0, 1}, {1, 0}, {2, 1}, {101, 1}}},
      {"nplurals=2; plural=(n > 1);", {{0, 0}, {1, 0}, {2, 1}}},
      {"nplurals=1; plural=0;", {{0, 0}, {1, 0}, {1000000, 0}}},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
       "(n%100<10 || n%100>=20) ? 1 : 2);",
       {{1, 0},
        {2, 1},
        {5, 2},
        {11, 2},
        {12, 2},
        {14, 2},
        {21, 0},
        {22, 1},
        {25, 2},
        {111, 2},
        {121, 0},
        {0, 2}}},
      {"nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {12, 2}, {21, 2}, {22, 1}, {0, 2}}},
      // Precedence and the operators gettext allows.
      {"nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : "
       "n%100>=11 ? 4 : 5;",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {11, 4}, {99, 4}, {100, 5}, {102, 5}}},
      {"nplurals=3; plural=!(n - 1) + 2 * (n / 10 % 2) - (n <= 0);",
       {{1, 1}, {0, 0}, {10, 2}, {2, 0}}},                 // 0 - 1 wraps round, past the forms
      {"nplurals=2; plural=n/0;", {{5, 0}}},               // no division by zero
      {"plural=(n != 1); nplurals=2;", {{1, 0}, {3, 1}}},  // either order
      {"nplurals=2; plural=5;", {{1, 0}}},  // past the last form: the first, as gettext has it
  };
  for (const Case& c : cases) {
    const auto rule = PluralRule::Parse(c.header);
    // A rule that did not parse must end the test here, since the loop below dereferences it.
    ASSERT_TRUE(rule) << c.header;
    for (const auto& [n, form] : c.forms)
      EXPECT_EQ(rule->FormFor(n), form) << c.header << " n=" << n;
  }
  // In turn these lack the plural expression, the form count, a count above zero, a closing
  // parenthesis, the ":" of a conditional, an operand, a known variable and a numeric count.
  for (const char* bad :
       {"nplurals=2;", "plural=n;", "nplurals=0; plural=0;", "nplurals=2; plural=(n != 1;",
        "nplurals=2; plural=n ? 1;", "nplurals=2; plural=n + ;", "nplurals=2; plural=m;",
        "nplurals=x; plural=0;"}) {
    EXPECT_FALSE(PluralRule::Parse(bad)) << bad;
  }
  EXPECT_EQ(PluralRule().FormFor(1), 0u);  // English's without a header
  EXPECT_EQ(PluralRule().FormFor(2), 1u);
}

// A catalogue as msgfmt lays it out: header, the originals' and the
// translations' tables, then the texts.
std::string Mo(const std::vector<std::pair<std::string, std::string>>& texts) {
  // Appends the four bytes in the host's own order, so on a little-endian machine the magic number
  // is written as DE 12 04 95.
  const auto word = [](std::string& out, std::uint32_t w) {
    out.append(reinterpret_cast<const char*>(&w), 4);
  };
  const auto n = static_cast<std::uint32_t>(texts.size());
  std::string head, tables, strings;
  // The texts begin after seven header words of 4 bytes and two tables with 8 bytes a message, a
  // length and an offset. Three messages give 28 + 48 = 76.
  const std::uint32_t start = 28 + 16 * n;
  std::string originals, translations;
  // Messages are written in the order given. The format wants them sorted by key, so callers list
  // them that way: "", "Done", "Found...".
  for (const auto& [key, value] : texts) {
    // The length leaves out the closing NUL, but counts a NUL inside the key, which parts the
    // singular from the plural.
    word(originals, static_cast<std::uint32_t>(key.size()));
    // The offset counts from the start of the file and must be taken before the text is appended,
    // while strings still ends where this text will begin.
    word(originals, start + static_cast<std::uint32_t>(strings.size()));
    strings += key + '\0';
  }
  // A second pass, because the translations' texts follow the last key; strings keeps growing, so
  // the offsets carry on from there.
  for (const auto& [key, value] : texts) {
    word(translations, static_cast<std::uint32_t>(value.size()));
    word(translations, start + static_cast<std::uint32_t>(strings.size()));
    strings += value + '\0';
  }
  // The words are the magic number, revision 0, the message count, the offsets of the two tables,
  // and a hash table of size 0 at offset 0, meaning none. With three messages the tables lie at 28
  // and 52.
  for (const std::uint32_t w : {0x950412deU, 0U, n, 28U, 28 + 8 * n, 0U, 0U}) word(head, w);
  return head + originals + translations + strings;
}

TEST(Texts, CatalogueReader) {
  // The explicit length carries the text past its inner NUL, where a plain literal would end: 19 +
  // 1 + 19 = 39 bytes. It must be changed together with the text.
  const std::string plural("Found {0} script(s)\0Found {0} script(s)", 39);
  // The three Russian forms take 12, 10 and 12 bytes in UTF-8, and two NULs between them make the
  // 36 given as length.
  const std::string bytes = Mo({{"",
                                 "Language: ru\nPlural-Forms: nplurals=3; plural=(n%10==1 && "
                                 "n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
                                 "n%100>=20) ? 1 : 2);\n"},
                                {"Done", "Готово"},
                                {plural, std::string("один {0}\0два {0}\0пять {0}", 36)}});
  const auto catalogue = MoCatalogue::Parse(bytes);
  ASSERT_TRUE(catalogue);
  // Find answers an unknown key with null, as the "Error" lookup shows, so the pointer is checked
  // before it is dereferenced.
  ASSERT_NE(catalogue->Find("Done"), nullptr);
  EXPECT_EQ(*catalogue->Find("Done"), "Готово");
  EXPECT_EQ(catalogue->Find("Error"), nullptr);
  // The lookup is by the singular alone, though the stored key also holds the plural. The header's
  // rule sends 21 to form 0, 3 to form 1 and 11 to form 2.
  EXPECT_EQ(catalogue->FindPlural("Found {0} script(s)", 21), "один {0}");
  EXPECT_EQ(catalogue->FindPlural("Found {0} script(s)", 3), "два {0}");
  EXPECT_EQ(catalogue->FindPlural("Found {0} script(s)", 11), "пять {0}");

  // Damaged catalogues are refused whole, never read past their end.
  std::string swapped = bytes;
  // These two swaps reverse the four bytes of the magic number and leave the count and the offsets
  // in host order.
  std::swap(swapped[0], swapped[3]);
  std::swap(swapped[1], swapped[2]);
  std::string longText = bytes;
  // With three messages the translations' table starts at 28 + 24 = 52, and its first row is the
  // header's, so byte 60 begins the length of "Готово". On a little-endian machine that length
  // goes from 12 to 127, while 50 bytes are left from that text to the end.
  longText[28 + 8 * 3 + 8] = '\x7f';  // the first translation's length
  std::string badRule = Mo({{"", "Plural-Forms: nplurals=2; plural=(n;\n"}});
  // Cutting 4 bytes off the end takes the last text's NUL and three bytes of the text itself, so
  // its table row reaches past the data.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"cut inside the header", bytes.substr(0, 20)},
      {"cut inside the texts", bytes.substr(0, bytes.size() - 4)},
      {"magic of another byte order, the rest not", swapped},
      {"a length past the end", longText},
      {"a plural rule that does not parse", badRule},
  };
  for (const auto& [what, data] : damaged) EXPECT_FALSE(MoCatalogue::Parse(data)) << what;
}

#ifndef _WIN32

struct Message {
  std::string id, plural;  // plural empty for a message without one
};

// Returns what stands between the first and the last quote of a .po line. The line must hold both
// quotes: Template passes just keyword lines and lines that start with one.
std::string Unquoted(const std::string& line) {
  std::string text;
  const auto open = line.find('"'), close = line.rfind('"');
  for (std::size_t k = open + 1; k < close; ++k) {
    if (line[k] == '\\' && k + 1 < close) {
      // Stepping over the escaped character keeps it from being read again: two backslashes and an
      // "n" give a backslash and an "n", not a newline. Apart from n and t, an escaped character
      // stands for itself.
      const char c = line[++k];
      text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      text += line[k];
    }
  }
  return text;
}

// The template's messages, in its order.
std::vector<Message> Template() {
  // A template that cannot be opened yields an empty list, which the size check in
  // EveryLanguageIsComplete catches.
  std::ifstream in(KORVANE_PO_DIR "/korvane.pot");
  std::vector<Message> messages;
  // into is the field that quoted lines are added to, or null when they are to be dropped. It
  // points into the vector, so it is set anew after each push_back, which may move the elements.
  std::string line, *into = nullptr;
  while (std::getline(in, line)) {
    // The plural belongs to the message begun last, so its msgid must have come before it, as the
    // .po format orders them.
    if (line.rfind("msgid_plural ", 0) == 0) {
      into = &messages.back().plural;
    } else if (line.rfind("msgid ", 0) == 0) {
      messages.push_back({});
      into = &messages.back().id;
    } else if (line.rfind("msgstr", 0) == 0) {
      // The template's empty translations and their continuation lines are not wanted, so quoted
      // lines are ignored until the next msgid.
      into = nullptr;
      continue;
    } else if (line.empty() || line[0] != '"') {
      continue;
    }
    // Reached by keyword lines and by continuation lines alike, so a text split over several lines
    // is joined into one.
    if (into != nullptr) *into += Unquoted(line);
  }
  // The first entry, with an empty msgid, is the header and not a message; the size compared with
  // the catalogue's leaves it out.
  if (!messages.empty() && messages.front().id.empty()) messages.erase(messages.begin());
  return messages;
}

// Reads language codes parted by white space, several to a line if need be, skipping lines that
// start with "#". The codes also name the folders the catalogues are in.
std::vector<std::string> Languages() {
  std::ifstream in(KORVANE_PO_DIR "/LINGUAS");
  std::vector<std::string> languages;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) languages.push_back(w);
  }
  return languages;
}

// A file that cannot be opened gives an empty string, which MoCatalogue::Parse refuses, so a
// missing catalogue fails the caller's check.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A multiset lets a translation reorder placeholders but not drop or repeat one: "{1} {0}" matches
// "{0} {1}", while "{0} {0}" does not match "{0}".
std::multiset<std::string> Placeholders(std::string_view text) {
  std::multiset<std::string> found;
  for (std::size_t at = 0; (at = text.find('{', at)) != std::string_view::npos; ++at) {
    const std::size_t close = text.find('}', at);
    if (close != std::string_view::npos) found.insert(std::string(text.substr(at, close - at + 1)));
  }
  return found;
}

// Splits at the NULs that part plural forms. The result has one more entry than there are NULs, so
// an empty text still gives one empty form, which the caller reports.
std::vector<std::string> Forms(std::string_view forms) {
  std::vector<std::string> list;
  for (std::size_t start = 0;;) {
    const std::size_t end = forms.find('\0', start);
    // For the last form end is npos, and substr cuts the oversized count down to what is left.
    list.emplace_back(forms.substr(start, end - start));
    if (end == std::string_view::npos) return list;
    start = end + 1;
  }
}

// The access key of a control's text: the character after its single "&".
std::string AccessKey(std::string_view keyed) {
  std::vector<std::string> keys;
  // Stopping one short of the end means that an "&" in last place, with nothing after it, is no
  // key.
  for (std::size_t k = 0; k + 1 < keyed.size(); ++k) {
    if (keyed[k] != '&') continue;
    if (keyed[k + 1] == '&') {
      // Skips the second "&" as well, so that "&&" followed by a letter does not make that letter
      // a key.
      ++k;
      continue;
    }
    std::size_t length = 1;
    const auto b = static_cast<unsigned char>(keyed[k + 1]);
    // The lead byte tells how many bytes the UTF-8 character has: "В" is D0 92, so D0 gives 2 and
    // the key is kept whole.
    if (b >= 0xC0) length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    keys.emplace_back(keyed.substr(k + 1, length));
  }
  // No key and more than one both come back empty, which the caller takes as a failure.
  return keys.size() == 1 ? keys.front() : std::string();
}

// Every message translated, with the placeholders of the English text and
// as many forms as the language's rule has; each keyed control text with
// one access key, the window's keys told apart (Latin and Cyrillic letters
// compared without case).
TEST(Catalogues, EveryLanguageIsComplete) {
  const std::vector<Message> messages = Template();
  // Without this floor, a template read as empty would let the loops below pass without checking a
  // message.
  ASSERT_GT(messages.size(), 50u);
  const std::vector<std::string> languages = Languages();
  // Goes up with each language added to LINGUAS, as does the count in textsFitTheirControls.
  EXPECT_EQ(languages.size(), 12u);
  for (const auto& language : languages) {
    const std::string bytes = Bytes(KORVANE_LOCALE_DIR "/" + language + "/LC_MESSAGES/korvane.mo");
    const auto catalogue = MoCatalogue::Parse(bytes);
    ASSERT_TRUE(catalogue) << language;
    EXPECT_EQ(catalogue->size(), messages.size()) << language;
    for (const Message& m : messages) {
      const std::string_view* found = catalogue->Find(m.id);
      ASSERT_NE(found, nullptr) << language << ": " << m.id;
      // For a message with a plural, Find gives the forms in one text with NULs between them; they
      // are split here so that each is checked by itself.
      const auto forms =
          m.plural.empty() ? std::vector<std::string>{std::string(*found)} : Forms(*found);
      if (!m.plural.empty()) {
        EXPECT_EQ(forms.size(), catalogue->plural().forms()) << language << ": " << m.id;
      }
      for (const auto& form : forms) {
        EXPECT_FALSE(form.empty()) << language << ": " << m.id;
        // Compared form by form, so a form used for a single item may not leave out "{0}" either.
        EXPECT_EQ(Placeholders(form), Placeholders(m.id))
            << language << ": " << m.id << " -> " << form;
      }
    }
    std::set<std::string> keys;
    for (const ui::Place* p : {&ui::kLabel1, &ui::kBrowseInput, &ui::kLabel2, &ui::kBrowseOutput,
                               &ui::kStart, &ui::kStop}) {
      const std::string_view* text = catalogue->Find(p->keyed);
      ASSERT_NE(text, nullptr);
      std::string key = AccessKey(*text);
      EXPECT_FALSE(key.empty()) << language << ": " << *text << " has not one access key";
      if (key.size() == 1)
        key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
      if (key.size() == 2) {  // Cyrillic: the capital's code for either case
        // Puts the code point together from the two UTF-8 bytes: "в" is D0 B2, giving 0x400 + 0x32
        // = 0x432, and the next line takes it to 0x412, the code of "В".
        char16_t c = static_cast<char16_t>(((key[0] & 0x1F) << 6) | (key[1] & 0x3F));
        if (c >= 0x430 && c <= 0x44F) c = static_cast<char16_t>(c - 0x20);
        if (c >= 0x450 && c <= 0x45F) c = static_cast<char16_t>(c - 0x50);
        // A two-byte character's code has at least three decimal digits, so it cannot be mistaken
        // for a one-byte key in the set.
        key = std::to_string(c);
      }
      // insert reports false when the key is already there, which means that two controls of this
      // language share it.
      EXPECT_TRUE(keys.insert(key).second) << language << ": access key of " << *text << " taken";
    }
  }
}

// The reader used on Windows picks the same form as gettext, for every count.
TEST(Catalogues, PluralFormsAreThoseGettextChooses) {
  ::bindtextdomain("korvane", KORVANE_LOCALE_DIR);
  ::bind_textdomain_codeset("korvane", "UTF-8");
  // Serves as singular and plural in dngettext below, because the English text is the same for
  // both; EnglishIsTheTemplatesOwnText checks that.
  const char* id = "Found {0} script(s)";
  for (const auto& language : Languages()) {
    const std::string bytes = Bytes(KORVANE_LOCALE_DIR "/" + language + "/LC_MESSAGES/korvane.mo");
    const auto catalogue = MoCatalogue::Parse(bytes);
    ASSERT_TRUE(catalogue);
    ::setenv("LANGUAGE", language.c_str(), 1);
    // gettext ignores LANGUAGE in the plain "C" locale, so one with another name is needed, and
    // C.UTF-8 brings in no language of its own.
    ASSERT_NE(::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    ++_nl_msg_cat_cntr;  // gettext forgets what it looked up in the language before
    // Runs through ten full rounds of n % 100, on which rules such as the Russian one depend, and
    // through both ends, 0 and 1000.
    for (unsigned long n = 0; n <= 1000; ++n) {
      const std::string expected = ::dngettext("korvane", id, id, n);
      ASSERT_EQ(catalogue->FindPlural(id, n), expected) << language << " n=" << n;
    }
  }
  ::unsetenv("LANGUAGE");
  ::setlocale(LC_ALL, "C");
}

// Without a catalogue (LANG=C) every text is its English self, byte for byte.
TEST(Catalogues, EnglishIsTheTemplatesOwnText) {
  // The comparisons below hold just when no language has been chosen, so a run under another
  // locale stops here.
  ASSERT_EQ(ui::TextLanguage(), "");
  for (const Message& m : Template()) {
    if (m.plural.empty()) {
      EXPECT_EQ(ui::Tr(m.id.c_str()), m.id);
    } else {
      EXPECT_EQ(ui::TrN(m.id.c_str(), m.plural.c_str(), 1), m.id);
      EXPECT_EQ(ui::TrN(m.id.c_str(), m.plural.c_str(), 2), m.plural);
      EXPECT_EQ(m.id, m.plural) << "English says \"(s)\" for any count";
    }
  }
  // One reason is the program's own error code and the other the system's; both must read in
  // English here.
  EXPECT_EQ(ui::ReasonText(make_error_code(Refusal::NegativeSize)), "negative size");
  EXPECT_EQ(ui::EnglishReason(std::make_error_code(std::errc::is_a_directory)), "Is a directory");
}

#endif

}  // namespace
}  // namespace korvane::testing
