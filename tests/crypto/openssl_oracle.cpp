#include "openssl_oracle.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <memory>

namespace crypto_test {
namespace {

// Single DES lives in the legacy provider; the default one is kept too.
const EVP_CIPHER* Cipher(int keyType, int mode) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr || deflt == nullptr) std::abort();
  static const char* const kNames[3][2] = {
      {"DES-ECB", "DES-CBC"}, {"DES-EDE-ECB", "DES-EDE-CBC"}, {"DES-EDE3-ECB", "DES-EDE3-CBC"}};
  static EVP_CIPHER* fetched[3][2] = {};
  EVP_CIPHER*& c = fetched[keyType][mode];
  if (c == nullptr) c = EVP_CIPHER_fetch(nullptr, kNames[keyType][mode], nullptr);
  if (c == nullptr) std::abort();
  return c;
}

}  // namespace

std::vector<std::uint8_t> OpensslCipher(int keyType, int mode, bool encrypt, bool padding,
                                        const std::uint8_t* key, const std::uint8_t* data, std::size_t n,
                                        const std::uint8_t* givenIv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const unsigned char zeros[8] = {};
  const unsigned char* iv = givenIv != nullptr ? givenIv : zeros;
  std::vector<std::uint8_t> out(n + 16);
  int len = 0;
  int tail = 0;
  if (EVP_CipherInit_ex2(ctx.get(), Cipher(keyType, mode), key, mode == 1 ? iv : nullptr, encrypt ? 1 : 0,
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &len, data, static_cast<int>(n)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
    return {};
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

std::vector<std::uint8_t> OpensslSha1(const std::uint8_t* data, std::size_t n) {
  std::vector<std::uint8_t> md(20);
  unsigned int len = 0;
  EVP_Digest(data, n, md.data(), &len, EVP_sha1(), nullptr);
  return md;
}

}  // namespace crypto_test
