// Code page 950 through the system's converter, one code unit at a time.
#include <windows.h>

#include "platform/platform.h"

namespace plat {
namespace {

constexpr UINT kBig5CodePage = 950;

}  // namespace

std::size_t Utf16UnitToCp950(char16_t unit, char out[2]) {
  const wchar_t wide = static_cast<wchar_t>(unit);
  // A character without a Big5 form becomes the default character, a space.
  const int n = WideCharToMultiByte(kBig5CodePage, WC_COMPOSITECHECK, &wide, 1, out, 2, " ", nullptr);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace plat
