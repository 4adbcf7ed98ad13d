#include "tests/vcard/tac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace vcard {
namespace {

Bytes Run(const EVP_CIPHER* cipher, const Bytes& key16, const Bytes& data) {
  if (key16.size() != 16 || data.size() % 8 != 0) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const unsigned char iv[8] = {};
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key16.data(), iv) != 1) return {};
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(data.size() + 8);
  int n = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    return {};
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

Bytes TripleDesEcb(const Bytes& key16, const Bytes& data) {
  return Run(EVP_des_ede_ecb(), key16, data);
}

Bytes TripleDesCbcMac(const Bytes& key16, const Bytes& data) {
  Bytes padded = data;
  padded.push_back(0x80);
  while (padded.size() % 8 != 0) padded.push_back(0x00);
  Bytes cipher = Run(EVP_des_ede_cbc(), key16, padded);
  if (cipher.size() < 8) return {};
  return Bytes(cipher.end() - 8, cipher.end());
}

Bytes ComputeTac(const Bytes& cardKey, const Bytes& snum8, std::uint8_t p1, std::uint8_t p2,
                 const Bytes& record) {
  Bytes input = snum8;
  input.push_back(p1);
  input.push_back(p2);
  input.insert(input.end(), record.begin(), record.end());
  return TripleDesCbcMac(cardKey, input);
}

void PrepareCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

void ReleaseThreadCrypto() { OPENSSL_thread_stop(); }

}  // namespace vcard
