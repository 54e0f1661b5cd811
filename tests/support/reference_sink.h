// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "sink.h"

namespace korvane::testing {

// What a plain reader does with each entry: asks for the folders in front of
// each separator, creates or truncates root/name, writes, closes. It also does
// what a careful one would: refuses an existing file without any write
// permission, and puts an old file back (or removes a new one) when its entry
// fails. Every failure shows where that reader meets it.
class ReferenceSink final : public EntrySink {
 public:
  explicit ReferenceSink(std::string root) : root_(std::move(root)) {}
  ~ReferenceSink() override { Abandon(); }

  void Prepare() override;
  std::error_code Open(const EntryInfo& entry) override;
  WriteResult Write(std::span<const std::byte> data) override;
  std::error_code Commit() override;
  void Abandon() noexcept override;

 private:
  void Restore() noexcept;

  std::string root_;
  std::string path_;
  int fd_ = -1;
  bool hadOld_ = false;
  std::vector<char> old_;
};

}  // namespace korvane::testing
