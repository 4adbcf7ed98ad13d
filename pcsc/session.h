// The card session: connecting to the card in a named reader with the fixed
// recovery steps (card pulled out and put back, card not answering, card held
// by another program), disconnecting, and the two presence polls of the
// confirmation dialog. Results land in the reader registry.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "pcsc/registry.h"

namespace pcsc {

constexpr std::uint32_t kAtrBytes = 256;       // what the status call accepts
constexpr std::uint32_t kAtrTextBytes = 40;    // what the ATR text keeps (80 characters)
using AtrBuffer = std::array<std::uint8_t, kAtrBytes>;

// Share-mode selector: 0 direct, 1 exclusive, any other shared.
Status ConnectCardSlot(const char* name, std::int32_t& slot, std::uint32_t& atrLength, AtrBuffer& atr,
                       int shareSelector);
// Disposition selector: 0 eject, 1 leave, 2 reset, any other unpower. A
// name that no searched slot holds changes nothing and answers
// SCARD_E_UNKNOWN_READER.
Status DisconnectReaderSlot(const char* name, int dispositionSelector);
Status PollConnect(std::uint32_t& atrLength, AtrBuffer& atr, std::int32_t slot, int shareSelector);
Status PollStatus(std::uint32_t& atrLength, AtrBuffer& atr, std::int32_t slot);

// Script-level operations. A null name is a missing one.
Status ConnectCard(const char* name, std::int32_t& slot, std::int32_t& count, std::int32_t& textLength,
                   std::string& atrText);
Status ReConnectCard(const char* name, std::int32_t& slot, std::int32_t& count, std::int32_t mode,
                     std::int32_t& textLength, std::string& atrText);
Status CheckCardInsert(const char* name);
// 0, 4099 or 4098 for the name, or SCARD_E_UNKNOWN_READER for a name no
// slot holds (nothing is disconnected then).
Status Disconnect(const char* name, std::int32_t& count);

}  // namespace pcsc
