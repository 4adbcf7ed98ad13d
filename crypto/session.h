// Session keys: the page hands over a 16-byte two-key TDEA key wrapped
// (CBC-encrypted) under the key-encryption key, with the SHA-1 digest of its
// plaintext; and data encrypted or to be encrypted under that key.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "status/status.h"
#include "status/text.h"

namespace crypto {

using SessionKey = Secret<16>;

using status::OptionalText;

constexpr std::size_t kDigestChars = 40;
constexpr std::size_t kMaxWrappedKeyChars = 128;
constexpr std::size_t kMaxSessionDataChars = 6400;

// Checks, in this order: digest or wrapped key missing (kArgumentMissing),
// digest not 40 characters (kBadLength), wrapped key over 128 characters
// (kBadLength), wrapped key does not decrypt or decrypts to fewer than 16
// bytes (kSessionKeyUnwrap), SHA-1 of the whole plaintext differs from the
// digest, or the digest text is not hex (kDigestMismatch). On success key
// holds the first 16 plaintext bytes.
status::Status UnwrapSessionKey(OptionalText digest, OptionalText wrapped, SessionKey& key);

// Unwraps the session key, then decrypts data (hex of exactly 2n characters,
// at most 6400) in CBC and replaces result by the plaintext's hex. Codes of
// UnwrapSessionKey; kArgumentMissing for missing data; kValueOutOfRange for
// a length mismatch; kBadHex; kSessionCrypt if it does not decrypt.
status::Status SessionDecryptHex(OptionalText digest, OptionalText wrapped, std::int32_t n, OptionalText data,
                                 std::string& result);

// As SessionDecryptHex, but encrypts the (characters + 1) / 2 bytes of data
// with PKCS #5 padding: the result is the ciphertext's hex.
status::Status SessionEncryptHex(OptionalText digest, OptionalText wrapped, std::int32_t n, OptionalText data,
                                 std::string& result);

// The two above under a key the caller already unwrapped, so that one
// operation that decrypts and later encrypts opens the wrapped key once.
// The codes of SessionDecryptHex and SessionEncryptHex after the unwrap.
status::Status DecryptHexUnder(const SessionKey& key, std::int32_t n, OptionalText data, std::string& result);
status::Status EncryptHexUnder(const SessionKey& key, std::int32_t n, OptionalText data, std::string& result);

}  // namespace crypto
