#include "pcsc/exchange.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/secret.h"
#include "pcsc/trace.h"

namespace pcsc {
namespace {

using Buffer = std::array<std::uint8_t, kApduBufferBytes>;

// Commands carry PIN blocks and replies card data: the exchange's own
// copies are cleared, whole, when it returns. The wipe is one memset the
// optimiser must keep (a store of each byte through volatile cost more than
// the client library's own work on an exchange).
template <std::size_t N = kApduBufferBytes>
struct Scratch : std::array<std::uint8_t, N> {
  ~Scratch() { crypto::SecureWipe(this->data(), N); }
};

constexpr std::uint32_t kShortReplyRoom = 256;
constexpr std::uint32_t kGetResponseRoom = 258;
constexpr std::size_t kMaxCommandData = 255;

bool SendsT1(const ReaderSlot& s) { return s.sendProtocol != nullptr && s.sendProtocol == g_pcsc.functions.t1Pci; }
bool SendsT0(const ReaderSlot& s) { return s.sendProtocol != nullptr && s.sendProtocol == g_pcsc.functions.t0Pci; }

// The last two bytes of a reply; a reply without a whole status word has
// none and fails the exchange.
Status ReplyStatus(const std::uint8_t* reply, std::uint32_t length, std::uint16_t& sw) {
  if (length < 2) return status::kFailed;
  sw = static_cast<std::uint16_t>(status::StatusWord(reply[length - 2], reply[length - 1]));
  return sw == status::kSwSuccess ? status::kOk : sw;
}

// The slot's card, once the library is loaded.
const ReaderSlot* Target(std::int32_t slotNumber) {
  if (LoadPcsc() != status::kOk) return nullptr;
  if (!IsSlotNumber(slotNumber)) return nullptr;
  return &g_pcsc.readerSlots[static_cast<std::size_t>(slotNumber)];
}

// CLA INS P1 P2, then Lc and the data when there are data.
std::uint32_t Header(Buffer& cmd, const Apdu& apdu) {
  cmd = {apdu.cla, apdu.ins, apdu.p1, apdu.p2};
  std::uint32_t n = 4;
  if (!apdu.data.empty()) {
    cmd[n++] = static_cast<std::uint8_t>(apdu.data.size());
    std::memcpy(&cmd[n], apdu.data.data(), apdu.data.size());
    n += static_cast<std::uint32_t>(apdu.data.size());
  }
  return n;
}

// The GET RESPONSE after 61xx. Only a reply that ends in 90 00 (or 61xx:
// more waits) and brings the announced count counts; anything else is
// reported as its status word or -1, with no data and Le 0.
Status GetResponse(const ReaderSlot& slot, Apdu& apdu, std::uint8_t leByte, std::uint8_t announced, Caller where) {
  const bool withLe = apdu.leForm == LeForm::Short;
  const Buffer command{0x00, 0xC0, 0x00, 0x00, withLe ? std::max(leByte, announced) : announced};
  if (withLe) apdu.le = announced;
  Scratch<> reply{};
  std::uint32_t replyLength = kGetResponseRoom;
  Status r = ScTransmit(slot.card, slot.sendProtocol, command.data(), 5, reply.data(), replyLength, where);
  if (r == status::kOk) {
    replyLength = std::min(replyLength, kGetResponseRoom);
    std::uint16_t sw = 0;
    r = ReplyStatus(reply.data(), replyLength, sw);
    apdu.sw = sw;
    if ((sw >> 8) == status::kSw1MoreData) r = status::kOk;
    if (r == status::kOk && replyLength - 2 < announced) r = status::kFailed;
  }
  if (r != status::kOk) {
    if (withLe) apdu.le = 0;
    return r;
  }
  if (!apdu.response.empty()) {
    std::memcpy(apdu.response.data(), reply.data(), announced);
    apdu.responseLength = announced;
  }
  return status::kOk;
}

Status TransmitShort(const ReaderSlot& slot, Apdu& apdu, Caller where) {
  const bool withLeReference = apdu.leForm == LeForm::Short;
  const bool wantsResponse = !apdu.response.empty();
  auto leByte = static_cast<std::uint8_t>(withLeReference ? apdu.le : 0);
  int resends = 0;
  for (;;) {
    Scratch<> cmd{};
    std::uint32_t n = Header(cmd, apdu);
    const bool appendLe = withLeReference && ((SendsT1(slot) && resends == 0) || (SendsT0(slot) && apdu.data.empty()));
    if (appendLe) cmd[n++] = leByte;

    Scratch<> reply{};
    std::uint32_t replyLength = kShortReplyRoom;
    const Status r = ScTransmit(slot.card, slot.sendProtocol, cmd.data(), n, reply.data(), replyLength, where);
    if (r != status::kOk) return r;
    // Never more than the room offered, whatever the library reports.
    replyLength = std::min(replyLength, kShortReplyRoom);
    if (replyLength < 2) return status::kFailed;

    if (replyLength == 2) {
      const std::uint8_t sw1 = reply[0];
      const std::uint8_t sw2 = reply[1];
      apdu.sw = static_cast<std::uint16_t>(status::StatusWord(sw1, sw2));
      if (sw1 == status::kSw1WrongLength) {
        leByte = sw2;
        if (!wantsResponse || resends == kMaxWrongLengthResends) return apdu.sw;
        if (withLeReference) apdu.le = sw2;
        ++resends;
        continue;
      }
      if (sw1 == status::kSw1MoreData) return GetResponse(slot, apdu, leByte, sw2, where);
      std::uint16_t sw = 0;
      return ReplyStatus(reply.data(), replyLength, sw);
    }

    if (!withLeReference) return status::kFailed;
    const std::uint32_t dataLength = replyLength - 2;
    apdu.le = static_cast<std::uint8_t>(dataLength);
    if (wantsResponse) {
      std::memcpy(apdu.response.data(), reply.data(), dataLength);
      apdu.responseLength = dataLength;
    }
    return ReplyStatus(reply.data(), replyLength, apdu.sw);
  }
}

// The extended command; reply receives the whole answer and holds
// kExtendedReplyBytes. le: in the expected length, out the data bytes.
Status TransmitExtendedInto(const ReaderSlot& slot, const Apdu& apdu, std::uint32_t& le, std::uint8_t* reply,
                            std::uint16_t& sw, std::uint32_t& replyLength, Caller where) {
  Scratch<> cmd{};
  std::uint32_t n = Header(cmd, apdu);
  if (SendsT1(slot) || (SendsT0(slot) && apdu.data.empty())) {
    cmd[n++] = static_cast<std::uint8_t>(le >> 16);
    cmd[n++] = static_cast<std::uint8_t>(le >> 8);
    cmd[n++] = static_cast<std::uint8_t>(le);
  }
  replyLength = kExtendedReplyBytes;
  const Status r = ScTransmit(slot.card, slot.sendProtocol, cmd.data(), n, reply, replyLength, where);
  if (r != status::kOk) {
    replyLength = 0;
    return r;
  }
  replyLength = std::min(replyLength, kExtendedReplyBytes);
  le = replyLength >= 2 ? replyLength - 2 : 0;
  return ReplyStatus(reply, replyLength, sw);
}

bool Sendable(const Apdu& apdu) {
  if (apdu.data.size() > kMaxCommandData) return false;
  if (apdu.leForm == LeForm::Short && apdu.le > 0xFF) return false;
  const std::uint32_t room = apdu.leForm == LeForm::Extended ? kExtendedResponseBytes : kShortResponseBytes;
  return apdu.response.empty() || apdu.response.size() >= room;
}

// The card's answer and the exchange's own failures; PC/SC codes are
// traced by the binding.
Status TraceAnswer(Status r, Caller where) {
  if (r == status::kFailed) TraceFailure("APDU exchange", r, where);
  const Status sw1High = r >> 12;  // status words are 6xxx or 9xxx
  if (r > 0 && r <= 0xFFFF && (sw1High == 6 || sw1High == 9)) TraceFailure("card answer", r, where);
  return r;
}

Status Exchange(std::int32_t slotNumber, Apdu& apdu, Caller where) {
  apdu.responseLength = 0;
  apdu.sw = 0;
  const ReaderSlot* slot = Target(slotNumber);
  if (slot == nullptr || !Sendable(apdu)) return status::kFailed;
  if (apdu.leForm != LeForm::Extended) return TransmitShort(*slot, apdu, where);

  Scratch<kExtendedReplyBytes> reply{};
  std::uint32_t replyLength = 0;
  const Status r = TransmitExtendedInto(*slot, apdu, apdu.le, reply.data(), apdu.sw, replyLength, where);
  if (replyLength >= 2 && !apdu.response.empty()) {
    std::memcpy(apdu.response.data(), reply.data(), replyLength - 2);
    apdu.responseLength = replyLength - 2;
  }
  return r;
}

}  // namespace

Status Transmit(std::int32_t slotNumber, Apdu& apdu, Caller where) {
  return TraceAnswer(Exchange(slotNumber, apdu, where), where);
}

Status TransmitRaw(std::int32_t slotNumber, std::uint32_t commandLength, const std::uint8_t* command,
                   std::uint32_t& dataLength, std::uint8_t* out, std::uint32_t outCapacity, Caller where) {
  const ReaderSlot* slot = Target(slotNumber);
  if (slot == nullptr) return TraceAnswer(status::kFailed, where);
  std::uint32_t replyLength = outCapacity;
  const Status r = ScTransmit(slot->card, slot->sendProtocol, command, commandLength, out, replyLength, where);
  if (r != status::kOk) return r;
  replyLength = std::min(replyLength, outCapacity);
  if (replyLength > 2) dataLength = replyLength - 2;
  std::uint16_t sw = 0;
  return TraceAnswer(ReplyStatus(out, replyLength, sw), where);
}

}  // namespace pcsc
