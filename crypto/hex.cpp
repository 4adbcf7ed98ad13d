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

int HexDecode(std::int32_t n, const char* src, std::uint8_t* dst) {
  const std::int32_t even = n - n % 2;
  for (std::int32_t i = 0; i < even; i += 2) {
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
