// DES (FIPS 46-3) and triple DES (TDEA, encrypt-decrypt-encrypt, keying
// options 1 and 2), in ECB or CBC mode. CBC encryption always pads in the
// manner of PKCS #5. No state is kept between calls: the round keys are
// derived at the start of each call and wiped at its end.
#pragma once
#include <cstdint>

#include "crypto/secret.h"
#include "status/status.h"

namespace crypto {

// Three 8-byte DES keys in a row: K1 = bytes 0-7, K2 = 8-15, K3 = 16-23.
// Parity bits are ignored.
using DesKey = Secret<24>;

enum DesKeyType : std::uint8_t {
  kSingleDes = 0,     // E(K1)
  kTwoKeyTdes = 1,    // E(K1) D(K2) E(K1)
  kThreeKeyTdes = 2,  // E(K3) D(K2) E(K1)
};

enum DesMode : std::uint8_t {
  kEcb = 0,
  kCbc = 1,  // with PKCS #5 padding on encryption
};

constexpr int kDesBlock = 8;

// One DES block under one 8-byte key.
void DesEncryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]);
void DesDecryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]);

// Encrypts *length bytes of in into out; *length becomes the output length.
// ECB needs a multiple of 8 (else kCipherEcbLength, nothing written); CBC
// adds one padding block whose free bytes hold their count, so the output
// is the input rounded down to a multiple of 8, plus 8. out must hold that
// many bytes and be a different buffer from in. kCipherMissing for a null
// pointer (the IV only in CBC mode), a negative length or one whose output
// length would not fit.
status::Status DesEncrypt(const DesKey* key, std::int32_t* length, const std::uint8_t* in, std::uint8_t* out,
                          std::uint8_t keyType, std::uint8_t mode, const std::uint8_t* iv);

// Decrypts ceil(*length / 8) blocks of in into out (note the order: output
// first). A final partial block is decrypted as if the input were zero-filled
// up to the block, but no byte past *length is read; out must hold the
// length rounded up to a multiple of 8. ECB leaves *length as it was. CBC
// takes the last byte b of the last plaintext block as the padding count and
// only that byte: b = 0 removes nothing, b above 8 or above the length gives
// kCipherPadding. Empty CBC input has no padding block: kCipherPadding.
status::Status DesDecrypt(const DesKey* key, std::int32_t* length, std::uint8_t* out, const std::uint8_t* in,
                          std::uint8_t keyType, std::uint8_t mode, const std::uint8_t* iv);

}  // namespace crypto
