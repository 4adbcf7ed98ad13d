// The built-in key and what it opens: the key-encryption key (first sealed
// block), material the page passes under that key (the extra PIN-pad reader
// list), and the admitted page origins (second sealed block).
#pragma once
#include <cstdint>
#include <string_view>

#include "crypto/des.h"
#include "crypto/secret.h"
#include "status/status.h"

namespace crypto {

// Assembles the built-in key from the deployment's constants into key.
void BuildBuiltinKey(DesKey& key);

// The key-encryption key: its first 16 bytes are a two-key TDEA key.
using KeyEncryptionKeyBuffer = Secret<32>;
// Opens the first sealed block into kek. The result of the opening: a
// failure leaves kek wiped, so that nothing unwraps under it.
status::Status OpenKeyEncryptionKey(KeyEncryptionKeyBuffer& kek);

// Plaintext of DecryptWithKeyEncryptionKey: up to 1024 bytes and the zero
// byte after them.
constexpr std::size_t kKekTextBytes = 1024;
using KekPlaintext = Secret<kKekTextBytes + kDesBlock>;

// Decrypts hex text (at most 2048 characters; a bad digit is not reported,
// the text decodes as far as it goes over zeros) under the key-encryption
// key into out, with a zero byte after the plaintext; *length (if given)
// receives the plaintext length. The result of DesDecrypt; kBadLength for
// longer text; the opening's result if the key does not open.
status::Status DecryptWithKeyEncryptionKey(std::string_view hexText, KekPlaintext& out,
                                           std::int32_t* length = nullptr);

// The admitted origins list of the second sealed block, NUL-terminated.
using AdmittedOriginsText = Secret<1032>;
status::Status OpenAdmittedOrigins(AdmittedOriginsText& out);

}  // namespace crypto
