#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/des.h"
#include "test_support.h"

namespace {

using crypto::DesKey;
using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ReadVectors;
using crypto_test::ToHex;

const std::uint8_t kZeroIv[8] = {};

void SetKey(DesKey& key, const Bytes& bytes) {
  key.Wipe();
  std::memcpy(key.data(), bytes.data(), bytes.size() < 24 ? bytes.size() : 24);
}

// One block through the whole engine, ECB, with the given key type.
std::string EcbBlock(const Bytes& keyBytes, std::uint8_t keyType, const Bytes& in, bool decrypt) {
  DesKey key;
  SetKey(key, keyBytes);
  std::int32_t n = 8;
  std::uint8_t out[8] = {};
  const auto st = decrypt ? crypto::DesDecrypt(&key, &n, out, in.data(), keyType, crypto::kEcb, nullptr)
                          : crypto::DesEncrypt(&key, &n, in.data(), out, keyType, crypto::kEcb, nullptr);
  EXPECT_EQ(st, status::kOk);
  EXPECT_EQ(n, 8);
  return ToHex(out, 8);
}

TEST(DesKnownAnswers, Sp800_17TablesOnEveryPath) {
  const auto lines = ReadVectors("des_sp800_17.txt");
  ASSERT_EQ(lines.size(), 64u + 64u + 56u + 32u + 19u);
  for (const auto& v : lines) {
    SCOPED_TRACE(v.section + " line " + std::to_string(v.lineNumber));
    const Bytes key = FromHex(v.fields[0]);
    const Bytes plain = FromHex(v.fields[1]);
    const Bytes cipher = FromHex(v.fields[2]);
    std::uint8_t out[8];
    crypto::DesEncryptBlock(key.data(), plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), v.fields[2]);
    crypto::DesDecryptBlock(key.data(), cipher.data(), out);
    EXPECT_EQ(ToHex(out, 8), v.fields[1]);
    // The same key as single DES, as two-key TDEA with K1 = K2 and as
    // three-key TDEA with K1 = K2 = K3: all are single DES.
    Bytes k3 = key;
    k3.insert(k3.end(), key.begin(), key.end());
    k3.insert(k3.end(), key.begin(), key.end());
    for (std::uint8_t type : {crypto::kSingleDes, crypto::kTwoKeyTdes, crypto::kThreeKeyTdes}) {
      EXPECT_EQ(EcbBlock(k3, type, plain, false), v.fields[2]) << "key type " << int{type};
      EXPECT_EQ(EcbBlock(k3, type, cipher, true), v.fields[1]) << "key type " << int{type};
    }
  }
}

TEST(DesKnownAnswers, TripleDes) {
  const auto lines = ReadVectors("tdea.txt");
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& v : lines) {
    SCOPED_TRACE("line " + std::to_string(v.lineNumber));
    const Bytes key = FromHex(v.fields[0]);
    const std::uint8_t type = key.size() == 16 ? crypto::kTwoKeyTdes : crypto::kThreeKeyTdes;
    EXPECT_EQ(EcbBlock(key, type, FromHex(v.fields[1]), false), v.fields[2]);
    EXPECT_EQ(EcbBlock(key, type, FromHex(v.fields[2]), true), v.fields[1]);
  }
}

TEST(DesKnownAnswers, ParityBitsAreIgnored) {
  const Bytes plain = FromHex("0123456789ABCDEF");
  const Bytes key = FromHex("0123456789ABCDEF");
  Bytes flipped = key;
  for (auto& b : flipped) b ^= 1;
  std::uint8_t a[8], b[8];
  crypto::DesEncryptBlock(key.data(), plain.data(), a);
  crypto::DesEncryptBlock(flipped.data(), plain.data(), b);
  EXPECT_EQ(ToHex(a, 8), ToHex(b, 8));
}

// The engine's own rules.
class DesEngine : public ::testing::Test {
 protected:
  void SetUp() override { SetKey(m_key, FromHex("0123456789ABCDEFFEDCBA9876543210")); }
  DesKey m_key;
};

TEST_F(DesEngine, CbcEncryptionOfWholeBlocksAddsAFullPaddingBlock) {
  const Bytes in = FromHex("0011223344556677");
  std::uint8_t out[16];
  std::int32_t n = 8;
  ASSERT_EQ(crypto::DesEncrypt(&m_key, &n, in.data(), out, crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv), status::kOk);
  EXPECT_EQ(n, 16);
  // Second block: eight 0x08 bytes chained to the first ciphertext block.
  Bytes pad(8, 0x08);
  for (std::size_t i = 0; i < 8; ++i) pad[i] ^= out[i];
  EXPECT_EQ(EcbBlock(FromHex("0123456789ABCDEFFEDCBA9876543210"), crypto::kTwoKeyTdes, pad, false), ToHex(out + 8, 8));
}

TEST_F(DesEngine, CbcEncryptionOfNothingIsOnePaddingBlock) {
  std::uint8_t out[8];
  std::int32_t n = 0;
  const std::uint8_t none[1] = {};
  ASSERT_EQ(crypto::DesEncrypt(&m_key, &n, none, out, crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv), status::kOk);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(ToHex(out, 8), EcbBlock(FromHex("0123456789ABCDEFFEDCBA9876543210"), crypto::kTwoKeyTdes, Bytes(8, 8), false));
}

TEST_F(DesEngine, CbcPaddingFillsThePartialBlockWithItsCount) {
  const Bytes in = FromHex("AABBCCDDEE");
  std::uint8_t out[8];
  std::int32_t n = 5;
  ASSERT_EQ(crypto::DesEncrypt(&m_key, &n, in.data(), out, crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv), status::kOk);
  EXPECT_EQ(n, 8);
  std::uint8_t back[8];
  ASSERT_EQ(crypto::DesDecrypt(&m_key, &n, back, out, crypto::kTwoKeyTdes, crypto::kEcb, nullptr), status::kOk);
  EXPECT_EQ(ToHex(back, 8), "AABBCCDDEE030303");
}

TEST_F(DesEngine, EcbEncryptionNeedsWholeBlocksAndWritesNothingOtherwise) {
  const Bytes in(12, 0x11);
  std::uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  std::int32_t n = 12;
  EXPECT_EQ(crypto::DesEncrypt(&m_key, &n, in.data(), out, crypto::kTwoKeyTdes, crypto::kEcb, nullptr),
            status::kCipherEcbLength);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(ToHex(out, 16), std::string(32, 'E'));
}

// CBC ciphertext of one block whose plaintext is the given 8 bytes.
Bytes CbcOf(const DesKey& key, const Bytes& plain) {
  Bytes out(plain.size());
  std::int32_t n = static_cast<std::int32_t>(plain.size());
  // ECB encryption of a single block is its CBC encryption under a zero IV.
  EXPECT_EQ(crypto::DesEncrypt(&key, &n, plain.data(), out.data(), crypto::kTwoKeyTdes, crypto::kEcb, nullptr),
            status::kOk);
  return out;
}

TEST_F(DesEngine, CbcDecryptionReadsOnlyTheLastByteAsPaddingCount) {
  struct Case {
    const char* plain;
    status::Status result;
    std::int32_t length;
  };
  const Case cases[] = {
      {"1122334455667709", status::kCipherPadding, 8},  // count above 8
      {"11223344556677FF", status::kCipherPadding, 8},
      {"1122334455667700", status::kOk, 8},  // 0 removes nothing
      {"1122334455667701", status::kOk, 7},
      {"1122334455660303", status::kOk, 5},  // other padding bytes not compared
      {"0808080808080808", status::kOk, 0},
      {"1122334455667708", status::kOk, 0},
  };
  for (const Case& c : cases) {
    const Bytes ct = CbcOf(m_key, FromHex(c.plain));
    std::uint8_t out[8];
    std::int32_t n = 8;
    EXPECT_EQ(crypto::DesDecrypt(&m_key, &n, out, ct.data(), crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv), c.result)
        << c.plain;
    EXPECT_EQ(n, c.length) << c.plain;
    EXPECT_EQ(ToHex(out, 8), c.plain);
  }
}

TEST_F(DesEngine, CbcDecryptionOfEmptyInputIsAnError) {
  std::uint8_t out[8];
  std::int32_t n = 0;
  const std::uint8_t none[1] = {};
  EXPECT_EQ(crypto::DesDecrypt(&m_key, &n, out, none, crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv),
            status::kCipherPadding);
  EXPECT_EQ(n, 0);
  // ECB of nothing is nothing.
  EXPECT_EQ(crypto::DesDecrypt(&m_key, &n, out, none, crypto::kTwoKeyTdes, crypto::kEcb, nullptr), status::kOk);
  EXPECT_EQ(n, 0);
}

TEST_F(DesEngine, PartialLastBlockIsDecryptedAsZeroFilledWithoutReadingPastIt) {
  const Bytes twoBlocks = FromHex("00112233445566778899AABB00000000");
  // Exactly 12 bytes on the heap, so a read past them would be caught.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[12]);
  std::memcpy(exact.get(), twoBlocks.data(), 12);
  std::uint8_t expect[16];
  std::int32_t n = 16;
  ASSERT_EQ(crypto::DesDecrypt(&m_key, &n, expect, twoBlocks.data(), crypto::kTwoKeyTdes, crypto::kEcb, nullptr),
            status::kOk);
  std::uint8_t out[16];
  n = 12;
  ASSERT_EQ(crypto::DesDecrypt(&m_key, &n, out, exact.get(), crypto::kTwoKeyTdes, crypto::kEcb, nullptr), status::kOk);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(ToHex(out, 16), ToHex(expect, 16));
}

TEST_F(DesEngine, PaddingCountAboveTheDataLengthIsRefused) {
  // A 4-byte input decrypts as one zero-filled block; a count of 5 to 8
  // would leave a negative length.
  Bytes plain = FromHex("1122334455667705");
  const Bytes ct = CbcOf(m_key, plain);
  std::uint8_t out[8];
  std::int32_t n = 8;
  ASSERT_EQ(crypto::DesDecrypt(&m_key, &n, out, ct.data(), crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv), status::kOk);
  EXPECT_EQ(n, 3);
  // Search for 4 ciphertext bytes whose zero-filled block decrypts to a
  // count of 5 to 8.
  for (std::uint32_t seed = 0;; ++seed) {
    std::uint8_t in[4] = {static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed >> 8), 0x5A, 0xA5};
    n = 4;
    const auto st = crypto::DesDecrypt(&m_key, &n, out, in, crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv);
    const int count = out[7];
    if (count >= 5 && count <= 8) {
      EXPECT_EQ(st, status::kCipherPadding);
      EXPECT_EQ(n, 4);
      break;
    }
  }
}

TEST_F(DesEngine, MissingPiecesAndBadSelections) {
  std::uint8_t buf[16] = {};
  std::int32_t n = 8;
  using crypto::DesDecrypt;
  using crypto::DesEncrypt;
  EXPECT_EQ(DesEncrypt(nullptr, &n, buf, buf + 8, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesEncrypt(&m_key, nullptr, buf, buf + 8, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesEncrypt(&m_key, &n, nullptr, buf + 8, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesEncrypt(&m_key, &n, buf, nullptr, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesEncrypt(&m_key, &n, buf, buf + 8, 1, crypto::kCbc, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(nullptr, &n, buf + 8, buf, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(&m_key, nullptr, buf + 8, buf, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(&m_key, &n, nullptr, buf, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(&m_key, &n, buf + 8, nullptr, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(&m_key, &n, buf + 8, buf, 1, crypto::kCbc, nullptr), status::kCipherMissing);
  // The IV is not needed in ECB mode.
  EXPECT_EQ(DesEncrypt(&m_key, &n, buf, buf + 8, 1, crypto::kEcb, nullptr), status::kOk);
  // Key type and mode outside their sets, negative lengths.
  n = 8;
  EXPECT_EQ(DesEncrypt(&m_key, &n, buf, buf + 8, 3, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(&m_key, &n, buf + 8, buf, 1, 2, kZeroIv), status::kCipherMissing);
  n = -8;
  EXPECT_EQ(DesEncrypt(&m_key, &n, buf, buf + 8, 1, crypto::kCbc, kZeroIv), status::kCipherMissing);
  EXPECT_EQ(DesDecrypt(&m_key, &n, buf + 8, buf, 1, crypto::kEcb, nullptr), status::kCipherMissing);
  EXPECT_EQ(n, -8);
}

TEST_F(DesEngine, CbcWholeEqualsBlockByBlockChaining) {
  auto rng = crypto_test::Rng(7);
  const Bytes plain = crypto_test::RandomBytes(rng, 40);
  Bytes whole(48);
  std::int32_t n = 40;
  ASSERT_EQ(crypto::DesEncrypt(&m_key, &n, plain.data(), whole.data(), crypto::kTwoKeyTdes, crypto::kCbc, kZeroIv),
            status::kOk);
  ASSERT_EQ(n, 48);
  // Chain by hand: each block XORed with the previous ciphertext, then ECB.
  Bytes chain(8, 0);
  for (int b = 0; b < 5; ++b) {
    Bytes block(plain.begin() + 8 * b, plain.begin() + 8 * b + 8);
    for (std::size_t i = 0; i < 8; ++i) block[i] ^= chain[i];
    const std::string ct = EcbBlock(FromHex("0123456789ABCDEFFEDCBA9876543210"), crypto::kTwoKeyTdes, block, false);
    EXPECT_EQ(ct, ToHex(whole.data() + 8 * b, 8)) << "block " << b;
    chain = FromHex(ct);
  }
}

}  // namespace
