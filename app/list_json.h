// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "sink.h"

namespace korvane::cli {

// Lists the entries as one JSON array, written as they are found: offset,
// size, name and refused for each, with a reason when refused. Names are
// bytes, not UTF-8: each byte is written as the character of the same value
// (so 0x80 becomes \u0080).
class JsonListSink final : public EntrySink {
 public:
  // onRow is called before each row is written (to clear a progress bar).
  JsonListSink(std::FILE* out, std::function<void()> onRow) : out_(out), onRow_(std::move(onRow)) {}
  ~JsonListSink() override { Close(); }

  std::error_code Open(const EntryInfo& entry) override;
  WriteResult Write(std::span<const std::byte> data) override { return {data.size(), {}}; }
  std::error_code Commit() override;
  void Abandon() noexcept override {}
  void Refused(const EntryInfo& entry, Refusal why) override;

  // Ends the array; an empty or interrupted scan still gives a whole one.
  void Close();

 private:
  void Row(const EntryInfo& entry, const char* reason);

  std::FILE* out_;
  std::function<void()> onRow_;
  std::int64_t offset_ = 0, size_ = 0;
  std::string name_;
  std::string held_;  // the last row, written once it is known whether another follows
  bool opened_ = false, closed_ = false;
};

}  // namespace korvane::cli
