// A reader list sealed for the page as the bank's tool seals it: the text
// under the key-encryption key of the deployment the module was built with,
// as hex.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "card/pin.h"
#include "crypto/builtin_key.h"
#include "crypto/des.h"
#include "crypto/hex.h"

namespace card_test {

inline std::string SealReaderList(std::string_view text) {
  crypto::KeyEncryptionKeyBuffer kek;
  if (crypto::OpenKeyEncryptionKey(kek) != 0) return {};
  crypto::DesKey key;
  std::memcpy(key.data(), kek.data(), 16);
  std::vector<std::uint8_t> in(text.begin(), text.end());
  in.push_back(0);  // the plaintext buffer of an empty text
  std::vector<std::uint8_t> out(text.size() + 8);
  auto n = static_cast<std::int32_t>(text.size());
  const std::uint8_t iv[8] = {};
  if (crypto::DesEncrypt(&key, &n, in.data(), out.data(), crypto::kTwoKeyTdes, crypto::kCbc, iv) != 0) return {};
  std::string hex(2 * static_cast<std::size_t>(n), '\0');
  crypto::HexEncode(n, out.data(), hex.data());
  return hex;
}

// The sealed list of `text` made `length` characters long (at least 3 more
// than the sealed text) that still opens and names `reader`: filler, and a
// last block chosen so that its padding count reads as valid. Empty when no
// such block is found.
inline std::string SealedListOfLength(std::string_view text, std::size_t length, std::string_view reader) {
  std::string list = SealReaderList(text);
  if (list.empty() || length < list.size() + 3) return {};
  list.resize(length - 3, '0');
  for (unsigned k = 0; k < 4096; ++k) {
    char tail[4];
    std::snprintf(tail, sizeof tail, "%03X", k);
    if (card::IsListedReader(reader, list + tail)) return list + tail;
  }
  return {};
}

}  // namespace card_test
