// SPDX-License-Identifier: MIT
#include "list_json.h"

#include <nlohmann/json.hpp>

#include "named_lines.h"
#include "os.h"
#include "paths.h"
#include "texts.h"

namespace korvane::cli {

std::error_code JsonListSink::Open(const EntryInfo& entry) {
  // Listed as extraction would go: a name this system refuses is not written.
  if (const std::error_code why = NameRefusal(PathBeneathRoot(entry.name))) {
    // The same words in every language, for the programs that read them.
    Row(entry, ui::EnglishReason(why).c_str());
    return why;
  }
  offset_ = entry.headerOffset;
  size_ = entry.size;
  name_.assign(entry.name);
  return {};
}

std::error_code JsonListSink::Commit() {
  Row({offset_, size_, name_}, nullptr);
  return {};
}

void JsonListSink::Refused(const EntryInfo& entry, Refusal why) {
  const std::string reason = ui::EnglishReason(make_error_code(why));
  Row(entry, reason.c_str());
}

void JsonListSink::Row(const EntryInfo& entry, const char* reason) {
  nlohmann::ordered_json row = {{"offset", entry.headerOffset},
                                {"size", entry.size},
                                {"name", Latin1ToUtf8(entry.name)},
                                {"refused", reason != nullptr}};
  if (reason != nullptr) row["reason"] = reason;
  // Whole lines only, so that a terminal shows no half row.
  if (onRow_) onRow_();
  if (!opened_) {
    std::fputs("[\n", out_);
    opened_ = true;
  } else {
    std::fputs((held_ + ",\n").c_str(), out_);
  }
  // ASCII only: every character past 0x7F as a \u escape.
  held_ = row.dump(-1, ' ', true);
}

void JsonListSink::Close() {
  if (closed_) return;
  closed_ = true;
  if (onRow_) onRow_();
  std::fputs(opened_ ? (held_ + "\n]\n").c_str() : "[]\n", out_);
  std::fflush(out_);
}

}  // namespace korvane::cli
