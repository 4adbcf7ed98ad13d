#include "crypto/script_services.h"

#include <cstring>

#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/sha1.h"

namespace crypto {
namespace {

const std::uint8_t kZeroIv[kDesBlock] = {};

constexpr std::size_t kDataBytes = kMaxDesCryptoDataChars / 2;
constexpr std::size_t kMaxSha1Chars = 4096;

std::int32_t Chars(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

}  // namespace

status::Status DesCrypto(std::int32_t direction, std::int32_t mode, std::int32_t keyLength, OptionalText key,
                         OptionalText data, std::string& respData, std::int32_t& respLength) {
  if (direction < 0 || direction > 1 || mode < 0 || mode > 1) return status::kValueOutOfRange;
  if (keyLength != 8 && keyLength != 16 && keyLength != 24) return status::kValueOutOfRange;
  if (!key || !data) return status::kArgumentMissing;
  if (key->size() / 2 < static_cast<std::size_t>(keyLength) || data->size() > kMaxDesCryptoDataChars)
    return status::kBadLength;

  DesKey desKey;
  if (HexDecodeCopy(2 * keyLength, key->data(), desKey.data()) != 0) return status::kFailed;
  Secret<kDataBytes + kDesBlock> in;
  if (HexDecodeCopy(Chars(*data), data->data(), in.data()) != 0) return status::kFailed;
  Secret<kDataBytes + 2 * kDesBlock> out;
  std::int32_t length = (Chars(*data) + 1) / 2;
  const auto type = static_cast<std::uint8_t>(keyLength / 8 - 1);
  const auto m = static_cast<std::uint8_t>(mode);
  const status::Status st = direction == 0 ? DesEncrypt(&desKey, &length, in.data(), out.data(), type, m, kZeroIv)
                                           : DesDecrypt(&desKey, &length, out.data(), in.data(), type, m, kZeroIv);
  if (st != status::kOk) return status::kFailed;

  SecretBytes text(2 * static_cast<std::size_t>(length) + 2);
  if (!text.ok()) return status::kFailed;
  HexEncodeCopy(length, out.data(), text.chars());
  respData.assign(text.chars(), 2 * static_cast<std::size_t>(length));
  respLength = 2 * length;
  return status::kOk;
}

status::Status Sha1OfHex(OptionalText data, std::string& respData) {
  if (!data) return status::kArgumentMissing;
  const std::int32_t n = Chars(data->substr(0, kMaxSha1Chars));
  Secret<kMaxSha1Chars / 2> bytes;
  if (HexDecodeCopy(n, data->data(), bytes.data()) != 0) return status::kBadHex;
  std::uint8_t digest[kSha1DigestBytes];
  Sha1Digest((n + 1) / 2, bytes.data(), digest);
  char text[2 * kSha1DigestBytes];
  HexEncodeCopy(kSha1DigestBytes, digest, text);
  respData.assign(text, sizeof text);
  return status::kOk;
}

}  // namespace crypto
