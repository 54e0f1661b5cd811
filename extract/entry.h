// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

// The name tail every entry carries: ".gsc" and its zero terminator.
inline constexpr std::array<std::byte, 5> Signature = {
    std::byte{0x2E}, std::byte{0x67}, std::byte{0x73}, std::byte{0x63}, std::byte{0x00}};

// Leading marker, signed little-endian payload size, trailing marker; the
// size is read into EntryMatch.
struct EntryHeader {
  static constexpr std::size_t kSize = 12;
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

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// RecogniseEntry and FindSignature are inline: the scan calls them once per
// candidate, and on inputs full of false Signatures a call costs a good part
// of the time.

namespace detail {

// Whether both markers of the header at p are there, tested at once: on
// inputs full of false Signatures either may be the one broken.
inline bool MarkersAt(const std::byte* p) {
  std::uint32_t leading;
  std::uint32_t trailing;
  std::memcpy(&leading, p, sizeof leading);
  std::memcpy(&trailing, p + 8, sizeof trailing);
  return (leading & trailing) == 0xFFFFFFFFu;
}

inline bool SignatureAt(const std::byte* p) {
  return std::memcmp(p, Signature.data(), Signature.size()) == 0;
}

// The first of the positions base + k, for each bit k set in mask, that holds
// a Signature, or kNotFound.
inline std::size_t FirstSignature(const std::byte* p, std::size_t base, std::uint64_t mask) {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(mask));
    if (SignatureAt(p + at)) return at;
  }
  return kNotFound;
}

#if defined(__SSE2__)
// Bit k set where byte k of the 16 at p is a '.' and byte k + 4 a zero; reads
// 20 bytes. Filtering on the first byte and the last (the zero terminator)
// together: text is full of dots and zero-filled regions of zeros, rarely both
// 4 apart.
inline unsigned Candidates16(const std::byte* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
      _mm_cmpeq_epi8(a, _mm_set1_epi8(0x2E)), _mm_cmpeq_epi8(b, _mm_setzero_si128()))));
}

// The same for the 64 bytes at p; reads 68 bytes.
inline std::uint64_t Candidates64(const std::byte* p) {
  return std::uint64_t{Candidates16(p) | (Candidates16(p + 16) << 16)} |
         (std::uint64_t{Candidates16(p + 32) | (Candidates16(p + 48) << 16)} << 32);
}
#endif

// The rest of a search from position i, with the widest vectors the processor has.
std::size_t FindSignatureFrom(const std::byte* p, std::size_t i, std::size_t last);

// Index one past the last byte outside the name range in window[0, end), or 0
// when every byte is in range.
inline std::size_t NameStart(const std::byte* window, std::size_t end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: names are usually short, and a byte-wise walk
  // of random length costs a mispredicted branch per candidate.
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x61 ^ 0x80));
  while (end >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + end - 16));
    // b in 0x20..0x80 exactly when (b - 0x20) < 0x61 unsigned.
    const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(v, low), bias);
    const unsigned inRange =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, limit)));
    const unsigned outside = ~inRange & 0xFFFFu;
    if (outside != 0) return end - 16 + static_cast<std::size_t>(32 - __builtin_clz(outside));
    end -= 16;
  }
#endif
  while (end > 0 && InNameRange(window[end - 1])) --end;
  return end;
}

}  // namespace detail

// Decides whether the Signature at window[back] starts the name tail of an
// entry. window holds the input from the look-behind's start up to at least
// the Signature's end; the name and the 12-byte header must both lie inside it.
// The name is window[nameStart, back + 4).
[[gnu::always_inline]] inline std::optional<EntryMatch> RecogniseEntry(
    std::span<const std::byte> window, std::size_t back) {
  // The name is read backwards from the "c" of ".gsc"; the first byte outside
  // the name range is the header's last byte.
  const std::size_t nameStart = detail::NameStart(window.data(), back);
  // 0 when the name runs off the look-behind; the header may too.
  if (nameStart < EntryHeader::kSize) return std::nullopt;
  const std::byte* header = window.data() + nameStart - EntryHeader::kSize;
  if (!detail::MarkersAt(header)) return std::nullopt;
  std::uint32_t raw = 0;
  for (int k = 3; k >= 0; --k) raw = (raw << 8) | std::to_integer<std::uint32_t>(header[4 + k]);
  EntryMatch m;
  m.size = static_cast<std::int32_t>(raw);
  m.nameStart = nameStart;
  return m;
}

// Where a skim (SkimSignatures) may go, in input offsets. The caller holds the
// input contiguously in memory from the look-behind before `from` up to `held`.
struct SkimBounds {
  std::int64_t from = 0;  // where the search starts
  std::int64_t last = 0;  // the last offset the scan's block lets a Signature start at
  std::int64_t held = 0;  // nothing at or past it is read, and no block passed may end past it
  std::int64_t lookBehind = 0;
  std::int64_t blockSize = 0;
};

// What a skim passed: how many Signatures, and the offset of the last one (-1 when none).
// From 6 bytes past that one (or from bounds.from when none) up to `searched`, no
// Signature starts: a search after the skim may begin there.
struct Skimmed {
  std::int64_t count = 0;
  std::int64_t last = -1;
  std::int64_t searched = 0;
};

// Passes over Signatures that start no entry, as a scan that re-reads a block
// from the look-behind before each and searches on 6 bytes past it would, and
// stops before the first that starts an entry, lies past what the current
// block reaches, or would have its block end past bounds.held. `at` is the
// input at bounds.from. Where candidates are thick, the search for each
// does not wait on the one before.
Skimmed SkimSignatures(const std::byte* at, const SkimBounds& bounds);

// Index of the first Signature that lies wholly inside haystack, or kNotFound.
[[gnu::always_inline]] inline std::size_t FindSignature(std::span<const std::byte> haystack) {
  const std::byte* p = haystack.data();
  const std::size_t n = haystack.size();
  if (n < Signature.size()) return kNotFound;
  const std::size_t last = n - Signature.size();  // last position a Signature can start at
  std::size_t i = 0;
#if defined(__SSE2__)
  // The first 64 bytes here, inline: on inputs dense with false Signatures the
  // next one is usually that close.
  if (i + 64 <= last + 1) {
    // One mask for all 64: the next false Signature is usually in the second half.
    const std::size_t at = detail::FirstSignature(p, i, detail::Candidates64(p + i));
    if (at != kNotFound) return at;
    i += 64;
  } else if (i + 32 <= last + 1) {
    const std::size_t at = detail::FirstSignature(
        p, i, detail::Candidates16(p + i) | (detail::Candidates16(p + i + 16) << 16));
    if (at != kNotFound) return at;
    i += 32;
  }
#endif
  return detail::FindSignatureFrom(p, i, last);
}

}  // namespace korvane
