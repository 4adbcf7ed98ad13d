#include "crypto/hex.h"

#include <cstddef>
#include <cstring>

#include "crypto/secret.h"

namespace crypto {
namespace {

char Digit(unsigned nibble) {
  return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

std::size_t Count(std::int32_t n) { return static_cast<std::size_t>(n); }

}  // namespace

int HexEncode(std::int32_t n, const std::uint8_t* src, char* dst) {
  for (std::int32_t i = 0; i < n; ++i) {
    const unsigned b = src[i];
    *dst++ = Digit(b >> 4);
    *dst++ = Digit(b & 0x0Fu);
  }
  return 0;
}

int HexDigitValue(char c, std::uint8_t& value) {
  if (c >= '0' && c <= '9') {
    value = static_cast<std::uint8_t>(c - '0');
  } else if (c >= 'A' && c <= 'Z') {
    value = static_cast<std::uint8_t>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'z') {
    value = static_cast<std::uint8_t>(c - 'a' + 10);
  } else {
    return 1;
  }
  return 0;
}

namespace {

// A digit's low four bits, with bit 4 set for a character that is no digit:
// arithmetic only, no branch and no table indexed by the (perhaps secret)
// text, so a block of digits decodes in vector registers.
inline std::uint8_t Nibble(std::uint8_t c) {
  const auto d = static_cast<std::uint8_t>(c - '0');
  const auto l = static_cast<std::uint8_t>((c | 0x20) - 'a');
  const auto isDigit = static_cast<std::uint8_t>(d < 10 ? 0xFF : 0);
  const auto isLetter = static_cast<std::uint8_t>(l < 26 ? 0xFF : 0);
  const auto value = static_cast<std::uint8_t>((d & isDigit) | ((l + 10) & isLetter & ~isDigit));
  return static_cast<std::uint8_t>((value & 0x0F) | (~(isDigit | isLetter) & 0x10));
}

// Decodes 32 characters into 16 bytes; false (nothing written) if one of
// them is no digit. Two loops of fixed length without exits, for the
// compiler's vector registers: the check reads the text alone, and the
// decoding writes straight into the caller's bytes, so no copy of the
// (perhaps secret) digits is left in a scratch array to wipe.
bool DecodeBlock(const char* src, std::uint8_t* dst) {
  // Sixteen lanes, one vector register, tested as two words at the end (a
  // byte-wide running value makes the compiler fold the lanes one by one).
  std::uint8_t lanes[16];
  for (int k = 0; k < 16; ++k)
    lanes[k] = static_cast<std::uint8_t>(Nibble(static_cast<std::uint8_t>(src[k])) |
                                         Nibble(static_cast<std::uint8_t>(src[k + 16])));
  std::uint64_t low, high;
  std::memcpy(&low, lanes, 8);
  std::memcpy(&high, lanes + 8, 8);
  if (((low | high) & 0x1010101010101010u) != 0) return false;
  for (int k = 0; k < 16; ++k) {
    const std::uint8_t h = Nibble(static_cast<std::uint8_t>(src[2 * k]));
    const std::uint8_t l = Nibble(static_cast<std::uint8_t>(src[2 * k + 1]));
    dst[k] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return true;
}

}  // namespace

int HexDecode(std::int32_t n, const char* src, std::uint8_t* dst) {
  const std::int32_t even = n - n % 2;
  std::int32_t i = 0;
  // Whole blocks while they decode; the rest, and a block with a character
  // that is no digit, one pair at a time, to stop where that character is.
  for (; i + 32 <= even && DecodeBlock(src + i, dst + i / 2); i += 32) {
  }
  for (; i < even; i += 2) {
    std::uint8_t h = 0;
    std::uint8_t l = 0;
    if (HexDigitValue(src[i], h) != 0 || HexDigitValue(src[i + 1], l) != 0) return -1;
    dst[i / 2] = static_cast<std::uint8_t>((h & 0x0F) << 4 | (l & 0x0F));
  }
  if (n > 0 && n % 2 != 0) {
    std::uint8_t d = 0;
    if (HexDigitValue(src[n - 1], d) != 0) return -1;
    std::uint8_t& last = dst[(n - 1) / 2];
    last = static_cast<std::uint8_t>((d & 0x0F) << 4 | last >> 4);
  }
  return 0;
}

int HexEncodeCopy(std::int32_t n, const std::uint8_t* src, char* dst) {
  if (n <= 0) return 0;
  SecretBytes scratch(2 * Count(n));
  if (!scratch.ok()) return 0;
  HexEncode(n, src, scratch.chars());
  std::memcpy(dst, scratch.data(), scratch.size());
  return 0;
}

int HexDecodeCopy(std::int32_t n, const char* src, std::uint8_t* dst) {
  if (n <= 0) return 0;
  SecretBytes copy(Count(n));
  if (!copy.ok()) return -1;
  std::memcpy(copy.data(), src, copy.size());
  return HexDecode(n, copy.chars(), dst);
}

int HexDecodeLenient(std::int32_t n, const char* src, std::uint8_t* dst) {
  if (n <= 0) return 0;
  SecretBytes copy(Count(n));
  SecretBytes bytes(Count(n) / 2 + 1);
  if (!copy.ok() || !bytes.ok()) return 0;
  std::memcpy(copy.data(), src, copy.size());
  HexDecode(n, copy.chars(), bytes.data());
  std::memcpy(dst, bytes.data(), Count(n) / 2);
  return 0;
}

}  // namespace crypto
