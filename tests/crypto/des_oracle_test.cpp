// Random keys, data and lengths for every key type and mode, both directions,
// against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/des.h"
#include "openssl_oracle.h"
#include "test_support.h"
#include "tests/status/status_matchers.h"

namespace {

using crypto_test::Bytes;
using crypto_test::ToHex;

const std::uint8_t kZeroIv[8] = {};

struct Outcome {
  status::Status status;
  Bytes out;
};

Outcome Ours(bool encrypt, std::uint8_t type, std::uint8_t mode, const Bytes& keyBytes, const Bytes& in,
             const std::uint8_t* iv = kZeroIv) {
  crypto::DesKey key;
  std::memcpy(key.data(), keyBytes.data(), 24);
  Bytes out(in.size() + 16);
  // Never a null pointer, even for empty input.
  Bytes src(in);
  src.reserve(1);
  std::int32_t n = static_cast<std::int32_t>(in.size());
  const auto st = encrypt ? crypto::DesEncrypt(&key, &n, src.data(), out.data(), type, mode, iv)
                          : crypto::DesDecrypt(&key, &n, out.data(), src.data(), type, mode, iv);
  out.resize(st == status::kOk ? static_cast<std::size_t>(n) : 0);
  return {st, out};
}

TEST(DesOracle, EveryKeyTypeAndModeBothDirections) {
  auto rng = crypto_test::Rng(4663);
  for (std::uint8_t type = 0; type <= 2; ++type) {
    for (std::uint8_t mode = 0; mode <= 1; ++mode) {
      for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE("type " + std::to_string(type) + " mode " + std::to_string(mode) + " case " + std::to_string(i));
        const Bytes key = crypto_test::RandomBytes(rng, 24);
        std::size_t n = rng() % 400;
        if (mode == crypto::kEcb) n -= n % 8;
        const Bytes plain = crypto_test::RandomBytes(rng, n);
        // Every caller passes a zero IV, which would hide a chaining fault:
        // every other case chains from a random one.
        const Bytes randomIv = crypto_test::RandomBytes(rng, 8);
        const std::uint8_t* iv = i % 2 == 0 ? kZeroIv : randomIv.data();

        // Encryption: OpenSSL with PKCS #5 padding in CBC, none in ECB.
        const Outcome enc = Ours(true, type, mode, key, plain, iv);
        ASSERT_STATUS(enc.status, status::kOk);
        const Bytes want =
            crypto_test::OpensslCipher(type, mode, true, mode == crypto::kCbc, key.data(), plain.data(), n, iv);
        ASSERT_EQ(ToHex(enc.out), ToHex(want));

        // Decryption of our ciphertext gives the plaintext back.
        const Outcome dec = Ours(false, type, mode, key, enc.out, iv);
        ASSERT_STATUS(dec.status, status::kOk);
        ASSERT_EQ(ToHex(dec.out), ToHex(plain));

        // Decryption of random ciphertext: OpenSSL without padding gives the
        // raw plaintext; in CBC only its last byte decides the length.
        Bytes random = crypto_test::RandomBytes(rng, (rng() % 50 + 1) * 8);
        const Bytes raw =
            crypto_test::OpensslCipher(type, mode, false, false, key.data(), random.data(), random.size(), iv);
        const Outcome ours = Ours(false, type, mode, key, random, iv);
        const std::size_t count = mode == crypto::kCbc ? raw.back() : 0;
        if (count > 8) {
          ASSERT_STATUS(ours.status, status::kCipherPadding);
        } else {
          ASSERT_STATUS(ours.status, status::kOk);
          ASSERT_EQ(ToHex(ours.out), ToHex(Bytes(raw.begin(), raw.end() - static_cast<long>(count))));
        }
      }
    }
  }
}

TEST(DesOracle, TwoKeyTypeUsesOnlySixteenKeyBytes) {
  auto rng = crypto_test::Rng(16);
  Bytes key = crypto_test::RandomBytes(rng, 24);
  const Bytes plain = crypto_test::RandomBytes(rng, 64);
  const Outcome a = Ours(true, crypto::kTwoKeyTdes, crypto::kCbc, key, plain);
  for (std::size_t i = 16; i < 24; ++i) key[i] ^= 0xFF;
  const Outcome b = Ours(true, crypto::kTwoKeyTdes, crypto::kCbc, key, plain);
  EXPECT_EQ(ToHex(a.out), ToHex(b.out));
  const Outcome single = Ours(true, crypto::kSingleDes, crypto::kCbc, key, plain);
  EXPECT_EQ(ToHex(single.out),
            ToHex(crypto_test::OpensslCipher(0, 1, true, true, key.data(), plain.data(), plain.size())));
}

}  // namespace
