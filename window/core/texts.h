// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

// Marks a text for the catalogue where it is only named, not yet looked up
// (a table of places); the lookup is Tr at the place it is shown.
#define N_(text) text

// Every text a person reads, in the user's language: one catalogue per
// language (po/*.po, the English text as the key), read through gettext on
// Linux and through the programs' own resources on Windows. A text the
// catalogue lacks, or a language without one, is the English text itself.
namespace korvane::ui {

// The catalogue in use ("de", "pt_BR"); empty for English.
std::string TextLanguage();

// The text in the user's language, as UTF-8.
std::string Tr(const char* english);

// A text with a count in it, in the plural form the language takes for n.
std::string TrN(const char* singular, const char* plural, std::int64_t n);

// The pattern with {0}, {1}, ... replaced by the arguments, so that a
// translation may put them in any order; "{{" and "}}" are braces.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// A control's text without its access key mark: "(&I)" whole, as texts in
// Chinese, Japanese and Korean carry the key after the words, otherwise each
// single "&" ("&&" is one "&").
std::string WithoutAccessKey(std::string_view keyed);

// A reason as the user reads it: the engine's refusals worded here, the
// system's own reasons in the language the system has them in.
std::string ReasonText(const std::error_code& reason);
// The same in English whatever the language, for output that programs read.
std::string EnglishReason(const std::error_code& reason);

// How many columns a terminal gives the UTF-8 text: two for East Asian wide
// characters, one for any other.
std::size_t Columns(std::string_view text);

}  // namespace korvane::ui
