// DesCrypto and GetSha1Val through the real method table and dispatcher:
// pure services, open to a page the origin check refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openssl_oracle.h"
#include "platform/headless.h"
#include "script/methods.h"
#include "test_support.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;
using script::Arg;
using script::Result;

class CryptoMethods : public ::testing::Test {
 protected:
  void SetUp() override { plat::headless::Reset(); }

  Result Call(const char* name, std::vector<Arg> args) {
    const auto id = script::FindMethod(name);
    EXPECT_TRUE(id.has_value()) << name;
    Result r;
    if (id) script::Dispatch(*id, script::PageAdmission::Refused, reg, args, r);
    return r;
  }
  Result Des(int direction, int mode, int keyLength, const std::string& key, const std::string& data) {
    return Call("DesCrypto", {Arg::Int(direction), Arg::Int(mode), Arg::Int(keyLength), Arg::String(key),
                              Arg::String(data)});
  }
  script::Registers reg;
};

std::string Oracle(int keyType, int mode, bool encrypt, const std::string& keyHex, const std::string& dataHex) {
  Bytes key = FromHex(keyHex);
  key.resize(24);
  const Bytes data = FromHex(dataHex);
  return ToHex(crypto_test::OpensslCipher(keyType, mode, encrypt, encrypt && mode == 1, key.data(), data.data(),
                                          data.size()));
}

TEST_F(CryptoMethods, DesCryptoEncryptsAndDecryptsWithEachKeyLength) {
  const std::string key48 = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
  const std::string data = "00112233445566778899AABBCCDDEEFF0011223344556677";
  for (int keyLength : {8, 16, 24}) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE("key length " + std::to_string(keyLength) + " mode " + std::to_string(mode));
      const std::string key = key48.substr(0, 2 * static_cast<std::size_t>(keyLength));
      const std::string expected = Oracle(keyLength / 8 - 1, mode, true, key, data);
      Result r = Des(0, mode, keyLength, key, data);
      ASSERT_EQ(r.intValue, 0);
      EXPECT_EQ(reg.m_respData, expected);
      EXPECT_EQ(reg.m_respLength, static_cast<std::int32_t>(expected.size()));
      r = Des(1, mode, keyLength, key, expected);
      ASSERT_EQ(r.intValue, 0);
      EXPECT_EQ(reg.m_respData, data);
      EXPECT_EQ(reg.m_respLength, 48);
    }
  }
  // Lower-case text and key characters beyond the key length do not matter.
  ASSERT_EQ(Des(0, 0, 16, "0123456789abcdeffedcba9876543210zz::", "0123456789abcde7").intValue, 0);
  EXPECT_EQ(reg.m_respData, "7F1D0A77826B8AFF");
}

TEST_F(CryptoMethods, DesCryptoArgumentCodesInTheirOrder) {
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  const std::string block = "0011223344556677";
  struct Case {
    const char* what;
    std::vector<Arg> args;
    std::int32_t expected;
  };
  const std::string longData(2050, '0');
  const std::string maxData(2048, '0');
  // Arg holds views: every text lives as long as the table.
  const std::string key30 = key.substr(0, 30);
  const std::string key31 = key.substr(0, 31);
  const Case cases[] = {
      {"key length 12", {Arg::Int(0), Arg::Int(0), Arg::Int(12), Arg::String(key), Arg::String(block)}, 4097},
      {"mode 2", {Arg::Int(0), Arg::Int(2), Arg::Int(16), Arg::String(key), Arg::String(block)}, 4097},
      {"mode 2 before key length", {Arg::Int(0), Arg::Int(2), Arg::Int(12), Arg::String(""), Arg::String("")}, 4097},
      {"30-character key", {Arg::Int(0), Arg::Int(0), Arg::Int(16), Arg::String(key30), Arg::String(block)}, 4098},
      {"31-character key", {Arg::Int(0), Arg::Int(0), Arg::Int(16), Arg::String(key31), Arg::String(block)}, 4098},
      {"data over 2048", {Arg::Int(0), Arg::Int(1), Arg::Int(16), Arg::String(key), Arg::String(longData)}, 4098},
      {"key length 7", {Arg::Int(0), Arg::Int(0), Arg::Int(7), Arg::String(key), Arg::String(block)}, -1},
      {"key length 25", {Arg::Int(0), Arg::Int(0), Arg::Int(25), Arg::String(key), Arg::String(block)}, -1},
      {"direction 2", {Arg::Int(2), Arg::Int(0), Arg::Int(16), Arg::String(key), Arg::String(block)}, -1},
      {"key as a number", {Arg::Int(0), Arg::Int(0), Arg::Int(16), Arg::Int(5), Arg::String(block)}, -1},
      {"four arguments", {Arg::Int(0), Arg::Int(0), Arg::Int(16), Arg::String(key)}, 4099},
      {"key not hex", {Arg::Int(0), Arg::Int(0), Arg::Int(8), Arg::String("0123456789ABCDE:"), Arg::String(block)}, -1},
      {"data not hex", {Arg::Int(0), Arg::Int(0), Arg::Int(16), Arg::String(key), Arg::String("001122334455667:")}, -1},
      {"ECB encryption of 12 bytes", {Arg::Int(0), Arg::Int(0), Arg::Int(16), Arg::String(key), Arg::String("001122334455667788990011")}, -1},
      {"CBC decryption of nothing", {Arg::Int(1), Arg::Int(1), Arg::Int(16), Arg::String(key), Arg::String("")}, -1},
      {"bad padding count", {Arg::Int(1), Arg::Int(1), Arg::Int(16), Arg::String(key), Arg::String(block)}, -1},
  };
  for (const Case& c : cases) {
    reg.m_respData = "previous";
    reg.m_respLength = 8;
    EXPECT_EQ(Call("DesCrypto", c.args).intValue, c.expected) << c.what;
    EXPECT_EQ(reg.m_respData, "previous") << c.what;
    EXPECT_EQ(reg.m_respLength, 8) << c.what;
  }
  // 2048 characters are still taken.
  EXPECT_EQ(Des(0, 1, 16, key, maxData).intValue, 0);
  EXPECT_EQ(reg.m_respLength, 2048 + 16);
}

// The length rules hold on the narrow text, whatever the page's text was:
// Chinese characters count two bytes, a NUL ends the text before its rule.
TEST_F(CryptoMethods, DesCryptoLengthRulesAtTheirBoundaries) {
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  const std::string key3 = key + "0011223344556677";
  const std::string zhong = "\xE4\xB8\xAD";  // two bytes of code page 950
  std::string chinese1024, chinese1025;
  for (int i = 0; i < 1024; ++i) chinese1024 += zhong;
  chinese1025 = chinese1024 + zhong;
  const struct {
    const char* what;
    std::string key;
    int keyLength;
    std::string data;
    std::int32_t expected;
  } cases[] = {
      {"2049 digits", key, 16, std::string(2049, '0'), 4098},
      {"64 KiB of digits", key, 16, std::string(65536, '0'), 4098},
      {"2048 digits, a NUL, more digits", key, 16, std::string(2048, '0') + std::string(1, '\0') + "00", 0},
      {"1024 Chinese characters: 2048 bytes, not hex", key, 16, chinese1024, -1},
      {"1025 Chinese characters: 2050 bytes", key, 16, chinese1025, 4098},
      {"2047 digits and a Chinese character", key, 16, std::string(2047, '0') + zhong, 4098},
      {"2046 digits and a Chinese character", key, 16, std::string(2046, '0') + zhong, -1},
      {"three-key key of 47 characters", key3.substr(0, 47), 24, "00", 4098},
      {"three-key key of 48 characters", key3, 24, "00", 0},
      {"three-key key with 200 more characters", key3 + std::string(200, ':'), 24, "00", 0},
      {"three-key key with a Chinese character after it", key3 + zhong, 24, "00", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Des(0, 1, c.keyLength, c.key, c.data).intValue, c.expected) << c.what;
  }
  // The key's first 48 characters only.
  ASSERT_EQ(Des(0, 1, 24, key3 + "::", "00").intValue, 0);
  EXPECT_EQ(reg.m_respData, Oracle(2, 1, true, key3, "00"));
}

TEST_F(CryptoMethods, DesCryptoEcbDecryptionOfAPartialBlockReportsOnlyTheData) {
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  // 12 bytes: the last block is decrypted from 4 data bytes and 4 zeros.
  ASSERT_EQ(Des(1, 0, 16, key, "00112233445566778899AABB").intValue, 0);
  EXPECT_EQ(reg.m_respLength, 24);
  const std::string whole = Oracle(1, 0, false, key, "00112233445566778899AABB00000000");
  EXPECT_EQ(reg.m_respData, whole.substr(0, 24));
  // An odd digit count: the last digit is a byte with low nibble 0.
  ASSERT_EQ(Des(0, 1, 8, key, "ABC").intValue, 0);
  EXPECT_EQ(reg.m_respData, Oracle(0, 1, true, key.substr(0, 16), "ABC0"));
  // CBC encryption of nothing is one padding block.
  ASSERT_EQ(Des(0, 1, 16, key, "").intValue, 0);
  EXPECT_EQ(reg.m_respData, Oracle(1, 1, true, key, ""));
  EXPECT_EQ(reg.m_respLength, 16);
}

TEST_F(CryptoMethods, DesCryptoTakesIntegersGivenAsStringsOrDoubles) {
  const Result r = Call("DesCrypto", {Arg::String("0"), Arg::Double(1.9), Arg::Int(16),
                                      Arg::String("0123456789ABCDEFFEDCBA9876543210"), Arg::String("00")});
  EXPECT_EQ(r.intValue, 0);
  EXPECT_EQ(reg.m_respLength, 16);
}

TEST_F(CryptoMethods, GetSha1ValHashesTheDecodedBytes) {
  struct Case {
    std::string text;
    std::string bytesHex;  // what is hashed
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "ABC0"},
      {"616263", "616263"},
      {std::string(2048, 'F'), std::string(2048, 'F')},
      {std::string(2049, '1'), std::string(2049, '1') + "0"},
      {std::string(4095, '2'), std::string(4095, '2') + "0"},
      {std::string(4096, '3'), std::string(4096, '3')},
      {std::string(4096, '4') + "5:", std::string(4096, '4')},
      {std::string(65536, '6'), std::string(4096, '6')},
      {std::string(4096, '7') + "\xE4\xB8\xAD", std::string(4096, '7')},
      {std::string(100, '9') + std::string(1, '\0') + "12", std::string(100, '9')},
  };
  for (const Case& c : cases) {
    const Bytes bytes = FromHex(c.bytesHex);
    const std::string want = ToHex(crypto_test::OpensslSha1(bytes.data(), bytes.size()));
    const Result r = Call("GetSha1Val", {Arg::String(c.text)});
    ASSERT_EQ(r.kind, Result::Kind::String) << c.text.size();
    EXPECT_EQ(r.Text(), want) << c.text.size();
    EXPECT_EQ(reg.m_respData, want) << c.text.size();
  }
  EXPECT_EQ(Call("GetSha1Val", {Arg::String("")}).Text(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST_F(CryptoMethods, GetSha1ValFailureForms) {
  reg.m_respData = "earlier";
  Result r = Call("GetSha1Val", {Arg::String("12:4")});
  EXPECT_EQ(r.kind, Result::Kind::String);
  EXPECT_EQ(r.Text(), "earlier");
  EXPECT_EQ(reg.m_respData, "earlier");
  // A Chinese character's bytes within the first 4096 are no digits, even
  // the first of them alone where the cut falls inside it.
  for (const std::string& text : {std::string(4094, '8') + "\xE4\xB8\xAD", std::string(4095, '8') + "\xE4\xB8\xAD"}) {
    r = Call("GetSha1Val", {Arg::String(text)});
    EXPECT_EQ(r.Text(), "earlier") << text.size();
    EXPECT_EQ(reg.m_respData, "earlier") << text.size();
  }
  r = Call("GetSha1Val", {});
  EXPECT_EQ(r.kind, Result::Kind::String);
  EXPECT_EQ(r.Text(), "");
  r = Call("GetSha1Val", {Arg::Int(12)});
  EXPECT_EQ(r.kind, Result::Kind::Int);
  EXPECT_EQ(r.intValue, -1);
  EXPECT_EQ(reg.m_respData, "earlier");
}

}  // namespace
