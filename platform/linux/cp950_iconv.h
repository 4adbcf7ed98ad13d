// One UTF-16 code unit through iconv's CP950 converter, as the module's
// table was made from it: the build-time generator writes the table with
// this, and a test holds the table against it over the whole BMP.
#pragma once
#include <iconv.h>

#include <cstddef>

namespace plat::cp950 {

// Opened from UTF-16LE; (iconv_t)-1 where the system has no CP950.
inline iconv_t OpenConverter() { return iconv_open("CP950", "UTF-16LE"); }

// The unit's bytes (ASCII as it is); a unit without a Big5 form, a lone
// surrogate among them, is a space.
inline std::size_t ConvertUnit(iconv_t cd, char16_t unit, char out[2]) {
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
    return 1;
  }
  char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char* inPtr = in;
  std::size_t inLeft = sizeof in;
  char* outPtr = out;
  std::size_t outLeft = 2;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || outLeft == 2) {
    out[0] = ' ';
    return 1;
  }
  return 2 - outLeft;
}

}  // namespace plat::cp950
