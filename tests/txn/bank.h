// The bank's side of the session-key protocol, for tests: a session key
// wrapped under the module's key-encryption key with its digest, and data
// encrypted and decrypted under the session key (two-key TDEA, CBC, zero IV).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card/route.h"
#include "crypto/builtin_key.h"
#include "crypto/des.h"
#include "crypto/hex.h"
#include "crypto/sha1.h"

namespace txn_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  crypto::HexDecodeLenient(static_cast<std::int32_t>(hex.size()), hex.data(), out.data());
  return out;
}
inline std::string ToHex(const Bytes& b) { return card::HexText(b.data(), b.size()); }

struct Bank {
  std::uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  std::string wrapped;
  std::string digest;

  Bank() {
    crypto::KeyEncryptionKeyBuffer kek;
    crypto::OpenKeyEncryptionKey(kek);
    wrapped = Crypt(kek.data(), Bytes(key, key + 16), true);
    std::uint8_t d[crypto::kSha1DigestBytes];
    crypto::Sha1Digest(16, key, d);
    digest = ToHex(Bytes(d, d + sizeof d));
  }

  std::string Encrypt(const Bytes& plain) const { return Crypt(key, plain, true); }
  std::string Encrypt(const std::string& plain) const { return Encrypt(Bytes(plain.begin(), plain.end())); }
  Bytes Decrypt(const std::string& hex) const { return FromHex(Crypt(key, FromHex(hex), false)); }

 private:
  static std::string Crypt(const std::uint8_t* key16, const Bytes& in, bool encrypt) {
    static const std::uint8_t iv[8] = {};
    crypto::DesKey k;
    std::memcpy(k.data(), key16, 16);
    Bytes out(in.size() + 16);
    auto n = static_cast<std::int32_t>(in.size());
    if (encrypt) crypto::DesEncrypt(&k, &n, in.data(), out.data(), crypto::kTwoKeyTdes, crypto::kCbc, iv);
    else crypto::DesDecrypt(&k, &n, out.data(), in.data(), crypto::kTwoKeyTdes, crypto::kCbc, iv);
    out.resize(static_cast<std::size_t>(n));
    return ToHex(out);
  }
};

}  // namespace txn_test
