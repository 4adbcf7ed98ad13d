/*
 * Checks each SHA-1 path this machine can run against known answers from a vector file and against
 * one message of a million bytes. A vector line is turned into message bytes, fed through a path
 * in two pieces, and the upper-case hex digest is compared with the line's last field. Each digest
 * has its own context, so a failure points to the path and split in hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "sha1_paths.h"
#include "test_support.h"

namespace {

using crypto::Sha1Context;
using crypto_test::Digest;
using crypto_test::Paths;
using crypto_test::Sha1Path;
using crypto_test::Bytes;
using crypto_test::ToHex;

// A "text" line gives one word without spaces, and "repeat 3 x" gives "xxx". Another first word
// yields the empty message.
Bytes Message(const crypto_test::VectorLine& v) {
  if (v.fields[0] == "text") return Bytes(v.fields[1].begin(), v.fields[1].end());
  if (v.fields[0] == "repeat") return Bytes(std::stoul(v.fields[1]), static_cast<std::uint8_t>(v.fields[2][0]));
  return {};
}

TEST(Sha1KnownAnswers, EveryPathWholeAndSplitAtEveryOffset) {
  const auto lines = crypto_test::ReadVectors("sha1_fips180.txt");
  // Fixes the number of vectors, so that lines lost from the file do not pass unnoticed.
  ASSERT_EQ(lines.size(), 5u);
  for (const Sha1Path& path : Paths()) {
    for (const auto& v : lines) {
      SCOPED_TRACE(std::string(path.name) + " line " + std::to_string(v.lineNumber));
      const Bytes msg = Message(v);
      const std::string& want = v.fields.back();
      EXPECT_EQ(Digest(path.compress, msg, 0), want);
      // Trying each split hashes the message once per byte, so the cost grows with the square of
      // the length.
      if (msg.size() <= 1000) {
        for (std::size_t split = 1; split <= msg.size(); ++split) ASSERT_EQ(Digest(path.compress, msg, split), want);
      }
    }
  }
}

TEST(Sha1KnownAnswers, MillionAFedInUnevenPieces) {
  const Bytes a(1000000, 'a');
  for (const Sha1Path& path : Paths()) {
    Sha1Context ctx;
    crypto::Sha1Init(ctx);
    std::size_t done = 0;
    // The steps run 1, 8, 57, 400, 807 and so on. They stay between 1 and 997, so each pass moves
    // forward, and pieces both shorter and longer than a 64-byte block occur.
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

}  // namespace
