#include "card/route.h"

#include "crypto/hex.h"

namespace card {

Status RouteCardStatus(Status s, std::int32_t& cardStatus, std::int32_t& otherStatus) {
  constexpr Status kOwnFirst = 2;
  constexpr Status kOwnLast = 0x5FFF;
  constexpr Status kCardFirst = 0x6001;
  constexpr Status kCardLast = 0x6FFFE;
  if (s >= kOwnFirst && s <= kOwnLast) return s;
  if (s >= kCardFirst && s <= kCardLast) {
    cardStatus = s;
  } else {
    otherStatus = s;
  }
  return s;
}

crypto::WipedString HexText(const std::uint8_t* bytes, std::size_t n) {
  crypto::WipedString text;
  text.resize(2 * n);
  crypto::HexEncode(static_cast<std::int32_t>(n), bytes, text.data());
  return text;
}

}  // namespace card
