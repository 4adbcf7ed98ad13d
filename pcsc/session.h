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

// The share-mode selectors of ConnectCardSlot and PollConnect (any other
// value is shared), and the disposition selectors of DisconnectReaderSlot
// (any other value unpowers the card).
namespace share {
constexpr int kDirect = 0;
constexpr int kExclusive = 1;
constexpr int kShared = 2;
}  // namespace share
namespace disposition {
constexpr int kEject = 0;
constexpr int kLeave = 1;
constexpr int kReset = 2;
}  // namespace disposition

// Connects the card in the named reader, with the recovery steps; slot:
// 0-based, of slots 0 to 7.
// @retval 0           connected, the answer-to-reset read
// @retval -1          library not loadable
// @retval PC/SC code  of the last connection or status call (e.g. SCARD_E_NO_SMARTCARD,
//                     SCARD_E_SHARING_VIOLATION with the slot written)
Status ConnectCardSlot(const char* name, std::int32_t& slot, std::uint32_t& atrLength, AtrBuffer& atr,
                       int shareSelector);
// A name that no searched slot holds changes nothing.
// @retval 0 @retval SCARD_E_UNKNOWN_READER (no slot holds the name)
Status DisconnectReaderSlot(const char* name, int dispositionSelector);
// The dialog's presence polls on a slot (0 to 15).
// @retval 0 @retval -1 (library, slot) @retval kNoContext @retval PC/SC code
Status PollConnect(std::uint32_t& atrLength, AtrBuffer& atr, std::int32_t slot, int shareSelector);
// @retval 0 (also with no handle to ask) @retval -1 @retval kNoContext @retval PC/SC code of SCardStatus
Status PollStatus(std::uint32_t& atrLength, AtrBuffer& atr, std::int32_t slot);

// Script-level operations. A null name is a missing one.
// @retval 0 @retval kArgumentMissing @retval kBadLength (name not 6 to 64 characters)
// @retval ConnectCardSlot's failure
Status ConnectCard(const char* name, std::int32_t& slot, std::int32_t& count, std::int32_t& textLength,
                   std::string& atrText);
// @retval as ConnectCard
Status ReConnectCard(const char* name, std::int32_t& slot, std::int32_t& count, std::int32_t mode,
                     std::int32_t& textLength, std::string& atrText);
// @retval as ConnectCard
Status CheckCardInsert(const char* name);
// @retval 0 @retval kArgumentMissing @retval kBadLength
// @retval SCARD_E_UNKNOWN_READER  no slot holds the name; nothing is disconnected
Status Disconnect(const char* name, std::int32_t& count);

}  // namespace pcsc
