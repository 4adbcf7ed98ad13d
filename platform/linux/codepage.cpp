// Code page 950 through iconv's CP950 converter, one code unit at a time.
#include <iconv.h>

#include <cerrno>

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

}  // namespace plat
