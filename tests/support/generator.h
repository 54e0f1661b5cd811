// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::gen {

// Small, fast and the same everywhere, so a seed names one container for good.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in [lo, hi].
  std::int64_t Range(std::int64_t lo, std::int64_t hi);
  bool Chance(int percent) { return Range(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

enum class Filler { Random, Text, Zeros, Markers };

// Appends container bytes to memory or to a file.
class ContainerWriter {
 public:
  explicit ContainerWriter(std::vector<std::byte>& memory) : memory_(&memory) {}
  explicit ContainerWriter(std::FILE* file) : file_(file) {}

  std::int64_t offset() const { return offset_; }
  void Bytes(std::span<const std::byte> data);
  void Bytes(std::string_view text);
  void Fill(Rng& rng, std::int64_t length, Filler kind);
  // A well-formed entry whose header holds storedSize (normally payload.size()).
  void Entry(std::string_view name, std::int32_t storedSize, std::span<const std::byte> payload);
  void Entry(std::string_view name, std::span<const std::byte> payload) {
    Entry(name, static_cast<std::int32_t>(payload.size()), payload);
  }
  // ".gsc" and a zero byte after bytes that do not make a header.
  void FalseSignature(Rng& rng);

 private:
  std::vector<std::byte>* memory_ = nullptr;
  std::FILE* file_ = nullptr;
  std::int64_t offset_ = 0;
};

std::vector<std::byte> RandomBytes(Rng& rng, std::size_t length);
// A name stem of the given length, drawn from the accepted range.
std::string RandomStem(Rng& rng, std::size_t length);

// A container of up to a few hundred KiB built to hit the scan's edges: block
// seams, the look-behind's limit, entries at offset 0, empty and long payloads,
// payloads past the end, nested entries, negative sizes, refused and duplicate
// names, and dense runs of false signatures. Lengths tied to the block are
// scaled to the block size, so a small geometry meets them in small inputs.
std::vector<std::byte> EdgeContainer(std::uint64_t seed, std::int64_t blockSize = 65536,
                                     std::int64_t lookBehind = 1024);

}  // namespace korvane::gen
