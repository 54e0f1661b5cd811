// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "input.h"

namespace korvane {

// An input held in memory, for the tests and the fuzzer.
// It can play an input that cannot be read from a given offset on: any read
// whose delivered range would reach past that offset fails with EIO.
class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  explicit MemoryInput(std::span<const std::byte> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  void FailReadsPast(std::int64_t offset) { readableUpTo_ = offset; }
  void FailSize() { failSize_ = true; }
  void FailClose() { failClose_ = true; }

  Result<std::int64_t> Size() override;
  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::byte> buffer) override;
  std::error_code Close() override;

 private:
  std::vector<std::byte> bytes_;
  std::int64_t readableUpTo_ = INT64_MAX;
  bool failSize_ = false;
  bool failClose_ = false;
};

}  // namespace korvane
