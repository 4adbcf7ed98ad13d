// Code page 950 through iconv's CP950 converter, one code unit at a time;
// its answers are kept for the texts that follow.
#include <iconv.h>

#include <bitset>
#include <cstdint>

#include "platform/platform.h"

namespace plat {
namespace {

// Opened once for the module and closed when it is unloaded; the plug-in
// thread is the only caller.
struct Cp950Converter {
  iconv_t cd = iconv_open("CP950", "UTF-16LE");
  ~Cp950Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

iconv_t Converter() {
  static Cp950Converter converter;
  return converter.cd;
}

// What the converter answers for each unit, asked once per block of 256
// units when a text first holds one of them: iconv's own cost (about 20 ns
// a character even for a whole text in one call) is above what the page's
// texts should cost. Each entry is the unit's bytes, high byte first, or
// the one byte with a high byte of 0; kNothing where the converter gave
// nothing. The mapping is public data; plug-in thread only.
constexpr std::uint16_t kNothing = 0xFFFF;  // not a Big5 code
std::uint16_t g_answers[0x10000];
std::bitset<256> g_asked;

void AskBlock(unsigned block) {
  for (unsigned u = block << 8; u < (block + 1) << 8; ++u) {
    char two[2];
    const std::size_t n = Utf16UnitToCp950(static_cast<char16_t>(u), two);
    g_answers[u] = n == 2   ? static_cast<std::uint16_t>(static_cast<unsigned char>(two[0]) << 8 |
                                                          static_cast<unsigned char>(two[1]))
                   : n == 1 ? static_cast<unsigned char>(two[0])
                            : kNothing;
  }
  g_asked.set(block);
}

}  // namespace

std::size_t Utf16UnitToCp950(char16_t unit, char out[2]) {
  // Code page 950 keeps ASCII as it is; no need to ask the converter.
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
    return 1;
  }
  iconv_t cd = Converter();
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char* inPtr = in;
  std::size_t inLeft = sizeof in;
  char* outPtr = out;
  std::size_t outLeft = 2;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    // No Big5 form (or a lone surrogate): the default character.
    out[0] = ' ';
    return 1;
  }
  return 2 - outLeft;
}

bool Utf16ToCp950(std::u16string_view units, std::string& out) {
  const std::size_t start = out.size();
  // At most two bytes a unit; what is not written is cut off at the end.
  out.resize(start + 2 * units.size());
  char* to = out.data() + start;
  for (const char16_t unit : units) {
    if (unit < 0x80) {
      *to++ = static_cast<char>(unit);
      continue;
    }
    if (!g_asked[unit >> 8]) AskBlock(unit >> 8);
    const std::uint16_t a = g_answers[unit];
    if (a == kNothing) {
      out.resize(start);
      return false;
    }
    if (a > 0xFF) *to++ = static_cast<char>(a >> 8);
    *to++ = static_cast<char>(a & 0xFF);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return true;
}

}  // namespace plat
