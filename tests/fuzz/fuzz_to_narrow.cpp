// Arbitrary bytes as a UTF-8 argument: the conversion must give what a
// sequence-by-sequence reading of the rules gives (each unit converted on
// its own), stay inside its input, and never hold a NUL; cut
// anywhere it is the start of the whole text, and read as hexadecimal text
// it is the start of the whole that ends after its first byte that is no
// digit or letter. The same bytes as UTF-16 code units: the one-pass
// conversion must give what converting each unit on its own gives.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "script/text.h"

namespace {

unsigned At(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The conversion's rules read one sequence at a time: the text ends at a NUL;
// a three-byte lead with two bytes after it takes them as they are; a
// four-byte sequence is one space; any other lead is a sequence of three
// bytes when (lead & 0x60) == 0x60, else of two; a sequence cut off by the
// end is one space and ends the text; a unit that gives a byte 0 ends it.
std::string Reference(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned lead = At(utf8, i);
    if (lead == 0) break;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4 : (lead & 0x60) == 0x60 ? 3 : 2;
    char16_t unit = u' ';
    if (i + length > utf8.size()) {
      i = utf8.size();
    } else {
      if (length == 3)
        unit = static_cast<char16_t>((lead & 0x0F) << 12 | (At(utf8, i + 1) & 0x3F) << 6 | (At(utf8, i + 2) & 0x3F));
      if (length == 2) unit = static_cast<char16_t>((lead & 0x1F) << 6 | (At(utf8, i + 1) & 0x3F));
      i += length;
    }
    char two[2];
    const std::size_t n = plat::Utf16UnitToCp950(unit, two);
    for (std::size_t k = 0; k < n; ++k) {
      if (two[k] == '\0') return out;
      out += two[k];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string narrow;
  if (script::ToNarrowString(std::string_view(input.data(), input.size()), narrow)) {
    if (narrow.size() > size || narrow.find('\0') != std::string::npos || narrow != Reference(input)) std::abort();
    const std::size_t keep = size == 0 ? 0 : data[0] % (narrow.size() + 2);
    std::string cut;
    if (!script::ToNarrowString(std::string_view(input.data(), input.size()), cut, keep) ||
        cut != narrow.substr(0, keep))
      std::abort();
    std::string hex;
    if (!script::ToNarrowString(std::string_view(input.data(), input.size()), hex, script::kWholeText, true) ||
        narrow.compare(0, hex.size(), hex) != 0)
      std::abort();
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto first = static_cast<std::size_t>(std::find_if_not(narrow.begin(), narrow.end(), alnum) - narrow.begin());
    if (hex.size() != std::min(narrow.size(), first + 1)) std::abort();
  }

  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  std::string whole;
  const bool ok = plat::Utf16ToCp950(units, whole);
  std::string each;
  bool eachOk = true;
  for (const char16_t u : units) {
    char two[2];
    const std::size_t n = plat::Utf16UnitToCp950(u, two);
    eachOk = eachOk && n != 0;
    each.append(two, n);
  }
  if (ok != eachOk || (ok && whole != each)) std::abort();
  return 0;
}
