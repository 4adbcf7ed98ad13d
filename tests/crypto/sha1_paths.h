// Every SHA-1 compression this machine can run, and a digest through one.
#pragma once
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "test_support.h"

namespace crypto_test {

struct Sha1Path {
  const char* name;
  crypto::detail::Sha1Compress compress;
};

// Every compression this machine can run.
inline std::vector<Sha1Path> Paths() {
  std::vector<Sha1Path> paths{{"portable", &crypto::detail::Sha1CompressPortable}};
  if (crypto::detail::Sha1Compress fast = crypto::detail::Sha1CompressAccelerated()) paths.push_back({"accelerated", fast});
  return paths;
}

inline std::string Digest(crypto::detail::Sha1Compress compress, const std::vector<std::uint8_t>& msg, std::size_t split) {
  crypto::Sha1Context ctx;
  crypto::Sha1Init(ctx);
  crypto::detail::Sha1UpdateWith(compress, ctx, msg.data(), split);
  crypto::detail::Sha1UpdateWith(compress, ctx, msg.data() + split, msg.size() - split);
  std::uint8_t d[20];
  crypto::detail::Sha1FinalWith(compress, d, ctx);
  return ToHex(d, 20);
}

}  // namespace crypto_test
