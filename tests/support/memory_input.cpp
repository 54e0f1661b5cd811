// SPDX-License-Identifier: MIT
#include "memory_input.h"

#include <algorithm>
#include <cstring>

namespace korvane {

Result<std::int64_t> MemoryInput::Size() {
  if (failSize_) return std::make_error_code(std::errc::io_error);
  return static_cast<std::int64_t>(bytes_.size());
}

Result<std::size_t> MemoryInput::ReadAt(std::int64_t offset, std::span<std::byte> buffer) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  if (offset < 0) return std::make_error_code(std::errc::invalid_argument);
  // Tested before the readable limit, so a read at the end still reports end of input when the
  // limit lies below it.
  if (offset >= size) return std::size_t{0};
  const std::int64_t end = std::min(size, offset + static_cast<std::int64_t>(buffer.size()));
  // Fails the whole read instead of shortening it. With 200 bytes and a limit of 100, reading 20
  // at 90 fails, while 10 at 90 succeeds.
  if (end > readableUpTo_) return std::make_error_code(std::errc::io_error);
  const auto n = static_cast<std::size_t>(end - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, n);
  return n;
}

std::error_code MemoryInput::Close() {
  if (failClose_) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace korvane
