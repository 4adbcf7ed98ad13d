#include "crypto/sha1.h"

#include <cstring>

#include "crypto/secret.h"

namespace crypto {
namespace detail {
namespace {

constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return x << n | x >> (32 - n); }

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Bytes already waiting in the block buffer.
std::size_t Buffered(const Sha1Context& ctx) { return ctx.lengthLow >> 3 & 63u; }

}  // namespace

void Sha1CompressPortable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t nblocks) {
  for (; nblocks > 0; --nblocks, blocks += 64) {
    // The message schedule as a 16-word ring.
    std::uint32_t w[16];
    for (unsigned i = 0; i < 16; ++i) w[i] = Load32(blocks + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (unsigned i = 0; i < 80; ++i) {
      if (i >= 16) w[i & 15] = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
      std::uint32_t f = 0;
      std::uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i & 15];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    SecureWipe(w, sizeof w);
  }
}

Sha1Compress Sha1CompressSelected() {
  static const Sha1Compress selected = [] {
    const Sha1Compress fast = Sha1CompressAccelerated();
    return fast != nullptr ? fast : &Sha1CompressPortable;
  }();
  return selected;
}

void Sha1UpdateWith(Sha1Compress compress, Sha1Context& ctx, const std::uint8_t* data, std::size_t length) {
  if (length == 0) return;
  std::size_t have = Buffered(ctx);
  // The bit length is kept modulo 2^64, as the padding carries it.
  const std::uint64_t bits = (static_cast<std::uint64_t>(ctx.lengthHigh) << 32 | ctx.lengthLow) +
                             (static_cast<std::uint64_t>(length) << 3);
  ctx.lengthLow = static_cast<std::uint32_t>(bits);
  ctx.lengthHigh = static_cast<std::uint32_t>(bits >> 32);
  if (have != 0) {
    const std::size_t take = length < 64 - have ? length : 64 - have;
    std::memcpy(ctx.block + have, data, take);
    data += take;
    length -= take;
    have += take;
    if (have < 64) return;
    compress(ctx.state, ctx.block, 1);
  }
  if (length >= 64) {
    compress(ctx.state, data, length / 64);
    data += length / 64 * 64;
    length %= 64;
  }
  if (length != 0) std::memcpy(ctx.block, data, length);
}

void Sha1FinalWith(Sha1Compress compress, std::uint8_t digest[kSha1DigestBytes], Sha1Context& ctx) {
  const std::uint32_t high = ctx.lengthHigh;
  const std::uint32_t low = ctx.lengthLow;
  std::size_t have = Buffered(ctx);
  ctx.block[have++] = 0x80;
  if (have > 56) {
    std::memset(ctx.block + have, 0, 64 - have);
    compress(ctx.state, ctx.block, 1);
    have = 0;
  }
  std::memset(ctx.block + have, 0, 56 - have);
  for (unsigned i = 0; i < 4; ++i) {
    ctx.block[56 + i] = static_cast<std::uint8_t>(high >> (24 - 8 * i));
    ctx.block[60 + i] = static_cast<std::uint8_t>(low >> (24 - 8 * i));
  }
  compress(ctx.state, ctx.block, 1);
  for (unsigned i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(ctx.state[i / 4] >> (24 - 8 * (i % 4)));
  SecureWipe(&ctx, sizeof ctx);
}

}  // namespace detail

void Sha1Init(Sha1Context& ctx) {
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xEFCDAB89u;
  ctx.state[2] = 0x98BADCFEu;
  ctx.state[3] = 0x10325476u;
  ctx.state[4] = 0xC3D2E1F0u;
  ctx.lengthLow = 0;
  ctx.lengthHigh = 0;
  std::memset(ctx.block, 0, sizeof ctx.block);
}

void Sha1Update(Sha1Context& ctx, const std::uint8_t* data, std::size_t length) {
  detail::Sha1UpdateWith(detail::Sha1CompressSelected(), ctx, data, length);
}

void Sha1Final(std::uint8_t digest[kSha1DigestBytes], Sha1Context& ctx) {
  detail::Sha1FinalWith(detail::Sha1CompressSelected(), digest, ctx);
}

int Sha1Digest(std::int32_t length, const std::uint8_t* data, std::uint8_t digest[kSha1DigestBytes]) {
  Sha1Context ctx;
  Sha1Init(ctx);
  if (length > 0) Sha1Update(ctx, data, static_cast<std::size_t>(length));
  Sha1Final(digest, ctx);
  return 0;
}

}  // namespace crypto
