// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include "sink.h"

namespace korvane::cli {

// Writes each entry's payload to a stream, one after another, and nothing
// to disk. A payload cut off by a failing stream is not taken back: the
// bytes already sent are gone.
class StreamSink final : public EntrySink {
 public:
  explicit StreamSink(std::FILE* out) : out_(out) {}
  std::error_code Open(const EntryInfo& entry) override;
  WriteResult Write(std::span<const std::byte> data) override;
  std::error_code Commit() override;
  void Abandon() noexcept override {}

 private:
  std::FILE* out_;
};

}  // namespace korvane::cli
