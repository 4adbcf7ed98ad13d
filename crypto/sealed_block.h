// Sealed blocks: a 4-byte big-endian ciphertext length L followed by L bytes
// of ciphertext, the plaintext under a built-in key in two-key triple DES,
// CBC, zero IV, PKCS #5 padding. And the built-in key's assembly from its 16
// constant bytes.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/des.h"
#include "status/status.h"

namespace crypto {

constexpr int kBuiltinKeyConstantBytes = 16;

// Places the constants in bytes 0-15 of key, then shifts bytes 0-7 (one
// 64-bit big-endian number) right by one bit and rotates bytes 8-15 left by
// one bit. Bytes 16-23 are zero.
void BuiltinKeyFromConstants(const std::uint8_t constants[kBuiltinKeyConstantBytes], DesKey& key);

// Decrypts the block's ciphertext into out and puts a zero byte after the
// plaintext; *length (if given) receives the plaintext length. The result of
// DesDecrypt, or kCipherMissing for a block that is shorter than its length
// field says or an out that cannot hold the ciphertext and the zero byte.
status::Status OpenSealedBlock(const DesKey& key, std::span<const std::uint8_t> block, std::span<std::uint8_t> out,
                               std::int32_t* length = nullptr);

// The sealed block of plaintext, its ciphertext at least minCipherBytes long:
// shorter plaintext is followed by zero bytes first, so that text contents
// still end where they did. For the deployment generator and the tools.
std::vector<std::uint8_t> SealBlock(const DesKey& key, std::span<const std::uint8_t> plaintext,
                                    std::size_t minCipherBytes = 0);

}  // namespace crypto
