// Hexadecimal text, the form in which every binary value crosses the script
// interface: two characters a byte, high nibble first, no separator and no
// terminator. Output is upper case; input digits are read case-insensitively
// and every ASCII letter counts, by the low four bits of its value (A-Z and
// a-z are 10-35, so G is 0, V is 15, Z is 3).
#pragma once
#include <cstdint>

namespace crypto {

// Writes exactly 2n characters; n <= 0 writes nothing. Answers 0.
int HexEncode(std::int32_t n, const std::uint8_t* src, char* dst);

// 0 with the digit's value (0-35) in value, or 1 for a character that is no
// digit (value untouched).
int HexDigitValue(char c, std::uint8_t& value);

// Decodes n characters into floor(n / 2) bytes, or ceil for odd n: an odd
// last digit becomes the high nibble of its byte and the byte's former high
// nibble moves to the low half, so a byte preset to FF ends as dF. Stops at
// the first invalid digit with -1, leaving the bytes decoded before it.
int HexDecode(std::int32_t n, const char* src, std::uint8_t* dst);

// The copying forms read their source from a private copy, so source and
// destination may overlap. Scratch storage is wiped before it is released.
// HexEncodeCopy: as HexEncode (writes nothing if memory is short).
int HexEncodeCopy(std::int32_t n, const std::uint8_t* src, char* dst);
// HexDecodeCopy: as HexDecode (-1 also if memory is short).
int HexDecodeCopy(std::int32_t n, const char* src, std::uint8_t* dst);
// HexDecodeLenient: delivers floor(n / 2) bytes and always answers 0; the
// bytes from an invalid digit on come out as zeros. Only for text the
// plug-in produced itself.
int HexDecodeLenient(std::int32_t n, const char* src, std::uint8_t* dst);

}  // namespace crypto
