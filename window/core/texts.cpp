// SPDX-License-Identifier: MIT
#include "texts.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "result.h"
#include "texts_system.h"

namespace korvane::ui {

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string text;
  text.reserve(pattern.size());
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    const char c = pattern[k];
    if ((c == '{' || c == '}') && k + 1 < pattern.size() && pattern[k + 1] == c) {
      text += c;
      ++k;
      continue;
    }
    if (c == '{') {
      const std::size_t close = pattern.find('}', k);
      std::size_t index = 0;
      bool digits = close != std::string_view::npos && close > k + 1;
      for (std::size_t d = k + 1; digits && d < close; ++d) {
        if (pattern[d] < '0' || pattern[d] > '9') digits = false;
        index = index * 10 + static_cast<std::size_t>(pattern[d] - '0');
      }
      if (digits && index < args.size()) {
        text += *(args.begin() + index);
        k = close;
        continue;
      }
    }
    text += c;  // not a placeholder: kept as written
  }
  return text;
}

std::string WithoutAccessKey(std::string_view keyed) {
  std::string text;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    // "(&X)" with the key after the words goes whole, with a space before it.
    if (keyed[k] == '(' && k + 3 < keyed.size() && keyed[k + 1] == '&' && keyed[k + 3] == ')') {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      k += 3;
      continue;
    }
    if (keyed[k] == '&') {
      if (k + 1 < keyed.size() && keyed[k + 1] == '&') {
        text += '&';
        ++k;
      }
      continue;
    }
    text += keyed[k];
  }
  return text;
}

namespace {

// The engine's refusals, in the words the user reads.
const char* RefusalWords(Refusal refusal) {
  switch (refusal) {
    case Refusal::NegativeSize:
      // TRANSLATORS: Why an entry is not written: its header gives a size below zero.
      return N_("negative size");
    case Refusal::NameLeavesOutputFolder:
      // TRANSLATORS: Why an entry is not written: its name holds a ".." part.
      return N_("name leaves the output folder");
    case Refusal::LinkLeavesOutputFolder:
      // TRANSLATORS: Why an entry is not written: a symbolic link on its way leads elsewhere.
      return N_("a link leads out of the output folder");
    case Refusal::FolderMovedOut:
      // TRANSLATORS: Why an entry is not written: another program moved its folder away during the
      // run.
      return N_("its folder was moved out of the output folder");
    case Refusal::NameTakenMeanwhile:
      // TRANSLATORS: Why an entry is not written: another program put something else under its name
      // during the run.
      return N_("something else took its name meanwhile");
    case Refusal::ChangedMeanwhile:
      // TRANSLATORS: Why an entry is not written: the file already under its name, being compared
      // with the entry to leave it as it is, was changed by another program during the comparison.
      return N_("the file there changed while it was compared");
  }
  // TRANSLATORS: Why an entry is not written, when no more is known.
  return N_("refused");
}

// Why Windows would not store a name, worded with translate (Tr, or the
// English text itself).
template <typename Translate>
std::string WindowsNameWords(int code, Translate translate) {
  const int detail = code & 0xFF;
  switch (static_cast<WindowsName>(code >> 8)) {
    case WindowsName::Device:
      return Fill(
          // TRANSLATORS: Why a name is not written on Windows: {0} is a device's name, as CON or
          // LPT1.
          translate(N_("{0} is a device name")),
          {kWindowsDevices[static_cast<std::size_t>(detail) % std::size(kWindowsDevices)]});
    case WindowsName::Character:
      return Fill(
          // TRANSLATORS: Why a name is not written on Windows: {0} is the character, as : or *.
          translate(N_("'{0}' is not allowed in a Windows name")),
          {std::string(1, static_cast<char>(detail))});
    case WindowsName::Control: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(detail));
      return Fill(
          // TRANSLATORS: Why a name is not written on Windows: {0} is the byte, as 0x09.
          translate(N_("the control character {0} is not allowed in a Windows name")), {hex});
    }
    case WindowsName::TrailingDot:
      // TRANSLATORS: Why a name is not written on Windows, which would cut the dot off.
      return translate(N_("a Windows name cannot end in a dot"));
    case WindowsName::TrailingSpace:
      // TRANSLATORS: Why a name is not written on Windows, which would cut the space off.
      return translate(N_("a Windows name cannot end in a space"));
  }
  // TRANSLATORS: Why a name is not written on Windows, when no more is known.
  return translate(N_("not a Windows name"));
}

}  // namespace

std::string EnglishReason(const std::error_code& reason) {
  if (reason.category() == RefusalCategory()) {
    return RefusalWords(static_cast<Refusal>(reason.value()));
  }
  if (reason.category() == WindowsNameCategory()) {
    return WindowsNameWords(reason.value(),
                            [](const char* english) { return std::string(english); });
  }
  return EnglishSystemReason(reason);
}

std::string ReasonText(const std::error_code& reason) {
  if (reason.category() == RefusalCategory()) {
    return Tr(RefusalWords(static_cast<Refusal>(reason.value())));
  }
  if (reason.category() == WindowsNameCategory()) {
    return WindowsNameWords(reason.value(), [](const char* english) { return Tr(english); });
  }
  return SystemReason(reason);
}

std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t k = 0; k < text.size();) {
    const auto b = static_cast<unsigned char>(text[k]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? char32_t{b} : char32_t{b} & (char32_t{0x7F} >> length);
    for (std::size_t m = 1; m < length && k + m < text.size(); ++m) {
      c = (c << 6) | (static_cast<unsigned char>(text[k + m]) & 0x3F);
    }
    k += length;
    if (b >= 0x80 && b < 0xC0) continue;  // a stray continuation byte
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    columns += wide ? 2 : 1;
  }
  return columns;
}

}  // namespace korvane::ui
