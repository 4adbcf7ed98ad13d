#include "pcsc/exchange.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pcsc {
namespace {

using Buffer = std::array<std::uint8_t, kApduBufferBytes>;

bool SendsT1(const ReaderSlot& s) { return s.sendProtocol != nullptr && s.sendProtocol == g_pcscFuncs.t1Pci; }
bool SendsT0(const ReaderSlot& s) { return s.sendProtocol != nullptr && s.sendProtocol == g_pcscFuncs.t0Pci; }

// A reply without a whole status word has no status: it is treated as a
// failure of the exchange.
Status ReplyStatus(const std::uint8_t* reply, std::uint32_t length) {
  if (length < 2) return status::kFailed;
  const Status sw = status::StatusWord(reply[length - 2], reply[length - 1]);
  return sw == status::kSwSuccess ? status::kOk : sw;
}

std::uint32_t Header(Buffer& cmd, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                     std::uint8_t lc, const std::uint8_t* data) {
  cmd = {cla, ins, p1, p2};
  std::uint32_t n = 4;
  if (lc != 0) {
    cmd[n++] = lc;
    std::memcpy(&cmd[n], data, lc);
    n += lc;
  }
  return n;
}

}  // namespace

Status TransmitApdu(std::int32_t slotNumber, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                    std::uint8_t lc, std::uint8_t* le, const std::uint8_t* data, std::uint8_t* out) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (!IsSlotNumber(slotNumber)) return status::kFailed;
  const ReaderSlot& slot = g_readerSlots[static_cast<std::size_t>(slotNumber)];

  std::uint8_t leByte = le != nullptr ? *le : 0;
  int resends = 0;
  for (;;) {
    Buffer cmd{};
    std::uint32_t n = Header(cmd, cla, ins, p1, p2, lc, data);
    const bool withLe = le != nullptr && ((SendsT1(slot) && resends == 0) || (SendsT0(slot) && lc == 0));
    if (withLe) cmd[n++] = leByte;

    Buffer reply{};
    constexpr std::uint32_t kRoom = 256;
    std::uint32_t replyLength = kRoom;
    const Status r = ScTransmit(slot.card, slot.sendProtocol, cmd.data(), n, reply.data(), replyLength);
    if (r != status::kOk) return r;
    // Never more than the room offered, whatever the library reports: the
    // caller's buffer holds 256 bytes.
    replyLength = std::min(replyLength, kRoom);
    if (replyLength < 2) return status::kFailed;

    if (replyLength == 2) {
      const std::uint8_t sw1 = reply[0];
      const std::uint8_t sw2 = reply[1];
      if (sw1 == status::kSw1WrongLength) {
        leByte = sw2;
        if (out == nullptr || resends == kMaxWrongLengthResends) return status::StatusWord(sw1, sw2);
        if (le != nullptr) *le = sw2;
        ++resends;
        continue;
      }
      if (sw1 == status::kSw1MoreData) {
        const Buffer getResponse{0x00, 0xC0, 0x00, 0x00,
                                 le != nullptr ? std::max(leByte, sw2) : sw2};
        if (le != nullptr) *le = sw2;
        reply.fill(0);
        replyLength = 258;
        const Status g = ScTransmit(slot.card, slot.sendProtocol, getResponse.data(), 5, reply.data(), replyLength);
        if (g != status::kOk) {
          if (le != nullptr) *le = 0;
          return g;
        }
        if (out != nullptr) std::memcpy(out, reply.data(), sw2);
        return status::kOk;
      }
      return ReplyStatus(reply.data(), replyLength);
    }

    if (le == nullptr) return status::kFailed;
    const std::uint32_t dataLength = replyLength - 2;
    *le = static_cast<std::uint8_t>(dataLength);
    if (out != nullptr) std::memcpy(out, reply.data(), dataLength);
    return ReplyStatus(reply.data(), replyLength);
  }
}

Status TransmitExtended(std::int32_t slotNumber, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                        std::uint8_t p2, std::uint8_t lc, std::uint32_t& le, const std::uint8_t* data,
                        std::uint8_t* out) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (!IsSlotNumber(slotNumber)) return status::kFailed;
  const ReaderSlot& slot = g_readerSlots[static_cast<std::size_t>(slotNumber)];

  Buffer cmd{};
  std::uint32_t n = Header(cmd, cla, ins, p1, p2, lc, data);
  if (SendsT1(slot) || (SendsT0(slot) && lc == 0)) {
    cmd[n++] = static_cast<std::uint8_t>(le >> 16);
    cmd[n++] = static_cast<std::uint8_t>(le >> 8);
    cmd[n++] = static_cast<std::uint8_t>(le);
  }
  std::uint32_t replyLength = kExtendedReplyBytes;
  const Status r = ScTransmit(slot.card, slot.sendProtocol, cmd.data(), n, out, replyLength);
  if (r != status::kOk) return r;
  replyLength = std::min(replyLength, kExtendedReplyBytes);
  le = replyLength >= 2 ? replyLength - 2 : 0;
  return ReplyStatus(out, replyLength);
}

Status TransmitRaw(std::int32_t slotNumber, std::uint32_t commandLength, const std::uint8_t* command,
                   std::uint32_t& dataLength, std::uint8_t* out, std::uint32_t outCapacity) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (!IsSlotNumber(slotNumber)) return status::kFailed;
  const ReaderSlot& slot = g_readerSlots[static_cast<std::size_t>(slotNumber)];
  std::uint32_t replyLength = outCapacity;
  const Status r = ScTransmit(slot.card, slot.sendProtocol, command, commandLength, out, replyLength);
  if (r != status::kOk) return r;
  replyLength = std::min(replyLength, outCapacity);
  if (replyLength > 2) dataLength = replyLength - 2;
  return ReplyStatus(out, replyLength);
}

}  // namespace pcsc
