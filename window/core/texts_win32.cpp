// SPDX-License-Identifier: MIT
// The texts on Windows: the compiled catalogues are resources of each
// program (named by language, "DE", "PT_BR"), chosen by the user's display
// language as the system's own programs are.
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mo_catalogue.h"
#include "texts.h"
#include "texts_system.h"

namespace korvane::ui {

namespace {

// Picks one catalogue per process and answers text lookups from it. The first call to a function
// that needs the language runs Choose, which walks the user's display languages, turns each tag
// into resource names and keeps the first catalogue that parses. The result is shared by the
// lookups and by the system-message functions, which ask Windows for its wording in the same
// language. When nothing fits, the catalogue stays empty and the English passed in is returned.
struct Chosen {
  std::string language;  // "" for English
  LANGID id = 0;
  std::optional<MoCatalogue> catalogue;
};

std::string Utf8(const wchar_t* text, int length) {
  // An explicit length is needed: -1 would tell the API to look for a terminator, and it rejects
  // 0.
  if (length <= 0) return {};
  // The first call only measures; since the length is explicit, no terminator is counted in n.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::optional<std::string_view> Resource(const std::string& name) {
  // Widening char by char is enough because CandidatesFor yields only ASCII names.
  const std::wstring wide(name.begin(), name.end());
  HRSRC found = ::FindResourceW(nullptr, wide.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  // The view points into the program's loaded image, so nothing is freed here.
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found));
}

// "de-DE" is looked for as DE_DE, then DE; "zh-Hans-CN" as ZH_CN, then ZH.
std::vector<std::string> CandidatesFor(const std::wstring& tag) {
  std::vector<std::string> parts;
  std::string part;
  // The added "-" ends the last part, which would otherwise never be pushed.
  for (const wchar_t c : tag + L"-") {
    if (c == L'-' || c == L'_') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else if (c < 0x80) {
      part += static_cast<char>(c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c);
    }
  }
  if (parts.empty()) return {};
  std::vector<std::string> names;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    // A numeric region is passed over as well: "es-419" gives only ES.
    if (parts[k].size() == 2) {  // the region; a script (Hans) is passed over
      names.push_back(parts[0] + "_" + parts[k]);
      break;
    }
  }
  names.push_back(parts[0]);
  return names;
}

std::string Lowered(std::string name) {
  // Catalogues are named as on Linux: the language small, the region capital.
  for (std::size_t k = 0; k < name.size() && name[k] != '_'; ++k) {
    if (name[k] >= 'A' && name[k] <= 'Z') name[k] = static_cast<char>(name[k] - 'A' + 'a');
  }
  return name;
}

const Chosen& Choose() {
  static Chosen chosen;
  static std::once_flag once;
  // An early return leaves the defaults, English and id 0, and the choice is not made again.
  std::call_once(once, [] {
    std::vector<std::wstring> tags;
    ULONG count = 0, size = 0;
    // Called without a buffer first to learn the size in characters; the list is strings end to
    // end, closed by an empty one.
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
      std::vector<wchar_t> list(size);
      if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &size)) {
        for (const wchar_t* at = list.data(); *at != L'\0'; at += wcslen(at) + 1) {
          tags.emplace_back(at);
        }
      }
    }
    if (tags.empty()) {
      wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
      if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                             LOCALE_NAME_MAX_LENGTH, 0) > 0) {
        tags.emplace_back(name);
      }
    }
    for (const auto& tag : tags) {
      // English first in the list means English, although no catalogue has it.
      if (tag.rfind(L"en", 0) == 0) return;
      for (const auto& name : CandidatesFor(tag)) {
        const auto bytes = Resource(name);
        if (!bytes) continue;
        chosen.catalogue = MoCatalogue::Parse(*bytes);
        // A resource that does not parse counts as absent, so the next name or language is tried.
        if (!chosen.catalogue) continue;
        chosen.language = Lowered(name);
        // Taken from the user's tag, not the catalogue's name: "de-AT" may use DE but asks the
        // system for Austrian German.
        chosen.id = LANGIDFROMLCID(::LocaleNameToLCID(tag.c_str(), 0));
        return;
      }
    }
  });
  return chosen;
}

std::string FormattedMessage(DWORD code, LANGID language) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::string message = Utf8(text, static_cast<int>(length));
  ::LocalFree(text);
  // One line, without the full stop and line end the system's texts carry
  // (a reason is part of a line of the program's).
  for (bool trimmed = true; trimmed;) {
    // Repeated until a pass removes nothing, as the endings can be mixed: "。\r\n" loses its line
    // end first, then the stop.
    trimmed = false;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
      trimmed = true;
    }
    for (const std::string_view stop : {"\xE3\x80\x82", "\xEF\xBC\x8E"}) {  // 。 ．
      if (message.size() >= stop.size() &&
          std::string_view(message).substr(message.size() - stop.size()) == stop) {
        message.resize(message.size() - stop.size());
        trimmed = true;
      }
    }
  }
  return message;
}

}  // namespace

std::string Tr(const char* english) {
  const Chosen& chosen = Choose();
  if (chosen.catalogue) {
    // An empty translation counts as none.
    if (const std::string_view* text = chosen.catalogue->Find(english); text && !text->empty()) {
      return std::string(*text);
    }
  }
  return english;
}

// The singular is the lookup key. Without a translation the English rule applies: 1 and -1 take
// the singular, 0 and 2 the plural.
std::string TrN(const char* singular, const char* plural, std::int64_t n) {
  const auto count = static_cast<unsigned long>(n < 0 ? -n : n);
  const Chosen& chosen = Choose();
  if (chosen.catalogue) {
    if (const auto text = chosen.catalogue->FindPlural(singular, count); text && !text->empty()) {
      return std::string(*text);
    }
  }
  return count == 1 ? singular : plural;
}

std::string TextLanguage() {
  return Choose().language;
}

std::string SystemReason(const std::error_code& reason) {
  // Codes of other categories are not Windows error numbers, so they keep their own message.
  if (reason.category() != std::system_category()) return reason.message();
  const DWORD code = static_cast<DWORD>(reason.value());
  std::string text = FormattedMessage(code, Choose().id);
  // A specific language id finds only that language's text; 0 lets the system search its usual
  // order.
  if (text.empty()) text = FormattedMessage(code, 0);
  return text.empty() ? reason.message() : text;
}

std::string EnglishSystemReason(const std::error_code& reason) {
  if (reason.category() != std::system_category()) return reason.message();
  std::string text = FormattedMessage(static_cast<DWORD>(reason.value()),
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Without English system texts, the reason may come back in another language.
  return text.empty() ? SystemReason(reason) : text;
}

}  // namespace korvane::ui
