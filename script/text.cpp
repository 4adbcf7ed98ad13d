#include "script/text.h"

#include "platform/platform.h"

namespace script {
namespace {

unsigned Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool ToNarrowString(std::string_view utf8, std::string& narrow) {
  narrow.clear();
  narrow.reserve(utf8.size() * 2);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned lead = Byte(utf8, i);
    std::size_t length = 1;
    char16_t unit = 0;
    if (lead < 0x80) {
      unit = static_cast<char16_t>(lead);
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      // A character beyond U+FFFF has no Big5 form: one space for the
      // whole four-byte sequence.
      length = 4;
    } else if ((lead & 0x60) == 0x60) {
      length = 3;
    } else {
      length = 2;
    }
    if (i + length > utf8.size()) {
      // A sequence cut off by the end of the text: a space, and the text ends.
      narrow.push_back(' ');
      break;
    }
    // Bytes after the lead are taken as they are, continuation or not.
    if (length == 3) {
      unit = static_cast<char16_t>((lead & 0x0Fu) << 12 | (Byte(utf8, i + 1) & 0x3Fu) << 6 |
                                   (Byte(utf8, i + 2) & 0x3Fu));
    } else if (length == 2) {
      unit = static_cast<char16_t>((lead & 0x1Fu) << 6 | (Byte(utf8, i + 1) & 0x3Fu));
    }
    i += length;

    char out[2];
    const std::size_t n = length == 4 ? (out[0] = ' ', 1) : plat::Utf16UnitToCp950(unit, out);
    if (n == 0) {
      narrow.clear();
      return false;
    }
    narrow.append(out, n);
  }
  if (const auto nul = narrow.find('\0'); nul != std::string::npos) narrow.resize(nul);
  return true;
}

}  // namespace script
