#include "script/text.h"

#include "crypto/secret.h"
#include "platform/platform.h"

namespace script {
namespace {

// The decoded units go to the converter a buffer at a time; each unit
// converts as it would alone, so where a buffer ends does not matter.
constexpr std::size_t kBuffer = 256;

unsigned Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool ToNarrowString(std::string_view utf8, std::string& narrow) {
  narrow.clear();
  // Room for the whole output at once, so that no reallocation leaves a copy
  // of the text behind: two bytes a unit, and never more units than bytes.
  // A text that fits in one buffer of units gets exactly that.
  bool reserved = false;
  if (utf8.size() > kBuffer) {
    narrow.reserve(utf8.size() * 2);
    reserved = true;
  }
  char16_t units[kBuffer];
  std::size_t count = 0;
  bool wrapped = false;
  bool ok = true;
  std::size_t i = 0;
  while (i < utf8.size() && ok) {
    const unsigned lead = Byte(utf8, i);
    char16_t unit = u' ';
    if (lead < 0x80) {
      unit = static_cast<char16_t>(lead);
      i += 1;
    } else if (lead >= 0xE0 && lead < 0xF0 && i + 3 <= utf8.size()) {
      // The common case of Chinese text first. Bytes after the lead are
      // taken as they are, continuation or not.
      unit = static_cast<char16_t>((lead & 0x0Fu) << 12 | (Byte(utf8, i + 1) & 0x3Fu) << 6 |
                                   (Byte(utf8, i + 2) & 0x3Fu));
      i += 3;
    } else {
      // A character beyond U+FFFF has no Big5 form: one space for the whole
      // four-byte sequence.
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
        unit = static_cast<char16_t>((lead & 0x0Fu) << 12 | (Byte(utf8, i + 1) & 0x3Fu) << 6 |
                                     (Byte(utf8, i + 2) & 0x3Fu));
      } else if (length == 2) {
        unit = static_cast<char16_t>((lead & 0x1Fu) << 6 | (Byte(utf8, i + 1) & 0x3Fu));
      }
      i += length;
    }
    units[count++] = unit;
    if (count == kBuffer) {
      if (!reserved) narrow.reserve(utf8.size() * 2);
      reserved = true;
      ok = plat::Utf16ToCp950({units, count}, narrow);
      count = 0;
      wrapped = true;
    }
  }
  if (ok && count > 0) {
    if (!reserved) narrow.reserve(2 * count);
    ok = plat::Utf16ToCp950({units, count}, narrow);
  }
  // The units are the argument's text too (a PIN, a key).
  crypto::SecureWipe(units, sizeof(char16_t) * (wrapped ? kBuffer : count));
  if (!ok) {
    // Whatever the converter wrote before it failed, within the capacity.
    narrow.resize(narrow.capacity());
    crypto::SecureWipe(narrow.data(), narrow.size());
    narrow.clear();
    return false;
  }
  if (const auto nul = narrow.find('\0'); nul != std::string::npos) {
    // What follows the NUL is the argument's text too: the caller wipes
    // only up to the end it sees.
    crypto::SecureWipe(narrow.data() + nul, narrow.size() - nul);
    narrow.resize(nul);
  }
  return true;
}

}  // namespace script
