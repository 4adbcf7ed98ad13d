// SHA-1 compression on the x86 SHA extensions (SHA-NI, with SSSE3 and
// SSE4.1), taken only when the processor reports them. Only the functions
// marked with the target attribute use those instructions.
#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#include "crypto/sha1.h"

namespace crypto::detail {
namespace {

#define LUMO_SHA_TARGET gnu::target("sha,ssse3,sse4.1")

struct Lanes {
  __m128i abcd;
  __m128i eprev;  // the lanes before the last four rounds: their A is the next E
  __m128i w[4];   // message words of the last four groups, W[4g] in the top lane
};

// Four rounds of group g (rounds 4g to 4g+3) with their message words.
template <int G>
[[LUMO_SHA_TARGET, gnu::always_inline]] inline void Group(Lanes& s, const std::uint8_t* block, __m128i e0) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i& w = s.w[G % 4];
  if constexpr (G < 4) {
    w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), reverse);
  } else {
    // W[i] = rotl(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16], 1), four at a time.
    w = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w, s.w[(G + 1) % 4]), s.w[(G + 2) % 4]),
                           s.w[(G + 3) % 4]);
  }
  const __m128i ew = G == 0 ? _mm_add_epi32(e0, w) : _mm_sha1nexte_epu32(s.eprev, w);
  s.eprev = s.abcd;
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, ew, G / 5);
}

template <int... G>
[[LUMO_SHA_TARGET, gnu::always_inline]] inline void AllGroups(Lanes& s, const std::uint8_t* block, __m128i e0,
                                                               std::integer_sequence<int, G...>) {
  (Group<G>(s, block, e0), ...);
}

[[LUMO_SHA_TARGET]] void CompressShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t nblocks) {
  Lanes s{};
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; nblocks > 0; --nblocks, blocks += 64) {
    const __m128i abcdSaved = s.abcd;
    const __m128i eSaved = e0;
    AllGroups(s, blocks, e0, std::make_integer_sequence<int, 20>{});
    e0 = _mm_sha1nexte_epu32(s.eprev, eSaved);
    s.abcd = _mm_add_epi32(s.abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef LUMO_SHA_TARGET

bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

}  // namespace

Sha1Compress Sha1CompressAccelerated() { return HasShaExtensions() ? &CompressShaNi : nullptr; }

}  // namespace crypto::detail
