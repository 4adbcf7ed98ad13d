// The cipher and digest services that script methods offer the page
// directly: DES and triple DES over hex text, SHA-1 of hex text.
#pragma once
#include <cstdint>
#include <string>

#include "crypto/session.h"
#include "status/status.h"

namespace crypto {

constexpr std::size_t kMaxDesCryptoDataChars = 2048;
// The longest key text DesCrypto reads: twice the longest key length.
constexpr std::size_t kMaxDesKeyChars = 2 * 24;
// The most characters of its text Sha1OfHex hashes.
constexpr std::size_t kMaxSha1Chars = 4096;

// In this order: direction or mode above 1, key length not 8, 16 or 24
// (kValueOutOfRange); key or data missing (kArgumentMissing); key text
// shorter than twice the key length or data over 2048 characters
// (kBadLength); the key's first 2 * key length characters or the data do not
// decode, or the engine refuses (kFailed). Key length 8, 16, 24 selects
// single DES, two-key and three-key TDEA; the IV is zero; an odd last digit
// is a byte with low nibble 0. On success respData becomes the output's hex
// and respLength its length in characters; on failure both are untouched.
// respData is resized in place: pass an empty text of the caller's own, or
// a longer output frees the old buffer unwiped.
status::Status DesCrypto(std::int32_t direction, std::int32_t mode, std::int32_t keyLength, const OptionalText& key,
                         const OptionalText& data, std::string& respData, std::int32_t& respLength);

// SHA-1 of the bytes the hex text decodes to, as 40 hex characters into
// respData. Text up to 4096 characters is decoded whole (an odd last digit
// is a byte with low nibble 0); longer text is hashed over its first 4096
// characters (2048 bytes). Text that does not decode leaves respData as it
// was: kBadHex (missing text: kArgumentMissing).
status::Status Sha1OfHex(const OptionalText& data, std::string& respData);

}  // namespace crypto
