#include "pcsc/session.h"

#include <algorithm>
#include <cstring>

namespace pcsc {
namespace {

// The waits of the recovery steps: the service needs a moment after a card
// went away or a context was released before the next call finds it settled.
constexpr std::uint32_t kWaitAfterRemovedCard = 20;       // then a new context
constexpr std::uint32_t kWaitAfterUnresponsiveCard = 10;  // then a new context
constexpr std::uint32_t kWaitBetweenContexts = 20;        // released, then established
constexpr std::uint32_t kWaitBeforeResetReconnect = 20;   // the slot's handle reconnected with a reset
constexpr std::uint32_t kWaitBeforeSharedConnect = 10;    // the handles failed: new context, shared connection
constexpr std::uint32_t kPollWaitBeforeOwnReconnect = 150;   // the poll reconnects the module's handle
constexpr std::uint32_t kPollWaitBeforeSlotReconnect = 100;  // the poll reconnects the slot's handle
constexpr std::uint32_t kWaitAfterDisconnect = 200;          // the service lets go of the reader

std::uint32_t ShareMode(int selector) {
  if (selector == share::kDirect) return kShareDirect;
  if (selector == share::kExclusive) return kShareExclusive;
  return kShareShared;
}

std::uint32_t Disposition(int selector) {
  switch (selector) {
    case disposition::kEject: return kEjectCard;
    case disposition::kLeave: return kLeaveCard;
    case disposition::kReset: return kResetCard;
    default: return kUnpowerCard;
  }
}

bool IsRecoverable(Status r) {
  return r == status::kScardSharingViolation || r == status::kScardRemovedCard ||
         r == status::kScardUnresponsiveCard;
}

bool IsPresent(Status r) { return r == status::kOk || IsRecoverable(r); }

// The status call: the service writes the reader's name into the slot.
Status StatusCall(ReaderSlot& slot, Handle card, std::uint32_t& atrLength, AtrBuffer& atr) {
  std::uint32_t nameLength = kNameBytes;
  std::uint32_t length = kAtrBytes;
  const Status r = ScStatus(card, slot.name.data(), nameLength, atr.data(), length);
  slot.name[kNameBytes - 1] = '\0';
  if (r == status::kOk) atrLength = std::min(length, kAtrBytes);
  return r;
}

// A new context after the card went away or stopped answering; its result
// decides only the ready flag, and only where asked.
void RenewContext(std::uint32_t firstWait, bool markReady) {
  plat::SleepMs(firstWait);
  ScReleaseContext(g_pcsc.context);
  plat::SleepMs(kWaitBetweenContexts);
  const Status r = ScEstablishContext(g_pcsc.context);
  if (markReady && r == status::kOk) g_pcsc.contextReady = 1;
}

bool ValidName(const char* name, Status& r) {
  if (name == nullptr) {
    r = status::kArgumentMissing;
    return false;
  }
  const std::size_t n = std::strlen(name);
  if (!ReaderNameLengthOk(n)) {
    r = status::kBadLength;
    return false;
  }
  return true;
}

Status ConnectAndDescribe(const char* name, std::int32_t& slot, std::int32_t& textLength, std::string& atrText) {
  slot = 0;
  Status r = status::kOk;
  if (!ValidName(name, r)) return r;
  std::uint32_t atrLength = 0;
  AtrBuffer atr{};
  r = ConnectCardSlot(name, slot, atrLength, atr, share::kExclusive);
  if (r == status::kOk) {
    // Answers-to-reset have at most 33 bytes; a longer one is cut to the
    // room the text has.
    const std::uint32_t kept = std::min(atrLength, kAtrTextBytes);
    static constexpr char kHex[] = "0123456789ABCDEF";
    atrText.clear();
    for (std::uint32_t i = 0; i < kept; ++i) {
      atrText += kHex[atr[i] >> 4];
      atrText += kHex[atr[i] & 0x0F];
    }
    textLength = static_cast<std::int32_t>(2 * kept);
  }
  return r;
}

// The connection's steps.

// A context that is ready, with the readers listed into the registry.
Status EnsureContext() {
  if (g_pcsc.contextReady == 1 && g_pcsc.context != 0) return status::kOk;
  g_pcsc.currentCard = 0;
  ClearSlotSessions();
  const Status r = EstablishContext();
  if (r != status::kOk) return r;
  ListIntoRegistry();
  g_pcsc.contextReady = 1;
  return status::kOk;
}

// The slot that holds the name, the readers listed again when none does;
// slot 0 when still none.
int SlotForName(const char* name) {
  std::optional<int> found = LookUpSlot(name);
  if (!found) {
    ListIntoRegistry();
    found = LookUpSlot(name);
  }
  return found.value_or(0);
}

// h becomes the slot's card and the module's current one.
void Adopt(ReaderSlot& slot, Handle h) {
  RecordProtocol(slot);
  g_pcsc.currentCard = h;
  slot.card = h;
}

// The steps below trace their PC/SC calls under the operation's name.

// The connection in the share mode asked for; after a removed or
// unresponsive card once more on a new context. fresh: connected at the
// first try; connected: the slot's card is a handle of this call.
Status ConnectOrRetry(const char* name, std::uint32_t share, ReaderSlot& slot, Handle& h, bool& fresh,
                      bool& connected, Caller where) {
  Status r = ScConnect(g_pcsc.context, name, share, kProtocolsT0T1, h, g_pcsc.activeProtocol, where);
  if (r == status::kOk) {
    Adopt(slot, h);
    fresh = connected = true;
    return r;
  }
  if (r != status::kScardRemovedCard && r != status::kScardUnresponsiveCard) return r;
  const bool removed = r == status::kScardRemovedCard;
  RenewContext(removed ? kWaitAfterRemovedCard : kWaitAfterUnresponsiveCard, !removed);
  r = ScConnect(g_pcsc.context, name, share, kProtocolsT0T1, h, g_pcsc.activeProtocol, where);
  if (r == status::kOk) {
    Adopt(slot, h);
    connected = true;
  } else {
    slot.card = 0;
  }
  return r;
}

// Not connected: what the failure r allows. settled: the answer is final
// (0 with the answer-to-reset read through a handle the module had, or the
// shared connection's failure); otherwise the status call follows.
Status Recover(const char* name, ReaderSlot& slot, Handle& h, Status r, std::uint32_t& atrLength, AtrBuffer& atr,
               bool& settled, Caller where) {
  if (!IsRecoverable(r)) {
    // One reconnection with a reset of the slot's handle.
    if (slot.card == 0) return r;
    plat::SleepMs(kWaitBeforeResetReconnect);
    return ScReconnect(slot.card, kShareExclusive, kProtocolsT0T1, kResetCard, g_pcsc.activeProtocol, where);
  }
  if (slot.card == 0) {
    r = ScConnect(g_pcsc.context, slot.name.data(), kShareShared, kProtocolsT0T1, h, g_pcsc.activeProtocol, where);
    if (r == status::kOk) slot.card = h;
    return r;
  }
  // The card is ours already through an earlier handle, or another program
  // holds it: try the handles we have, then a shared connection.
  settled = true;
  RecordProtocol(slot);
  ScBeginTransaction(slot.card, where);
  if (StatusCall(slot, slot.card, atrLength, atr) == status::kOk) {
    g_pcsc.currentCard = slot.card;
    return status::kOk;
  }
  if (g_pcsc.currentCard != 0) {
    ScBeginTransaction(g_pcsc.currentCard, where);
    if (StatusCall(slot, g_pcsc.currentCard, atrLength, atr) == status::kOk) {
      g_pcsc.currentCard = slot.card;
      return status::kOk;
    }
  }
  RenewContext(kWaitBeforeSharedConnect, true);
  r = ScConnect(g_pcsc.context, name, kShareShared, kProtocolsT0T1, h, g_pcsc.activeProtocol, where);
  if (r != status::kOk) {
    slot.card = 0;
    return r;
  }
  Adopt(slot, h);
  settled = false;
  return r;
}

}  // namespace

Status ConnectCardSlot(const char* name, std::int32_t& outSlot, std::uint32_t& atrLength, AtrBuffer& atr,
                       int shareSelector) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (const Status r = EnsureContext(); r != status::kOk) return r;
  const std::uint32_t share = ShareMode(shareSelector);
  Handle h = g_pcsc.currentCard;
  const int s = SlotForName(name);
  ReaderSlot& slot = g_pcsc.readerSlots[static_cast<std::size_t>(s)];

  bool fresh = false;
  bool connected = false;
  Status r = ConnectOrRetry(name, share, slot, h, fresh, connected, LUMO_CALLER);
  if (!connected) {
    bool settled = false;
    r = Recover(name, slot, h, r, atrLength, atr, settled, LUMO_CALLER);
    if (settled) {
      if (r == status::kOk) outSlot = s;
      return r;
    }
  }

  RecordProtocol(slot);
  if (slot.card == 0) {
    if (r == status::kScardSharingViolation) outSlot = s;
    return r;
  }
  if (!fresh) ScBeginTransaction(slot.card);
  const Status st = StatusCall(slot, slot.card, atrLength, atr);
  if (st != status::kOk) return st;
  g_pcsc.currentCard = slot.card;
  outSlot = s;
  return status::kOk;
}

Status DisconnectReaderSlot(const char* name, int dispositionSelector) {
  // Only a reader the registry holds is disconnected: taking slot 0 for any
  // other name would reset the card of whichever reader sits there, or
  // release the whole context.
  const std::optional<int> found = LookUpSlot(name);
  if (!found) return status::kScardUnknownReader;
  if (LoadPcsc() != status::kOk) return status::kFailed;
  const std::uint32_t disposition = Disposition(dispositionSelector);
  ReaderSlot& slot = g_pcsc.readerSlots[static_cast<std::size_t>(*found)];
  if (slot.card != 0) {
    ScDisconnect(slot.card, disposition);
    slot.card = 0;
  } else {
    ReleasePcsc();
  }
  plat::SleepMs(kWaitAfterDisconnect);
  slot.registered = 0;
  slot.card = 0;
  g_pcsc.currentCard = 0;
  return status::kOk;
}

Status PollConnect(std::uint32_t& atrLength, AtrBuffer& atr, std::int32_t s, int shareSelector) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (g_pcsc.contextReady != 1) return status::kNoContext;
  if (!IsSlotNumber(s)) return status::kFailed;
  ReaderSlot& slot = g_pcsc.readerSlots[static_cast<std::size_t>(s)];

  const Handle m = g_pcsc.currentCard;
  Status r = ScConnect(g_pcsc.context, slot.name.data(), ShareMode(shareSelector), kProtocolsT0T1, g_pcsc.currentCard,
                       g_pcsc.activeProtocol);
  if (!IsPresent(r)) {
    if (m != 0) {
      plat::SleepMs(kPollWaitBeforeOwnReconnect);
      r = ScReconnect(m, kShareExclusive, kProtocolsT0T1, kResetCard, g_pcsc.activeProtocol);
      if (r == status::kOk) g_pcsc.currentCard = m;
    } else if (slot.card != 0) {
      plat::SleepMs(kPollWaitBeforeSlotReconnect);
      r = ScReconnect(slot.card, kShareExclusive, kProtocolsT0T1, kResetCard, g_pcsc.activeProtocol);
    }
  }
  if (IsPresent(r)) {
    if (g_pcsc.currentCard != 0) {
      slot.card = g_pcsc.currentCard;
    } else if (m != 0) {
      slot.card = m;
    } else if (r == status::kScardSharingViolation) {
      r = ScConnect(g_pcsc.context, slot.name.data(), kShareShared, kProtocolsT0T1, g_pcsc.currentCard,
                    g_pcsc.activeProtocol);
      if (r == status::kOk) slot.card = g_pcsc.currentCard;
      ScBeginTransaction(g_pcsc.currentCard);
    }
  }
  if (r != status::kOk && r != status::kScardSharingViolation) return r;

  RecordProtocol(slot);
  const Handle card = g_pcsc.currentCard != 0 ? g_pcsc.currentCard : slot.card != 0 ? slot.card : m;
  if (card == 0) return r;
  const Status st = StatusCall(slot, card, atrLength, atr);
  if (st == status::kScardRemovedCard) {
    // The module's handle of the card that was pulled out. pcsc-lite keeps
    // the reader for it (every connect meets a sharing violation), so it is
    // let go here and the removal reported; the next poll connects afresh,
    // which the service refuses with "no card" until it holds the card
    // present and powered. Reconnecting this handle instead can reach a card
    // put back before the service noticed it: the service then powers the
    // card up afresh and forgets the protocol negotiated, and the next
    // transmit is refused (SCARD_E_PROTO_MISMATCH).
    ScDisconnect(card, kLeaveCard);
    slot.card = 0;
    g_pcsc.currentCard = 0;
    return st;
  }
  if (st != status::kScardResetCard) return st;
  // A card reset under the handle: reconnecting it negotiates the protocol
  // again.
  if (ScReconnect(card, kShareExclusive, kProtocolsT0T1, kResetCard, g_pcsc.activeProtocol) != status::kOk) return st;
  RecordProtocol(slot);
  slot.card = card;
  g_pcsc.currentCard = card;
  return StatusCall(slot, card, atrLength, atr);
}

Status PollStatus(std::uint32_t& atrLength, AtrBuffer& atr, std::int32_t s) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (g_pcsc.contextReady != 1) return status::kNoContext;
  if (!IsSlotNumber(s)) return status::kFailed;
  ReaderSlot& slot = g_pcsc.readerSlots[static_cast<std::size_t>(s)];
  RecordProtocol(slot);
  if (g_pcsc.currentCard != 0) {
    const Status r = StatusCall(slot, g_pcsc.currentCard, atrLength, atr);
    if (r == status::kOk) slot.card = g_pcsc.currentCard;
    return r;
  }
  if (slot.card != 0) return StatusCall(slot, slot.card, atrLength, atr);
  return status::kOk;
}

Status ConnectCard(const char* name, std::int32_t& slot, std::int32_t&, std::int32_t& textLength,
                   std::string& atrText) {
  return ConnectAndDescribe(name, slot, textLength, atrText);
}

Status ReConnectCard(const char* name, std::int32_t& slot, std::int32_t&, std::int32_t, std::int32_t& textLength,
                     std::string& atrText) {
  return ConnectAndDescribe(name, slot, textLength, atrText);
}

Status CheckCardInsert(const char* name) {
  std::int32_t slot = 0;
  std::int32_t textLength = 0;
  std::string atrText;
  return ConnectAndDescribe(name, slot, textLength, atrText);
}

Status Disconnect(const char* name, std::int32_t&) {
  Status r = status::kOk;
  if (!ValidName(name, r)) return r;
  return DisconnectReaderSlot(name, disposition::kReset) == status::kScardUnknownReader ? status::kScardUnknownReader : status::kOk;
}

}  // namespace pcsc
