#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/hex.h"
#include "test_support.h"

namespace {

using crypto_test::Bytes;
using crypto_test::ToHex;

TEST(HexEncode, UpperCaseTwoDigitsPerByteAndNoTerminator) {
  const std::uint8_t in[] = {0x00, 0x0A, 0xFF};
  char out[8];
  std::memset(out, '*', sizeof out);
  EXPECT_EQ(crypto::HexEncode(3, in, out), 0);
  EXPECT_EQ(std::string(out, 8), "000AFF**");
  std::memset(out, '*', sizeof out);
  EXPECT_EQ(crypto::HexEncodeCopy(3, in, out), 0);
  EXPECT_EQ(std::string(out, 8), "000AFF**");
  // A count of 0 or below writes nothing.
  EXPECT_EQ(crypto::HexEncode(0, in, out), 0);
  EXPECT_EQ(crypto::HexEncode(-2, in, out), 0);
  EXPECT_EQ(crypto::HexEncodeCopy(-2, in, out), 0);
  EXPECT_EQ(std::string(out, 8), "000AFF**");
}

TEST(HexDigitValue, DigitsAndEveryLetterInBothCases) {
  struct Case {
    char c;
    int result;
    int value;
  };
  const Case cases[] = {{'0', 0, 0},  {'9', 0, 9},  {'A', 0, 10}, {'a', 0, 10}, {'F', 0, 15}, {'G', 0, 16},
                        {'z', 0, 35}, {'Z', 0, 35}, {':', 1, -1}, {'@', 1, -1}, {'[', 1, -1}, {'`', 1, -1},
                        {'{', 1, -1}, {'/', 1, -1}, {' ', 1, -1}, {'\0', 1, -1}, {'\xA4', 1, -1}};
  for (const Case& c : cases) {
    std::uint8_t v = 0xEE;
    EXPECT_EQ(crypto::HexDigitValue(c.c, v), c.result) << static_cast<int>(c.c);
    EXPECT_EQ(v, c.result == 0 ? c.value : 0xEE) << static_cast<int>(c.c);
  }
}

// Decoding tables: text, preset of the destination, expected result and bytes.
struct DecodeCase {
  const char* text;
  std::uint8_t preset;
  int result;
  const char* bytes;  // destination after the call, as hex of 4 bytes
};

void CheckDecode(int (*decode)(std::int32_t, const char*, std::uint8_t*), const DecodeCase& c) {
  std::uint8_t dst[4];
  std::memset(dst, c.preset, sizeof dst);
  EXPECT_EQ(decode(static_cast<std::int32_t>(std::strlen(c.text)), c.text, dst), c.result) << c.text;
  EXPECT_EQ(ToHex(dst, sizeof dst), c.bytes) << c.text;
}

const DecodeCase kDecodeCases[] = {
    {"0a", 0xEE, 0, "0AEEEEEE"},
    {"0A", 0xEE, 0, "0AEEEEEE"},
    {"zz", 0xEE, 0, "33EEEEEE"},
    {"0g", 0xEE, 0, "00EEEEEE"},
    {"GHVW", 0xEE, 0, "01F0EEEE"},
    {"", 0xEE, 0, "EEEEEEEE"},
    // Odd length: the last digit takes the high half, the former high half
    // of that byte moves down.
    {"12345", 0xFF, 0, "12345FFF"},
    {"12345", 0x00, 0, "12345000"},
    {"7", 0xA5, 0, "7AA5A5A5"},
    // Stops at the first invalid digit; bytes before it stay.
    {"0:", 0xEE, -1, "EEEEEEEE"},
    {"12:4", 0xEE, -1, "12EEEEEE"},
    {"1234:", 0xEE, -1, "1234EEEE"},
    {"12 456", 0xEE, -1, "12EEEEEE"},
};

TEST(HexDecode, Table) {
  for (const DecodeCase& c : kDecodeCases) CheckDecode(crypto::HexDecode, c);
}

// Long texts decode in blocks: every byte value at every place of the first
// two blocks and the pairs after them gives what decoding pair by pair by
// HexDigitValue gives, stopping at the same place.
TEST(HexDecode, LongTextsAsPairByPair) {
  std::string text;
  for (int i = 0; i < 71; ++i) text += "0123456789abcdefABCDEFgzZ"[i % 25];
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (unsigned v = 0; v < 256; ++v) {
      std::string t = text;
      t[at] = static_cast<char>(v);
      std::uint8_t want[36], got[36];
      std::memset(want, 0xEE, sizeof want);
      std::memset(got, 0xEE, sizeof got);
      int wantResult = 0;
      for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
        std::uint8_t h = 0, l = 0;
        if (crypto::HexDigitValue(t[i], h) != 0 || crypto::HexDigitValue(t[i + 1], l) != 0) {
          wantResult = -1;
          break;
        }
        want[i / 2] = static_cast<std::uint8_t>((h & 0x0F) << 4 | (l & 0x0F));
      }
      std::uint8_t last = 0;
      if (wantResult == 0 && crypto::HexDigitValue(t.back(), last) != 0) wantResult = -1;
      if (wantResult == 0) want[35] = static_cast<std::uint8_t>((last & 0x0F) << 4 | want[35] >> 4);
      ASSERT_EQ(crypto::HexDecode(static_cast<std::int32_t>(t.size()), t.data(), got), wantResult)
          << "byte " << v << " at " << at;
      ASSERT_EQ(ToHex(got, sizeof got), ToHex(want, sizeof want)) << "byte " << v << " at " << at;
    }
  }
}

TEST(HexDecodeCopy, SameTableAsTheDirectForm) {
  for (const DecodeCase& c : kDecodeCases) CheckDecode(crypto::HexDecodeCopy, c);
}

TEST(HexDecodeLenient, DeliversWholeBytesOnlyAndAlwaysSucceeds) {
  std::uint8_t dst[4];
  std::memset(dst, 0xEE, sizeof dst);
  EXPECT_EQ(crypto::HexDecodeLenient(5, "12345", dst), 0);
  EXPECT_EQ(ToHex(dst, 4), "1234EEEE");
  std::memset(dst, 0xEE, sizeof dst);
  EXPECT_EQ(crypto::HexDecodeLenient(6, "12:456", dst), 0);
  EXPECT_EQ(ToHex(dst, 4), "120000EE");
  std::memset(dst, 0xEE, sizeof dst);
  EXPECT_EQ(crypto::HexDecodeLenient(0, "12", dst), 0);
  EXPECT_EQ(ToHex(dst, 4), "EEEEEEEE");
}

TEST(HexCopyingForms, SourceAndDestinationMayBeTheSameBuffer) {
  char text[16] = "00112233AABBCC";
  auto* bytes = reinterpret_cast<std::uint8_t*>(text);
  EXPECT_EQ(crypto::HexDecodeCopy(14, text, bytes), 0);
  EXPECT_EQ(ToHex(bytes, 7), "00112233AABBCC");
  // Encoding in place grows the text over its own source.
  EXPECT_EQ(crypto::HexEncodeCopy(7, bytes, text), 0);
  EXPECT_EQ(std::string(text, 14), "00112233AABBCC");
  EXPECT_EQ(crypto::HexDecodeLenient(14, text, bytes), 0);
  EXPECT_EQ(ToHex(bytes, 7), "00112233AABBCC");
}

TEST(HexRoundTrip, EveryByteValue) {
  std::uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text(512, '\0');
  crypto::HexEncode(256, all, text.data());
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& t : {text, lower}) {
    std::uint8_t back[256] = {};
    ASSERT_EQ(crypto::HexDecode(512, t.data(), back), 0);
    EXPECT_EQ(std::memcmp(back, all, 256), 0);
  }
}

}  // namespace
