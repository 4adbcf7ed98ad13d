#include "script/text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/secret.h"
#include "platform/platform.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define LUMO_EIGHT_A_STEP 1
#endif

namespace script {
namespace {

// The decoded units go to the converter a buffer at a time; each unit
// converts as it would alone, so where a buffer ends does not matter.
constexpr std::size_t kBuffer = 256;

unsigned Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool IsAsciiAlnum(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u - unsigned{'0'} < 10) || ((u | 0x20u) - unsigned{'a'} < 26);
}

// How many bytes from `from` on are ASCII other than NUL, at most `max`:
// eight at a time while no byte of the eight has its high bit set or is 0.
std::size_t AsciiRun(const char* from, std::size_t max) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u, kOnes = 0x0101010101010101u;
  std::size_t n = 0;
  for (; n + 8 <= max; n += 8) {
    std::uint64_t w;
    std::memcpy(&w, from + n, 8);
    if (((w & kHigh) | ((w - kOnes) & ~w & kHigh)) != 0) break;  // a high bit, or a 0 byte
  }
  while (n < max && static_cast<unsigned char>(from[n]) - 1u < 0x7Fu) ++n;
  return n;
}

// How many bytes from `from` on are ASCII digits or letters, at most `max`:
// 32 at a time through loops without exits, for the vector registers.
std::size_t AlnumRun(const char* from, std::size_t max) {
  std::size_t n = 0;
  for (; n + 32 <= max; n += 32) {
    std::uint8_t bad = 0;
    for (std::size_t k = 0; k < 32; ++k) {
      const auto c = static_cast<std::uint8_t>(from[n + k]);
      const auto digit = static_cast<std::uint8_t>(c - '0');
      const auto letter = static_cast<std::uint8_t>((c | 0x20) - 'a');
      bad = static_cast<std::uint8_t>(bad | ((digit >= 10 && letter >= 26) ? 1 : 0));
    }
    if (bad != 0) break;
  }
  while (n < max && IsAsciiAlnum(from[n])) ++n;
  return n;
}

// The unit of the three-byte sequence at p; the bytes after the lead are
// taken as they are, continuation or not.
unsigned ThreeByteUnit(const unsigned char* p) { return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu); }

// One UTF-16 unit from the non-ASCII sequence at utf8[i]; i moves past it.
char16_t DecodeUnit(std::string_view utf8, std::size_t& i) {
  const unsigned lead = Byte(utf8, i);
  if (lead >= 0xE0 && lead < 0xF0 && i + 3 <= utf8.size()) {
    // The common case of Chinese text first.
    const auto unit = static_cast<char16_t>(ThreeByteUnit(reinterpret_cast<const unsigned char*>(utf8.data()) + i));
    i += 3;
    return unit;
  }
  // A character beyond U+FFFF has no Big5 form: one space for the whole
  // four-byte sequence.
  char16_t unit = u' ';
  std::size_t length = 2;
  if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
  } else if ((lead & 0x60) == 0x60) {
    length = 3;
  }
  if (i + length > utf8.size()) {
    // A sequence cut off by the end of the text: a space, and the text ends.
    length = utf8.size() - i;
  } else if (length == 3) {
    unit = static_cast<char16_t>(ThreeByteUnit(reinterpret_cast<const unsigned char*>(utf8.data()) + i));
  } else if (length == 2) {
    unit = static_cast<char16_t>((lead & 0x1Fu) << 6 | (Byte(utf8, i + 1) & 0x3Fu));
  }
  i += length;
  return unit;
}

// An ASCII stretch of the text at `from` (`left` bytes to its end), no longer
// than the `room` narrow bytes still kept. `ends`: the text ends after it, at
// a NUL, at the cut, or after a hexadecimal text's first ASCII character
// that is no digit or letter (included: the refusal is the same); not at a
// non-ASCII byte nor at the text's end.
struct Stretch {
  std::size_t length;
  bool ends;
};

Stretch AsciiStretch(const char* from, std::size_t left, std::size_t room, bool hex) {
  const std::size_t max = std::min(left, room);
  const std::size_t n = hex ? AlnumRun(from, max) : AsciiRun(from, max);
  if (hex && n < max && static_cast<unsigned char>(from[n]) - 1u < 0x7Fu) return {n + 1, true};
  return {n, n < left && (n == room || from[n] == '\0')};
}

// Eight bytes of the text, the first lowest.
std::uint64_t ReadEight(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// A two-byte entry's bytes at `to`, the first byte the entry's low byte.
void WritePair(char* to, std::uint16_t entry) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(to, &entry, 2);
  } else {
    to[0] = static_cast<char>(entry & 0xFF);
    to[1] = static_cast<char>(entry >> 8);
  }
}

#ifdef LUMO_EIGHT_A_STEP
// Where the processor has AVX2 (checked once; the module is built for any
// x86-64): eight sequences a step, their leads tested together, their
// indexes made in one register, their entries read by one gather (a
// four-byte read at each entry, inside the table by its one 0 after the
// last) and tested together, their sixteen bytes written by one store.
// Measured at about three quarters of the two-a-step loop's time a
// character. Stops, with p and o before the step, at a step any of whose
// eight sequences the loop below must look at one by one.
[[gnu::target("avx2")]] void EightAStep(const std::uint16_t* entries, const unsigned char*& p, std::size_t left,
                                         char*& o, std::size_t room) {
  // A step reads 28 bytes (two of 16, at p and p + 12) and writes 16.
  if (left < 28) return;
  std::size_t steps = std::min((left - 4) / 24, room / 16);
  // Each sequence's three bytes to its own 32-bit lane, first byte lowest.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The index of Cp950Table::IndexOfSequence in 32-bit lanes: the same
  // bits of the product, (x * 0x4011 >> 6) & 0xFFFF.
  const __m256i unitBits = _mm256_set1_epi32(0x3F3F0F), factor = _mm256_set1_epi32(0x4011);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), second = _mm256_set1_epi32(0xFF00);
  const __m256i leadBits = _mm256_set1_epi32(0xF0), threeByteLead = _mm256_set1_epi32(0xE0);
  // Each lane's low two bytes (the entry), the lanes in order.
  const __m256i gather = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const int* const table = reinterpret_cast<const int*>(entries);
  for (; steps != 0; --steps) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m256i x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1), spread);
    const __m256i leads = _mm256_cmpeq_epi32(_mm256_and_si256(x, leadBits), threeByteLead);
    if (_mm256_movemask_epi8(leads) != -1) return;
    const __m256i index = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(x, unitBits), factor), 6), low16);
    const __m256i e = _mm256_i32gather_epi32(table, index, 2);
    const __m256i single = _mm256_cmpeq_epi32(_mm256_and_si256(e, second), _mm256_setzero_si256());
    if (_mm256_movemask_epi8(single) != 0) return;
    const __m256i pairs = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(e, gather), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(pairs));
    p += 24;
    o += 16;
  }
}

// AVX2 in the processor and its registers saved by the system: two cpuid
// leaves and xgetbv (the compiler's own check reads many more leaves, each
// a trap to the hypervisor in a virtual machine: 25-30 us at load).
const bool g_eightAStep = [] {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6u) != 6u) return false;  // the XMM and YMM state
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}();
#endif

// Chinese text: whole three-byte sequences whose entries have two bytes,
// converted from in[i] to out[n] while they fit before the end of the text
// and before the cut; stops before the first that is anything else, which
// the caller's loop takes. The counts of steps are made first, so that the
// steps test only the lead bytes and the entries: eight sequences a step
// where the processor can (EightAStep), then two a step through one
// eight-byte read (both leads in one test), then one at a time.
// (Measured: a branch between the two pairs' stores, which keeps them two
// 16-bit stores rather than one put together from both, is faster.)
void ChineseRun(const std::uint16_t* entries, const unsigned char* in, std::size_t size, char* out,
                std::size_t keep, std::size_t& i, std::size_t& n) {
  using Table = plat::Cp950Table;
  const unsigned char* p = in + i;
  char* o = out + n;
#ifdef LUMO_EIGHT_A_STEP
  if (g_eightAStep) {
    EightAStep(entries, p, size - i, o, keep - n);
    i = static_cast<std::size_t>(p - in);
    n = static_cast<std::size_t>(o - out);
  }
#endif
  // An eight-byte read needs eight bytes, six of them the two sequences.
  std::size_t steps = size - i >= 8 ? std::min((size - i - 2) / 6, (keep - n) / 4) : 0;
  for (; steps != 0; --steps) {
    const std::uint64_t w = ReadEight(p);
    if ((w & 0xF00000F0u) != 0xE00000E0u) break;
    const std::uint16_t a = entries[Table::IndexOfSequence(w)], b = entries[Table::IndexOfSequence(w >> 24)];
    if (a <= 0xFF) break;
    WritePair(o, a);
    if (b <= 0xFF) {
      p += 3;
      o += 2;
      break;
    }
    WritePair(o + 2, b);
    p += 6;
    o += 4;
  }
  // (keep may be kWholeText: counted from n, never as a pointer.)
  steps = std::min((size - static_cast<std::size_t>(p - in)) / 3, (keep - static_cast<std::size_t>(o - out)) / 2);
  for (; steps != 0; --steps) {
    if ((p[0] & 0xF0u) != 0xE0u) break;
    const std::uint16_t a =
        entries[Table::IndexOfSequence(std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16)];
    if (a <= 0xFF) break;
    WritePair(o, a);
    p += 3;
    o += 2;
  }
  i = static_cast<std::size_t>(p - in);
  n = static_cast<std::size_t>(o - out);
}

// With the platform's own table: each sequence decoded, looked up and
// written in one loop; no UTF-16 form of the text is kept anywhere.
void ThroughTable(const plat::Cp950Table& table, std::string_view utf8, std::string& narrow, std::size_t i,
                  std::size_t keep, bool hex) {
  // Room for the whole output at once, so that no reallocation leaves a copy
  // of the text behind: never more bytes than the UTF-8 text has (a sequence
  // of two bytes or more gives two at most, a lead byte cut off by the end
  // one space), and never more than the cut. Filled with the text's own
  // bytes rather than zeros (the ASCII before i is already the output's
  // start): a copy costs less than a fill (2049 bytes: about 20 ns against
  // 45-60); what is left of them past the output's end is zeroed below.
  narrow.assign(utf8.data(), std::min(keep, utf8.size()));
  // Locals, which the stores through a char pointer cannot be taken to change.
  char* const out = narrow.data();
  const auto* const in = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  const plat::Cp950Table t = table;
  std::size_t n = i;
  while (i < size && n < keep) {
    // Chinese text in the tightest loop; everything else one at a time
    // below.
    if (!hex) {
      ChineseRun(t.entries, in, size, out, keep, i, n);
      if (i >= size || n >= keep) break;
    }
    if (in[i] < 0x80) {
      const Stretch s = AsciiStretch(utf8.data() + i, size - i, keep - n, hex);
      std::memcpy(out + n, in + i, s.length);
      n += s.length;
      i += s.length;
      if (s.ends) break;
      continue;
    }
    const std::uint16_t entry = t.Entry(DecodeUnit(utf8, i));
    if (entry > 0xFF) {
      const char first = static_cast<char>(entry & 0xFF);
      out[n++] = first;
      if (n == keep || (hex && !IsAsciiAlnum(first))) break;
    }
    // A byte 0 (an overlong NUL) ends the text as a NUL does.
    const char last = static_cast<char>(entry > 0xFF ? entry >> 8 : entry);
    if (last == '\0') break;
    out[n++] = last;
    if (hex && !IsAsciiAlnum(last)) break;
  }
  // Past n lie the text's own bytes: zeroed, since a call's texts are
  // wiped only to their length when it ends and kept for the next call.
  crypto::SecureWipe(out + n, narrow.size() - n);
  narrow.resize(n);
}

// Where the system converts: the decoded units go to it a buffer at a time.
bool ThroughUnits(std::string_view utf8, std::string& narrow, std::size_t i, std::size_t keep, bool hex) {
  // Room for the whole output at once (as above).
  narrow.reserve(2 * std::min(utf8.size(), keep));
  narrow.assign(utf8.data(), i);
  char16_t units[kBuffer];
  std::size_t used = 0;  // units of the buffer that hold text, to be wiped
  bool ok = true;
  bool ended = false;  // a NUL, or the cut
  while (i < utf8.size() && ok && !ended) {
    // Non-ASCII sequences to the next ASCII byte, no more units than bytes
    // still kept; one unit at a time in a hexadecimal text, where the first
    // of them most likely ends it.
    const std::size_t room = std::min(hex ? std::size_t{1} : kBuffer, keep - narrow.size());
    std::size_t count = 0;
    while (count < room && i < utf8.size() && Byte(utf8, i) >= 0x80) units[count++] = DecodeUnit(utf8, i);
    used = std::max(used, count);
    if (count > 0) {
      const std::size_t before = narrow.size();
      ok = plat::Utf16ToCp950({units, count}, narrow);
      if (!ok) break;
      // A unit 0 (an overlong form) ends the text as a NUL does.
      if (const void* nul = std::memchr(narrow.data() + before, 0, narrow.size() - before)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - narrow.data());
        crypto::SecureWipe(narrow.data() + at, narrow.size() - at);
        narrow.resize(at);
        ended = true;
      } else if (hex) {
        // Refused at the first byte that is no digit or letter: the text
        // may end after it.
        const auto bad = std::find_if_not(narrow.begin() + static_cast<std::ptrdiff_t>(before), narrow.end(),
                                          IsAsciiAlnum);
        if (bad != narrow.end()) {
          const auto at = static_cast<std::size_t>(bad - narrow.begin()) + 1;
          crypto::SecureWipe(narrow.data() + at, narrow.size() - at);
          narrow.resize(at);
          ended = true;
        }
      }
    }
    if (narrow.size() >= keep) {
      crypto::SecureWipe(narrow.data() + keep, narrow.size() - keep);
      narrow.resize(keep);
      ended = true;
    }
    if (ended || i >= utf8.size() || Byte(utf8, i) >= 0x80) continue;
    const Stretch s = AsciiStretch(utf8.data() + i, utf8.size() - i, keep - narrow.size(), hex);
    narrow.append(utf8.data() + i, s.length);
    i += s.length;
    ended = s.ends;
  }
  // The units are the argument's text too (a PIN, a key).
  crypto::SecureWipe(units, sizeof(char16_t) * used);
  if (!ok) {
    // Whatever the converter wrote before it failed, within the capacity.
    narrow.resize(narrow.capacity());
    crypto::SecureWipe(narrow.data(), narrow.size());
    narrow.clear();
    return false;
  }
  return true;
}

}  // namespace

bool ToNarrowString(std::string_view utf8, std::string& narrow, std::size_t keep, bool hex) {
  narrow.clear();
  // A text of ASCII to its end, its first NUL or its cut: the bytes as they are.
  const Stretch first = AsciiStretch(utf8.data(), utf8.size(), keep, hex);
  if (first.ends || first.length == utf8.size()) {
    narrow.assign(utf8.data(), first.length);
    return true;
  }
  if (const plat::Cp950Table* table = plat::DirectCp950Table()) {
    ThroughTable(*table, utf8, narrow, first.length, keep, hex);
    return true;
  }
  return ThroughUnits(utf8, narrow, first.length, keep, hex);
}

namespace {

// When the module loads: one text of Chinese converted, so that a page's
// first call finds this code mapped and its branches seen (a first call
// with Chinese text cost 0.1-0.2 us more than one with ASCII without it):
// sequences eight a step (ten characters), two a step and one at a time,
// ASCII between them.
[[maybe_unused]] const bool g_warm = [] {
  std::string out;
  const std::string five = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE8\xBD\x89\xE5\xB8\xB3";
  return ToNarrowString(five + five + "a\xE6\x96\x87", out);
}();

}  // namespace

}  // namespace script
