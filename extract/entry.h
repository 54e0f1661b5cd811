#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvane {

// The name tail every entry carries: ".gsc" and its zero terminator.
inline constexpr std::array<std::byte, 5> Signature = {
    std::byte{0x2E}, std::byte{0x67}, std::byte{0x73}, std::byte{0x63}, std::byte{0x00}};

// Leading marker, signed little-endian payload size, trailing marker.
struct EntryHeader {
  static constexpr std::size_t kSize = 12;
  std::int32_t size = 0;
};

// Bytes allowed in an entry's name.
constexpr bool InNameRange(std::byte b) {
  return b >= std::byte{0x20} && b <= std::byte{0x80};
}

// An occurrence of the Signature that is an entry.
struct EntryMatch {
  std::int32_t size = 0;      // payload bytes as stored; may be negative
  std::size_t nameStart = 0;  // index in the window of the name's first byte
};

// Decides whether the Signature at window[back] starts the name tail of an
// entry. window holds the input from the look-behind's start up to at least
// the Signature's end; the name and the 12-byte header must both lie inside it.
// The name is window[nameStart, back + 4).
std::optional<EntryMatch> RecogniseEntry(std::span<const std::byte> window, std::size_t back);

// Index of the first Signature that lies wholly inside haystack, or npos.
std::size_t FindSignature(std::span<const std::byte> haystack);

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

}  // namespace korvane
