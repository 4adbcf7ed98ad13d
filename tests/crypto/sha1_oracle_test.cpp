// SHA-1 of random messages on every path against OpenSSL.
#include <gtest/gtest.h>

#include "crypto/sha1.h"
#include "openssl_oracle.h"
#include "sha1_paths.h"
#include "test_support.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Digest;
using crypto_test::Paths;
using crypto_test::Sha1Path;
using crypto_test::ToHex;

TEST(Sha1Oracle, RandomMessagesAgreeWithOpenssl) {
  auto rng = crypto_test::Rng(180);
  for (int i = 0; i < 600; ++i) {
    // The first 300 rounds take each length from 0 to 299, which covers the padding limits around
    // several 64-byte blocks; the rest are random, up to 4999 bytes.
    const std::size_t n = i < 300 ? static_cast<std::size_t>(i) : rng() % 5000;
    const Bytes msg = crypto_test::RandomBytes(rng, n);
    const std::string want = ToHex(crypto_test::OpensslSha1(msg.data(), msg.size()));
    for (const Sha1Path& path : Paths()) {
      // The split falls between 0 and n - 1. An empty message is handled apart because a remainder
      // by zero is undefined.
      ASSERT_EQ(Digest(path.compress, msg, n == 0 ? 0 : rng() % n), want) << path.name << " n=" << n;
    }
    std::uint8_t d[20];
    // The public one-call form must agree as well, whichever path it takes.
    EXPECT_EQ(crypto::Sha1Digest(static_cast<std::int32_t>(n), msg.data(), d), 0);
    ASSERT_EQ(ToHex(d, 20), want);
  }
}

}  // namespace
