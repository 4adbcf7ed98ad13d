// Where a failed card command's status goes: card status words to the
// card-status register, every other code to the other one. And the four
// outputs of the commands that answer data.
#pragma once
#include <cstdint>
#include <string>

#include "crypto/secret.h"
#include "status/status.h"

namespace card {

using status::Status;

// 2 to 0x5FFF (the plug-in's own codes) are stored nowhere; 0x6001 to
// 0x6FFFE (the card's status words) in cardStatus; everything else (0, 1,
// 0x6000, larger values, PC/SC errors, -1) in otherStatus. Answers s.
Status RouteCardStatus(Status s, std::int32_t& cardStatus, std::int32_t& otherStatus);

// References to the caller's status registers and response fields.
struct StatusRegisters {
  std::int32_t& cardStatus;
  std::int32_t& otherStatus;

  void Clear() const { cardStatus = otherStatus = 0; }
  Status Route(Status s) const { return RouteCardStatus(s, cardStatus, otherStatus); }
};

struct ResponseOutputs {
  StatusRegisters registers;
  std::int32_t& length;
  std::string& hex;  // upper-case hex of the answer data

  // The previous answer is wiped, not only emptied: it may hold a TAC.
  void Clear() const {
    registers.Clear();
    length = 0;
    crypto::WipeString(hex);
  }
};

// Upper-case hex of n bytes, in a text that wipes itself: a card's answer
// may carry a TAC.
crypto::WipedString HexText(const std::uint8_t* bytes, std::size_t n);

}  // namespace card
