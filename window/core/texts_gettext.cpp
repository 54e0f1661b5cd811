// SPDX-License-Identifier: MIT
// The texts on Linux: glibc's gettext, with the language the locale
// settings choose (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
#include <libintl.h>
#include <locale.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "texts.h"
#include "texts_system.h"

namespace korvane::ui {

namespace {

constexpr const char* kDomain = "korvane";

// Where the compiled catalogues are: the build tree's for a program that
// runs from it (so that tests find them uninstalled), a locale folder beside
// a copy of the program that carries one, else the installed ones.
std::string CatalogueFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return KORVANE_LOCALEDIR;
#ifdef KORVANE_BUILD_LOCALEDIR
  const std::string build = KORVANE_BUILD_TREE;
  if (self.native().compare(0, build.size() + 1, build + "/") == 0) return KORVANE_BUILD_LOCALEDIR;
#endif
  const auto beside = self.parent_path() / "locale";
  if (self.parent_path() != "/usr/bin" && std::filesystem::is_directory(beside, error)) {
    return beside.native();
  }
  return KORVANE_LOCALEDIR;
}

void Set() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The language of the messages, and the character set the system's own
    // reasons are converted to; numbers and the rest stay as they were.
    ::setlocale(LC_MESSAGES, "");
    ::setlocale(LC_CTYPE, "");
    ::bindtextdomain(kDomain, CatalogueFolder().c_str());
    ::bind_textdomain_codeset(kDomain, "UTF-8");
  });
}

}  // namespace

std::string Tr(const char* english) {
  Set();
  return ::dgettext(kDomain, english);
}

std::string TrN(const char* singular, const char* plural, std::int64_t n) {
  Set();
  return ::dngettext(kDomain, singular, plural, static_cast<unsigned long>(n < 0 ? -n : n));
}

std::string TextLanguage() {
  Set();
  // The catalogue's own header names its language; the English texts have none.
  const char* header = ::dgettext(kDomain, "");
  const char* at = std::strstr(header, "Language: ");
  if (at == nullptr || header[0] == '\0') return {};
  at += std::strlen("Language: ");
  return std::string(at, std::strcspn(at, "\n"));
}

std::string SystemReason(const std::error_code& reason) {
  Set();
  return reason.message();
}

std::string EnglishSystemReason(const std::error_code& reason) {
  if (reason.category() != std::system_category() && reason.category() != std::generic_category()) {
    return reason.message();
  }
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return ::strerror_l(reason.value(), c);
}

}  // namespace korvane::ui
