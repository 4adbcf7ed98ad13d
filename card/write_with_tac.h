// The card's write-record command that answers SNUM and TAC, for the login,
// the transaction authorisation and the page's direct command.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "card/commands.h"
#include "card/route.h"

namespace card {

using OptionalBytes = std::optional<std::span<const std::uint8_t>>;

// The parameters' text: exactly 4 hexadecimal characters, its length
// checked first.
constexpr std::size_t kParameterChars = 4;

// Clears the outputs, then: parameters or data missing kArgumentMissing;
// parameters not 4 characters kBadLength; not hex kBadHex; more data than a
// one-byte Lc carries kValueOutOfRange. Sends 00 E2 P1 P2 Lc data with an
// expected length of 0; a failure is routed and returned. On success the
// answer's data as hex in outputs.hex and its byte count in outputs.length
// (an answer without data leaves both empty).
Status WriteRecordWithTac(std::int32_t slot, OptionalText parameters, OptionalBytes data,
                          const ResponseOutputs& outputs);

}  // namespace card
