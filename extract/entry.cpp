// SPDX-License-Identifier: MIT
#include "entry.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane::detail {

namespace {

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
std::size_t Sse2(const std::byte* p, std::size_t i, std::size_t last) {
  const __m128i dot = _mm_set1_epi8(0x2E);
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= last + 1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, dot), _mm_cmpeq_epi8(b, zero))));
    const std::size_t at = FirstSignature(p, i, mask);
    if (at != kNotFound) return at;
    i += 16;
  }
  return Tail(p, i, last);
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t Avx2(const std::byte* p, std::size_t i,
                                                 std::size_t last) {
  const __m256i dot = _mm256_set1_epi8(0x2E);
  const __m256i zero = _mm256_setzero_si256();
  auto candidates = [&](std::size_t at) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 4));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, dot), _mm256_cmpeq_epi8(b, zero))));
  };
  while (i + 64 <= last + 1) {
    const std::size_t at =
        FirstSignature(p, i, candidates(i) | (std::uint64_t{candidates(i + 32)} << 32));
    if (at != kNotFound) return at;
    i += 64;
  }
  return Sse2(p, i, last);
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
