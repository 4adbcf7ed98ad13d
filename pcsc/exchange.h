// The APDU exchange: one command to the card of a reader slot, one status
// back (0 for 90 00, the status word otherwise, or the PC/SC error).
#pragma once
#include <cstdint>

#include "pcsc/registry.h"

namespace pcsc {

constexpr std::uint32_t kApduBufferBytes = 300;
constexpr std::uint32_t kExtendedReplyBytes = 512;
constexpr int kMaxWrongLengthResends = 1;  // a second 6Cxx answer is returned as it is

// le: optional, in = expected length, out = data length received. out:
// optional, room for 256 bytes of response data (at most 254 arrive with a
// status word; GET RESPONSE copies SW2 bytes, at most 255).
Status TransmitApdu(std::int32_t slot, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                    std::uint8_t lc, std::uint8_t* le, const std::uint8_t* data, std::uint8_t* out);

// Extended Le (three bytes). out receives the whole reply and holds at
// least kExtendedReplyBytes.
Status TransmitExtended(std::int32_t slot, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                        std::uint8_t lc, std::uint32_t& le, const std::uint8_t* data, std::uint8_t* out);

// A command built by the caller; the reply may fill outCapacity bytes.
Status TransmitRaw(std::int32_t slot, std::uint32_t commandLength, const std::uint8_t* command,
                   std::uint32_t& dataLength, std::uint8_t* out, std::uint32_t outCapacity);

}  // namespace pcsc
