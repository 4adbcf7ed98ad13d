#include "crypto/sealed_block.h"

#include <cstring>

namespace crypto {
namespace {

const std::uint8_t kZeroIv[kDesBlock] = {};

std::size_t Rounded(std::size_t n) { return (n + kDesBlock - 1) / kDesBlock * kDesBlock; }

}  // namespace

void BuiltinKeyFromConstants(const std::uint8_t constants[kBuiltinKeyConstantBytes], DesKey& key) {
  key.Wipe();
  std::memcpy(key.data(), constants, kBuiltinKeyConstantBytes);
  // Bytes 0-7 shift right: each byte takes the lowest bit of the one before
  // it as its top bit; byte 0 gets a zero, the lowest bit of byte 7 drops.
  for (int i = 7; i >= 0; --i) {
    const unsigned carry = i > 0 ? (key[static_cast<std::size_t>(i - 1)] & 1u) << 7 : 0u;
    key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(key[static_cast<std::size_t>(i)] >> 1 | carry);
  }
  // Bytes 8-15 rotate left: each byte takes the top bit of the one after it
  // as its lowest bit; byte 15 gets the top bit of byte 8.
  const unsigned top = key[8] >> 7;
  for (std::size_t i = 8; i < 16; ++i) {
    const unsigned next = i < 15 ? key[i + 1] >> 7 : top;
    key[i] = static_cast<std::uint8_t>(static_cast<unsigned>(key[i]) << 1 | next);
  }
}

status::Status OpenSealedBlock(const DesKey& key, std::span<const std::uint8_t> block, std::span<std::uint8_t> out,
                               std::int32_t* length) {
  if (block.size() < 4) return status::kCipherMissing;
  const std::uint32_t l = static_cast<std::uint32_t>(block[0]) << 24 | static_cast<std::uint32_t>(block[1]) << 16 |
                          static_cast<std::uint32_t>(block[2]) << 8 | block[3];
  if (l > block.size() - 4 || Rounded(l) + 1 > out.size()) return status::kCipherMissing;
  std::int32_t n = static_cast<std::int32_t>(l);
  const status::Status st = DesDecrypt(&key, &n, out.data(), block.data() + 4, kTwoKeyTdes, kCbc, kZeroIv);
  if (st == status::kOk) {
    out[static_cast<std::size_t>(n)] = 0;
    if (length != nullptr) *length = n;
  }
  return st;
}

std::vector<std::uint8_t> SealBlock(const DesKey& key, std::span<const std::uint8_t> plaintext,
                                    std::size_t minCipherBytes) {
  // PKCS #5 always adds 1 to 8 bytes: pad with zeros up to minCipherBytes - 8.
  std::size_t plainBytes = plaintext.size();
  if (minCipherBytes >= kDesBlock && plainBytes < minCipherBytes - kDesBlock) plainBytes = minCipherBytes - kDesBlock;
  SecretBytes plain(plainBytes + 1);
  std::memcpy(plain.data(), plaintext.data(), plaintext.size());
  std::vector<std::uint8_t> block(4 + plainBytes + kDesBlock);
  std::int32_t n = static_cast<std::int32_t>(plainBytes);
  if (!plain.ok() || DesEncrypt(&key, &n, plain.data(), block.data() + 4, kTwoKeyTdes, kCbc, kZeroIv) != status::kOk)
    return {};
  const auto l = static_cast<std::uint32_t>(n);
  block[0] = static_cast<std::uint8_t>(l >> 24);
  block[1] = static_cast<std::uint8_t>(l >> 16);
  block[2] = static_cast<std::uint8_t>(l >> 8);
  block[3] = static_cast<std::uint8_t>(l);
  block.resize(4 + l);
  return block;
}

}  // namespace crypto
