// OpenSSL's libcrypto as an independent implementation to compare against.
// Used by the tests and the benchmark only; never linked into the module.
#pragma once
#include <cstdint>
#include <vector>

namespace crypto_test {

// Raw DES / TDEA through EVP: key type 0, 1, 2; mode 0 ECB, 1 CBC with the
// given 8-byte IV (null: zeros); padding on or off (PKCS #5 when on). Empty
// result on an EVP failure.
std::vector<std::uint8_t> OpensslCipher(int keyType, int mode, bool encrypt, bool padding,
                                        const std::uint8_t* key, const std::uint8_t* data, std::size_t n,
                                        const std::uint8_t* iv = nullptr);

std::vector<std::uint8_t> OpensslSha1(const std::uint8_t* data, std::size_t n);

}  // namespace crypto_test
