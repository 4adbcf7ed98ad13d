// The session-key services on arbitrary page text: digest, wrapped key and
// data split from the input at the first two newlines, the byte count from
// its first byte. Nothing reads or writes outside its buffers, and no key is
// accepted whose digest does not match.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/builtin_key.h"
#include "crypto/session.h"
#include "crypto/sha1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t a = input.find('\n');
  const std::size_t b = a == std::string::npos ? std::string::npos : input.find('\n', a + 1);
  const std::string digest = input.substr(0, a);
  const std::string wrapped = a == std::string::npos ? std::string() : input.substr(a + 1, b - a - 1);
  const std::string text = b == std::string::npos ? std::string() : input.substr(b + 1);

  crypto::SessionKey key;
  const status::Status st = crypto::UnwrapSessionKey(digest, wrapped, key);
  if (st != status::kOk && st != status::kBadLength && st != status::kSessionKeyUnwrap &&
      st != status::kDigestMismatch)
    std::abort();

  const std::int32_t n = data[0] % 2 == 0 ? static_cast<std::int32_t>(text.size() / 2) : data[0];
  std::string result;
  crypto::SessionDecryptHex(digest, wrapped, n, text, result);
  crypto::SessionEncryptHex(digest, wrapped, n, text, result);
  crypto::KekPlaintext plain;
  std::int32_t length = 0;
  if (crypto::DecryptWithKeyEncryptionKey(input, plain, &length) == status::kOk &&
      (length < 0 || static_cast<std::size_t>(length) > crypto::kKekTextBytes))
    std::abort();
  return 0;
}
