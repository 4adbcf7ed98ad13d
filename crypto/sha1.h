// SHA-1 (FIPS 180). The compression runs on the processor's SHA extensions
// where it has them, chosen at run time; every path gives the same digests.
#pragma once
#include <cstddef>
#include <cstdint>

namespace crypto {

constexpr int kSha1DigestBytes = 20;

struct Sha1Context {
  std::uint32_t state[5];
  std::uint32_t lengthLow;   // message length in bits, low half
  std::uint32_t lengthHigh;  // and high half
  std::uint8_t block[64];
};

void Sha1Init(Sha1Context& ctx);
void Sha1Update(Sha1Context& ctx, const std::uint8_t* data, std::size_t length);
// Pads, compresses the last block and writes the digest; the context is
// wiped afterwards.
void Sha1Final(std::uint8_t digest[kSha1DigestBytes], Sha1Context& ctx);
// The three in one call. Answers 0.
int Sha1Digest(std::int32_t length, const std::uint8_t* data, std::uint8_t digest[kSha1DigestBytes]);

namespace detail {

// Compresses nblocks consecutive 64-byte blocks into state.
using Sha1Compress = void (*)(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t nblocks);

void Sha1CompressPortable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t nblocks);
// The processor's SHA extensions, or null where the build or the processor
// has none.
Sha1Compress Sha1CompressAccelerated();
// The one in use: the accelerated form when there is one.
Sha1Compress Sha1CompressSelected();

// Sha1Update and Sha1Final with a chosen compression, for tests that run
// every path.
void Sha1UpdateWith(Sha1Compress compress, Sha1Context& ctx, const std::uint8_t* data, std::size_t length);
void Sha1FinalWith(Sha1Compress compress, std::uint8_t digest[kSha1DigestBytes], Sha1Context& ctx);

}  // namespace detail
}  // namespace crypto
