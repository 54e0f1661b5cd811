// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>

namespace korvane {

// Memory seen twice in a row: the byte at base()[k] is also at
// base()[k + size()], so that a ring buffer of size() bytes can hand out any
// stretch of up to size() bytes, wherever it starts, as one contiguous span.
class MirroredMemory {
 public:
  // At least `least` bytes, rounded up to a power of two and the page size;
  // null where the system cannot map memory twice (then a ring cannot be had).
  static std::unique_ptr<MirroredMemory> Make(std::size_t least);
  ~MirroredMemory();
  MirroredMemory(const MirroredMemory&) = delete;
  MirroredMemory& operator=(const MirroredMemory&) = delete;

  std::byte* base() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  MirroredMemory(std::byte* base, std::size_t size) : base_(base), size_(size) {}
  std::byte* base_;
  std::size_t size_;
};

}  // namespace korvane
