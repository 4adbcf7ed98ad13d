#include "script/text.h"

#include <algorithm>
#include <cstring>

#include "crypto/secret.h"
#include "platform/platform.h"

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

// One UTF-16 unit from the non-ASCII sequence at utf8[i]; i moves past it.
char16_t DecodeUnit(std::string_view utf8, std::size_t& i) {
  const unsigned lead = Byte(utf8, i);
  if (lead >= 0xE0 && lead < 0xF0 && i + 3 <= utf8.size()) {
    // The common case of Chinese text first. Bytes after the lead are
    // taken as they are, continuation or not.
    const auto unit = static_cast<char16_t>((lead & 0x0Fu) << 12 | (Byte(utf8, i + 1) & 0x3Fu) << 6 |
                                            (Byte(utf8, i + 2) & 0x3Fu));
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
    unit = static_cast<char16_t>((lead & 0x0Fu) << 12 | (Byte(utf8, i + 1) & 0x3Fu) << 6 | (Byte(utf8, i + 2) & 0x3Fu));
  } else if (length == 2) {
    unit = static_cast<char16_t>((lead & 0x1Fu) << 6 | (Byte(utf8, i + 1) & 0x3Fu));
  }
  i += length;
  return unit;
}

}  // namespace

bool ToNarrowString(std::string_view utf8, std::string& narrow, std::size_t keep, bool hex) {
  narrow.clear();
  // A text of ASCII to its end, its first NUL or its cut: the bytes as they are.
  const std::size_t most = std::min(utf8.size(), keep);
  // A hexadecimal text's ASCII ends after its first character that is no
  // digit or letter: the refusal is the same.
  auto run = [hex](const char* from, std::size_t max) {
    std::size_t n = hex ? AlnumRun(from, max) : AsciiRun(from, max);
    if (hex && n < max && static_cast<unsigned char>(from[n]) - 1u < 0x7Fu) ++n;
    return n;
  };
  const std::size_t ascii = run(utf8.data(), most);
  if (ascii == most || static_cast<unsigned char>(utf8[ascii]) < 0x80) {
    narrow.assign(utf8.data(), ascii);
    return true;
  }
  // Room for the whole output at once, so that no reallocation leaves a copy
  // of the text behind: two bytes a unit, never more units than bytes, and
  // never more units than bytes kept (a unit gives at least one).
  narrow.reserve(2 * most);
  narrow.assign(utf8.data(), ascii);
  char16_t units[kBuffer];
  std::size_t used = 0;  // units of the buffer that hold text, to be wiped
  bool ok = true;
  bool ended = false;  // a NUL, or the cut
  std::size_t i = ascii;
  while (i < utf8.size() && ok && !ended) {
    // Non-ASCII sequences to the next ASCII byte, no more units than bytes
    // still kept; one unit at a time in a hexadecimal text, where the first
    // of them most likely ends it.
    const std::size_t room = std::min(hex ? std::size_t{1} : kBuffer, keep - narrow.size());
    std::size_t count = 0;
    while (count < room && i < utf8.size() && Byte(utf8, i) >= 0x80) {
      // Runs of three-byte sequences (Chinese text) without the other forms' tests.
      while (count < room && i + 3 <= utf8.size() && (Byte(utf8, i) & 0xF0) == 0xE0) {
        units[count++] = static_cast<char16_t>((Byte(utf8, i) & 0x0Fu) << 12 | (Byte(utf8, i + 1) & 0x3Fu) << 6 |
                                               (Byte(utf8, i + 2) & 0x3Fu));
        i += 3;
      }
      if (count < room && i < utf8.size() && Byte(utf8, i) >= 0x80) units[count++] = DecodeUnit(utf8, i);
    }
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
    const std::size_t n = run(utf8.data() + i, std::min(utf8.size() - i, keep - narrow.size()));
    narrow.append(utf8.data() + i, n);
    i += n;
    // Stopped at a NUL, at the cut or after a hexadecimal text's refused
    // character (not at a non-ASCII byte, nor the end).
    if (i < utf8.size() && Byte(utf8, i) < 0x80) ended = true;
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

}  // namespace script
