// SPDX-License-Identifier: MIT
#include "entry.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane::detail {

namespace {

// Finds the first Signature starting in [i, last] by letting memchr jump from dot to dot. It reads
// up to last + 4, so the caller must own the 4 bytes after last. With i already past last it
// returns kNotFound, which lets the vector searches hand over whatever they have left, even
// nothing.
std::size_t Tail(const std::byte* p, std::size_t i, std::size_t last) {
  for (; i <= last; ++i) {
    const void* hit = std::memchr(p + i, 0x2E, last + 1 - i);
    if (hit == nullptr) return kNotFound;
    i = static_cast<std::size_t>(static_cast<const std::byte*>(hit) - p);
    if (SignatureAt(p + i)) return i;
  }
  return kNotFound;
}

#if defined(__SSE2__)
// A step needs all 16 positions to be allowed starts: i + 15 <= last, so the 20 bytes read end no
// later than last + 4, the final byte of a Signature at last.
std::size_t Sse2(const std::byte* p, std::size_t i, std::size_t last) {
  while (i + 16 <= last + 1) {
    const std::size_t at = FirstSignature(p, i, Candidates16(p + i));
    if (at != kNotFound) return at;
    i += 16;
  }
  return Tail(p, i, last);
}
#endif

#if defined(__x86_64__)
// Candidates64 with AVX2.
struct Avx2Mask {
  __attribute__((target("avx2"))) std::uint64_t operator()(const std::byte* p) const {
    const __m256i dot = _mm256_set1_epi8(0x2E);
    const __m256i zero = _mm256_setzero_si256();
    auto half = [&](unsigned k) __attribute__((target("avx2"))) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 4));
      // The mask comes back as a signed int. Without the cast to 32 unsigned bits, a hit in byte
      // 31 would be sign-extended and set all the upper bits.
      return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_and_si256(_mm256_cmpeq_epi8(a, dot), _mm256_cmpeq_epi8(b, zero))))};
    };
    return half(0) | (half(32) << 32);
  }
};

// Must run only after the processor check. Fewer than 64 remaining positions go to Sse2, and from
// there to Tail.
__attribute__((target("avx2"))) std::size_t Avx2(const std::byte* p, std::size_t i,
                                                 std::size_t last) {
  while (i + 64 <= last + 1) {
    const std::size_t at = FirstSignature(p, i, Avx2Mask{}(p + i));
    if (at != kNotFound) return at;
    i += 64;
  }
  return Sse2(p, i, last);
}
#endif

// Candidates64 without vectors.
struct ScalarMask {
  std::uint64_t operator()(const std::byte* p) const {
    std::uint64_t mask = 0;
    for (unsigned k = 0; k < 64; ++k)
      if (p[k] == std::byte{0x2E} && p[k + 4] == std::byte{0}) mask |= std::uint64_t{1} << k;
    return mask;
  }
};

#if defined(__SSE2__)
struct Sse2Mask {
  std::uint64_t operator()(const std::byte* p) const { return Candidates64(p); }
};
#endif

// Inlined by force so that the loop and its mask are compiled for the instruction set of the
// calling function, as SkimAvx2 needs.
template <class Mask>
[[gnu::always_inline]] inline Skimmed Skim(const std::byte* at, const SkimBounds& b, Mask mask64) {
  constexpr std::int64_t kChunk = 64;
  // A mask looks 4 bytes beyond its chunk, and so does checking a Signature at the chunk's last
  // position.
  constexpr std::int64_t kRead = kChunk + 4;
  Skimmed done;
  const std::byte* const p = at - b.from;  // p[offset] is the input byte at offset
  std::int64_t last = b.last;
  std::int64_t next = b.from;  // where the search goes on
  // Chunk masks do not depend on the candidates before: the processor works
  // ahead on the next while one is checked.
  std::int64_t chunk = b.from;
  for (; chunk + kRead <= b.held; chunk += kChunk) {
    std::uint64_t mask = mask64(p + chunk);
    // Drops positions before next, which may reach into this chunk: a Signature at offset 60 of
    // the previous one puts next at 66, so the two lowest bits go. A shift by 64 would be
    // undefined, hence the separate case.
    if (next > chunk) mask &= next - chunk >= kChunk ? 0 : ~std::uint64_t{0} << (next - chunk);
    while (mask != 0) {
      const std::int64_t m = chunk + __builtin_ctzll(mask);
      mask &= mask - 1;
      if (!SignatureAt(p + m)) continue;
      done.searched = m;  // the Signature it stops before, should it stop here
      if (m > last) return done;
      const std::int64_t start = std::max<std::int64_t>(0, m - b.lookBehind);
      if (start + b.blockSize > b.held) return done;
      if (RecogniseEntry({p + start, static_cast<std::size_t>(m - start + 5)},
                         static_cast<std::size_t>(m - start)))
        return done;
      ++done.count;
      done.last = m;
      // With lookBehind 100, blockSize 1000 and m = 500, the block spans 400 to 1399, last becomes
      // 1394 and next 506.
      last = start + b.blockSize - 6;
      next = m + 6;
      // Every bit left lies before next, and the shift below must stay under 64.
      if (next - chunk >= kChunk) break;
      mask &= ~std::uint64_t{0} << (next - chunk);
    }
    if (chunk + kChunk > last) {
      done.searched = std::max(next, chunk + kChunk);
      return done;
    }
  }
  // Too few bytes are held for another full mask, so positions from chunk on are left to the
  // caller's search.
  done.searched = std::max(next, chunk);
  return done;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) Skimmed SkimAvx2(const std::byte* at, const SkimBounds& bounds) {
  return Skim(at, bounds, Avx2Mask{});
}
#endif

}  // namespace

std::size_t FindSignatureFrom(const std::byte* p, std::size_t i, std::size_t last) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return Avx2(p, i, last);
#endif
#if defined(__SSE2__)
  return Sse2(p, i, last);
#else
  return Tail(p, i, last);
#endif
}

}  // namespace korvane::detail

namespace korvane {

Skimmed SkimSignatures(const std::byte* at, const SkimBounds& bounds) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return detail::SkimAvx2(at, bounds);
#endif
#if defined(__SSE2__)
  return detail::Skim(at, bounds, detail::Sse2Mask{});
#else
  return detail::Skim(at, bounds, detail::ScalarMask{});
#endif
}

}  // namespace korvane
