// Code page 950 through the system's converter.
#include <windows.h>

#include "platform/platform.h"

namespace plat {
namespace {

constexpr UINT kBig5CodePage = 950;

// The one call for every conversion: WC_COMPOSITECHECK, and a space as the
// default character for what has no Big5 form.
int Convert(const char16_t* units, int count, char* out, int room) {
  return WideCharToMultiByte(kBig5CodePage, WC_COMPOSITECHECK, reinterpret_cast<const wchar_t*>(units), count, out,
                             room, " ", nullptr);
}

// Whether a unit may follow another in one call and still convert as it
// would alone: not a combining mark (WC_COMPOSITECHECK would compose it with
// the character before it) and not a surrogate (a pair would convert as one
// character). Kept to whole blocks that hold neither, which is where Big5
// has its forms; every other unit is converted by itself.
bool Joinable(char16_t u) {
  return u < 0x0300 ||                    // Latin, IPA, spacing modifiers
         (u >= 0x0370 && u < 0x0483) ||   // Greek, Cyrillic up to its marks
         (u >= 0x2000 && u < 0x20D0) ||   // punctuation, currency
         (u >= 0x2100 && u < 0x2CEF) ||   // symbols, arrows, box drawing, ...
         (u >= 0x2E00 && u < 0x302A) ||   // CJK radicals, symbols
         (u >= 0x3030 && u < 0x3099) ||   // kana before the voicing marks
         (u >= 0x309B && u < 0xA66F) ||   // kana, bopomofo, CJK ideographs
         (u >= 0xAC00 && u < 0xD7A4) ||   // Hangul syllables
         (u >= 0xE000 && u < 0xFB1D) ||   // private use, compatibility ideographs
         (u >= 0xFE30 && u < 0xFFFE);     // CJK forms, fullwidth forms
}

// Each unit on its own; 0 if one of them gives nothing.
int ConvertEach(const char16_t* units, std::size_t count, char* out) {
  int n = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int one = Convert(units + k, 1, out + n, 2);
    if (one <= 0) return 0;
    n += one;
  }
  return n;
}

}  // namespace

// The system's own code page 950 (best fit included) is only reached
// through its converter.
const Cp950Table* DirectCp950Table() { return nullptr; }

std::size_t Utf16UnitToCp950(char16_t unit, char out[2]) {
  const int n = Convert(&unit, 1, out, 2);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Utf16ToCp950(std::u16string_view units, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * units.size());
  char* to = out.data() + start;
  std::size_t i = 0;
  while (i < units.size()) {
    std::size_t end = i + 1;
    if (Joinable(units[i])) {
      while (end < units.size() && Joinable(units[end])) ++end;
    }
    const int count = static_cast<int>(end - i);
    int n = Convert(units.data() + i, count, to, 2 * count);
    // A run that failed as a whole: unit by unit, to fail where the rule does.
    if (n <= 0 && count > 1) n = ConvertEach(units.data() + i, end - i, to);
    if (n <= 0) {
      out.resize(start);
      return false;
    }
    to += n;
    i = end;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return true;
}

}  // namespace plat
