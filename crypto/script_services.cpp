#include "crypto/script_services.h"

#include <cstring>

#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/sha1.h"

namespace crypto {
namespace {

const std::uint8_t kZeroIv[kDesBlock] = {};

constexpr std::size_t kDataBytes = kMaxDesCryptoDataChars / 2;

std::int32_t Chars(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

}  // namespace

status::Status DesCrypto(std::int32_t direction, std::int32_t mode, std::int32_t keyLength, const OptionalText& key,
                         const OptionalText& data, std::string& respData, std::int32_t& respLength) {
  if (direction < 0 || direction > 1 || mode < 0 || mode > 1) return status::kValueOutOfRange;
  if (keyLength != 8 && keyLength != 16 && keyLength != 24) return status::kValueOutOfRange;
  if (!key || !data) return status::kArgumentMissing;
  if (key->size() / 2 < static_cast<std::size_t>(keyLength) || data->size() > kMaxDesCryptoDataChars)
    return status::kBadLength;

  DesKey desKey;
  if (HexDecode(2 * keyLength, key->data(), desKey.data()) != 0) return status::kFailed;
  // The data's bytes go straight into the part of the scratch buffer they
  // fill (the texts are the call's own: no overlap, no copy).
  const std::int32_t dataBytes = (Chars(*data) + 1) / 2;
  SecretScratch<kDataBytes + kDesBlock> in;
  if (HexDecode(Chars(*data), data->data(), in.Use(static_cast<std::size_t>(dataBytes))) != 0)
    return status::kFailed;
  SecretScratch<kDataBytes + 2 * kDesBlock> out;
  // Either direction writes at most the data rounded up to whole blocks,
  // plus one padding block.
  std::uint8_t* o = out.Use(static_cast<std::size_t>(dataBytes + 2 * kDesBlock) / kDesBlock * kDesBlock);
  std::int32_t length = dataBytes;
  const auto type = static_cast<std::uint8_t>(keyLength / 8 - 1);
  const auto m = static_cast<std::uint8_t>(mode);
  const status::Status st = direction == 0 ? DesEncrypt(&desKey, &length, in.data(), o, type, m, kZeroIv)
                                           : DesDecrypt(&desKey, &length, o, in.data(), type, m, kZeroIv);
  if (st != status::kOk) return status::kFailed;

  // The caller's text is empty and its own (a register is filled from it),
  // so growing it leaves no old buffer behind.
  respData.resize(2 * static_cast<std::size_t>(length));
  HexEncode(length, o, respData.data());
  respLength = 2 * length;
  return status::kOk;
}

status::Status Sha1OfHex(const OptionalText& data, std::string& respData) {
  if (!data) return status::kArgumentMissing;
  const std::int32_t n = Chars(data->substr(0, kMaxSha1Chars));
  SecretScratch<kMaxSha1Chars / 2> bytes;
  std::uint8_t* b = bytes.Use(static_cast<std::size_t>(n + 1) / 2);
  if (HexDecode(n, data->data(), b) != 0) return status::kBadHex;
  std::uint8_t digest[kSha1DigestBytes];
  Sha1Digest((n + 1) / 2, b, digest);
  char text[2 * kSha1DigestBytes];
  HexEncode(kSha1DigestBytes, digest, text);
  respData.assign(text, sizeof text);
  return status::kOk;
}

}  // namespace crypto
