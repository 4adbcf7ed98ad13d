#include "crypto/builtin_key.h"

#include <cstring>

#include "crypto/deployment_data.h"
#include "crypto/hex.h"
#include "crypto/sealed_block.h"

namespace crypto {
namespace {

const std::uint8_t kZeroIv[kDesBlock] = {};

}  // namespace

void BuildBuiltinKey(DesKey& key) { BuiltinKeyFromConstants(deployment::BuiltinKeyConstants().data(), key); }

status::Status OpenKeyEncryptionKey(KeyEncryptionKeyBuffer& kek) {
  DesKey builtin;
  BuildBuiltinKey(builtin);
  const status::Status st = OpenSealedBlock(builtin, deployment::FirstSealedBlock(), kek.span());
  if (st != status::kOk) kek.Wipe();
  return st;
}

status::Status DecryptWithKeyEncryptionKey(std::string_view hexText, KekPlaintext& out, std::int32_t* length) {
  out.Wipe();
  if (hexText.size() > 2 * kKekTextBytes) return status::kBadLength;
  KeyEncryptionKeyBuffer kekBuffer;
  if (const status::Status st = OpenKeyEncryptionKey(kekBuffer); st != status::kOk) return st;
  DesKey kek;
  std::memcpy(kek.data(), kekBuffer.data(), 16);

  const auto chars = static_cast<std::int32_t>(hexText.size());
  Secret<kKekTextBytes> cipher;
  HexDecode(chars, hexText.data(), cipher.data());
  std::int32_t n = (chars + 1) / 2;
  const status::Status st = DesDecrypt(&kek, &n, out.data(), cipher.data(), kTwoKeyTdes, kCbc, kZeroIv);
  // The plaintext ends with a zero byte whatever the result.
  out[static_cast<std::size_t>(n)] = 0;
  if (length != nullptr) *length = n;
  return st;
}

status::Status OpenAdmittedOrigins(AdmittedOriginsText& out) {
  DesKey builtin;
  BuildBuiltinKey(builtin);
  const status::Status st = OpenSealedBlock(builtin, deployment::SecondSealedBlock(), out.span());
  if (st != status::kOk) out.Wipe();
  return st;
}

}  // namespace crypto
