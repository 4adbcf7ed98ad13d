// DesDecrypt on arbitrary ciphertext under arbitrary keys, so the padding
// count it reads is random: it never reads past the input nor writes past
// the rounded output, reports a length within the input, and CBC
// encryption followed by decryption gives the plaintext back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/des.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 25 || size > 4096 + 25) return 0;
  const std::uint8_t keyType = data[0] % 3;
  const std::uint8_t mode = data[0] >> 2 & 1;
  crypto::DesKey key;
  std::memcpy(key.data(), data + 1, 24);
  const std::size_t n = size - 25;
  const std::uint8_t iv[8] = {};

  // Exactly n bytes of input; output rounded up to whole blocks.
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[n == 0 ? 1 : n]);
  std::memcpy(in.get(), data + 25, n);
  const std::size_t rounded = (n + 7) / 8 * 8;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[rounded == 0 ? 1 : rounded]);
  auto length = static_cast<std::int32_t>(n);
  const status::Status st = crypto::DesDecrypt(&key, &length, out.get(), in.get(), keyType, mode, iv);
  if (st == status::kOk && (length < 0 || static_cast<std::size_t>(length) > n)) std::abort();
  if (st != status::kOk && st != status::kCipherPadding) std::abort();
  if (mode == crypto::kEcb && st != status::kOk) std::abort();

  std::unique_ptr<std::uint8_t[]> sealed(new std::uint8_t[n - n % 8 + 8]);
  length = static_cast<std::int32_t>(n);
  if (crypto::DesEncrypt(&key, &length, in.get(), sealed.get(), keyType, crypto::kCbc, iv) != status::kOk) std::abort();
  std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[static_cast<std::size_t>(length)]);
  if (crypto::DesDecrypt(&key, &length, back.get(), sealed.get(), keyType, crypto::kCbc, iv) != status::kOk ||
      static_cast<std::size_t>(length) != n || std::memcmp(back.get(), in.get(), n) != 0)
    std::abort();
  return 0;
}
