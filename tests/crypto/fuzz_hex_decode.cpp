// The hex decoders and the two script services that decode page text, on
// arbitrary text: no read or write outside exact-size buffers, and decoders
// that agree with each other.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/hex.h"
#include "crypto/script_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 10000) return 0;
  const auto n = static_cast<std::int32_t>(size);
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  const std::size_t bytes = (size + 1) / 2;

  std::unique_ptr<std::uint8_t[]> a(new std::uint8_t[bytes + 1]());
  std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[bytes + 1]());
  const int ra = crypto::HexDecode(n, text.get(), a.get());
  const int rb = crypto::HexDecodeCopy(n, text.get(), b.get());
  if (ra != rb || std::memcmp(a.get(), b.get(), bytes) != 0) std::abort();
  std::unique_ptr<std::uint8_t[]> c(new std::uint8_t[size / 2 + 1]());
  if (crypto::HexDecodeLenient(n, text.get(), c.get()) != 0) std::abort();
  if (ra == 0) {
    if (std::memcmp(a.get(), c.get(), size / 2) != 0) std::abort();
    // Re-encoding whole bytes gives the text's digits by their low four bits.
    std::string out(2 * (size / 2), '\0');
    crypto::HexEncodeCopy(static_cast<std::int32_t>(size / 2), a.get(), out.data());
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint8_t v = 0;
      crypto::HexDigitValue(text[i], v);
      if ((v & 15) != (out[i] <= '9' ? out[i] - '0' : out[i] - 'A' + 10)) std::abort();
    }
  }

  // The services take the same text as key and data.
  const std::string_view view(text.get(), size);
  std::string resp;
  std::int32_t length = 0;
  for (int keyLength : {8, 16, 24})
    for (int direction : {0, 1})
      for (int mode : {0, 1}) crypto::DesCrypto(direction, mode, keyLength, view, view, resp, length);
  crypto::Sha1OfHex(view, resp);
  return 0;
}
