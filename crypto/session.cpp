#include "crypto/session.h"

#include <cstring>

#include "crypto/builtin_key.h"
#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/sha1.h"

namespace crypto {
namespace {

const std::uint8_t kZeroIv[kDesBlock] = {};

// A wrapped key decodes to at most 64 bytes; room for a rounded last block.
constexpr std::size_t kWrappedBytes = kMaxWrappedKeyChars / 2 + kDesBlock;
constexpr std::size_t kDataBytes = kMaxSessionDataChars / 2 + 2 * kDesBlock;

std::int32_t Chars(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

enum class Direction { Decrypt, Encrypt };

status::Status CryptUnder(Direction direction, const SessionKey& sessionKey, std::int32_t n, OptionalText data,
                          std::string& result) {
  if (!data) return status::kArgumentMissing;
  if (static_cast<std::int64_t>(data->size()) != 2 * static_cast<std::int64_t>(n) ||
      data->size() > kMaxSessionDataChars)
    return status::kValueOutOfRange;

  DesKey key;
  std::memcpy(key.data(), sessionKey.data(), sessionKey.size());
  // Room for 3200 bytes, but only what this input fills (and its padding
  // block) is zeroed and wiped: a TAC or a record is tens of bytes.
  std::int32_t length = (Chars(*data) + 1) / 2;
  const auto used = static_cast<std::size_t>(length) + 2 * static_cast<std::size_t>(kDesBlock);
  SecretScratch<kDataBytes> inBuffer;
  std::uint8_t* in = inBuffer.Claim(used);
  // The call's own buffer: no overlap with the text, so no private copy.
  if (HexDecode(Chars(*data), data->data(), in) != 0) return status::kBadHex;
  SecretScratch<kDataBytes> outBuffer;
  std::uint8_t* out = outBuffer.Claim(used);
  const status::Status st = direction == Direction::Decrypt
                                ? DesDecrypt(&key, &length, out, in, kTwoKeyTdes, kCbc, kZeroIv)
                                : DesEncrypt(&key, &length, in, out, kTwoKeyTdes, kCbc, kZeroIv);
  if (st != status::kOk) return status::kSessionCrypt;

  SecretBytes text(2 * static_cast<std::size_t>(length) + 2);
  if (!text.ok()) return status::kSessionCrypt;
  HexEncodeCopy(length, out, text.chars());
  result.assign(text.chars(), 2 * static_cast<std::size_t>(length));
  return status::kOk;
}

status::Status SessionCrypt(Direction direction, OptionalText digest, OptionalText wrapped, std::int32_t n,
                            OptionalText data, std::string& result) {
  SessionKey sessionKey;
  if (const status::Status st = UnwrapSessionKey(digest, wrapped, sessionKey); st != status::kOk) return st;
  return CryptUnder(direction, sessionKey, n, data, result);
}

}  // namespace

status::Status UnwrapSessionKey(OptionalText digest, OptionalText wrapped, SessionKey& key) {
  if (!digest || !wrapped) return status::kArgumentMissing;
  if (digest->size() != kDigestChars) return status::kBadLength;
  Secret<kSha1DigestBytes> expected;
  const bool digestIsHex = HexDecodeCopy(Chars(*digest), digest->data(), expected.data()) == 0;
  if (wrapped->size() > kMaxWrappedKeyChars) return status::kBadLength;
  // As the page's text decodes; a bad digit leaves zeros, which then fail
  // below like any wrong key.
  Secret<kWrappedBytes> cipher;
  HexDecodeCopy(Chars(*wrapped), wrapped->data(), cipher.data());

  KeyEncryptionKeyBuffer kekBuffer;
  if (OpenKeyEncryptionKey(kekBuffer) != status::kOk) return status::kSessionKeyUnwrap;
  DesKey kek;
  std::memcpy(kek.data(), kekBuffer.data(), 16);
  Secret<kWrappedBytes> plain;
  std::int32_t n = (Chars(*wrapped) + 1) / 2;
  if (DesDecrypt(&kek, &n, plain.data(), cipher.data(), kTwoKeyTdes, kCbc, kZeroIv) != status::kOk)
    return status::kSessionKeyUnwrap;
  // The digest covers only the plaintext: a shorter one would make the key's
  // tail padding bytes that nothing vouches for.
  if (n < static_cast<std::int32_t>(key.size())) return status::kSessionKeyUnwrap;

  Secret<kSha1DigestBytes> actual;
  Sha1Digest(n, plain.data(), actual.data());
  const bool same = ConstantTimeEqual(actual.data(), expected.data(), kSha1DigestBytes);
  if (!same || !digestIsHex) return status::kDigestMismatch;
  std::memcpy(key.data(), plain.data(), key.size());
  return status::kOk;
}

status::Status SessionDecryptHex(OptionalText digest, OptionalText wrapped, std::int32_t n, OptionalText data,
                                 std::string& result) {
  return SessionCrypt(Direction::Decrypt, digest, wrapped, n, data, result);
}

status::Status SessionEncryptHex(OptionalText digest, OptionalText wrapped, std::int32_t n, OptionalText data,
                                 std::string& result) {
  return SessionCrypt(Direction::Encrypt, digest, wrapped, n, data, result);
}

status::Status DecryptHexUnder(const SessionKey& key, std::int32_t n, OptionalText data, std::string& result) {
  return CryptUnder(Direction::Decrypt, key, n, data, result);
}

status::Status EncryptHexUnder(const SessionKey& key, std::int32_t n, OptionalText data, std::string& result) {
  return CryptUnder(Direction::Encrypt, key, n, data, result);
}

}  // namespace crypto
