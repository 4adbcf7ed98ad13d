// Arbitrary bytes as a UTF-8 argument: the conversion must stay inside its
// input, answer no more bytes than the input has, and never hold a NUL; cut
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string narrow;
  if (script::ToNarrowString(std::string_view(input.data(), input.size()), narrow)) {
    if (narrow.size() > size || narrow.find('\0') != std::string::npos) std::abort();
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
    const std::size_t first = static_cast<std::size_t>(std::find_if_not(narrow.begin(), narrow.end(), alnum) - narrow.begin());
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
