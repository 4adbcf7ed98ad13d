#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "openssl_oracle.h"
#include "test_support.h"

namespace {

using crypto::Sha1Context;
using crypto::detail::Sha1Compress;
using crypto_test::Bytes;
using crypto_test::ToHex;

struct Path {
  const char* name;
  Sha1Compress compress;
};

// Every compression this machine can run.
std::vector<Path> Paths() {
  std::vector<Path> paths{{"portable", &crypto::detail::Sha1CompressPortable}};
  if (Sha1Compress fast = crypto::detail::Sha1CompressAccelerated()) paths.push_back({"accelerated", fast});
  return paths;
}

std::string Digest(Sha1Compress compress, const Bytes& msg, std::size_t split) {
  Sha1Context ctx;
  crypto::Sha1Init(ctx);
  crypto::detail::Sha1UpdateWith(compress, ctx, msg.data(), split);
  crypto::detail::Sha1UpdateWith(compress, ctx, msg.data() + split, msg.size() - split);
  std::uint8_t d[20];
  crypto::detail::Sha1FinalWith(compress, d, ctx);
  return ToHex(d, 20);
}

Bytes Message(const crypto_test::VectorLine& v) {
  if (v.fields[0] == "text") return Bytes(v.fields[1].begin(), v.fields[1].end());
  if (v.fields[0] == "repeat") return Bytes(std::stoul(v.fields[1]), static_cast<std::uint8_t>(v.fields[2][0]));
  return {};
}

TEST(Sha1KnownAnswers, EveryPathWholeAndSplitAtEveryOffset) {
  const auto lines = crypto_test::ReadVectors("sha1_fips180.txt");
  ASSERT_EQ(lines.size(), 5u);
  for (const Path& path : Paths()) {
    for (const auto& v : lines) {
      SCOPED_TRACE(std::string(path.name) + " line " + std::to_string(v.lineNumber));
      const Bytes msg = Message(v);
      const std::string& want = v.fields.back();
      EXPECT_EQ(Digest(path.compress, msg, 0), want);
      if (msg.size() <= 1000) {
        for (std::size_t split = 1; split <= msg.size(); ++split) ASSERT_EQ(Digest(path.compress, msg, split), want);
      }
    }
  }
}

TEST(Sha1KnownAnswers, MillionAFedInUnevenPieces) {
  const Bytes a(1000000, 'a');
  for (const Path& path : Paths()) {
    Sha1Context ctx;
    crypto::Sha1Init(ctx);
    std::size_t done = 0;
    for (std::size_t step = 1; done < a.size(); step = step * 7 % 997 + 1) {
      const std::size_t take = std::min(step, a.size() - done);
      crypto::detail::Sha1UpdateWith(path.compress, ctx, a.data() + done, take);
      done += take;
    }
    std::uint8_t d[20];
    crypto::detail::Sha1FinalWith(path.compress, d, ctx);
    EXPECT_EQ(ToHex(d, 20), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F") << path.name;
  }
}

TEST(Sha1Oracle, RandomMessagesAgreeWithOpenssl) {
  auto rng = crypto_test::Rng(180);
  for (int i = 0; i < 600; ++i) {
    const std::size_t n = i < 300 ? static_cast<std::size_t>(i) : rng() % 5000;
    const Bytes msg = crypto_test::RandomBytes(rng, n);
    const std::string want = ToHex(crypto_test::OpensslSha1(msg.data(), msg.size()));
    for (const Path& path : Paths()) {
      ASSERT_EQ(Digest(path.compress, msg, n == 0 ? 0 : rng() % n), want) << path.name << " n=" << n;
    }
    std::uint8_t d[20];
    EXPECT_EQ(crypto::Sha1Digest(static_cast<std::int32_t>(n), msg.data(), d), 0);
    ASSERT_EQ(ToHex(d, 20), want);
  }
}

}  // namespace
