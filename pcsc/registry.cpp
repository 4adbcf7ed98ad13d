#include "pcsc/registry.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace pcsc {

namespace {

// The registry opening drops the current context. Dropping it unreleased
// would leak one service connection per opening (the service refuses new
// contexts after a few), so it is released now when no card handle can
// depend on it, and with the library otherwise.
void DropContext() {
  // Only a ready registry holds a live context; otherwise it is 0 or one
  // that was released already.
  if (g_pcsc.contextReady == 1 && g_pcsc.context != 0 && g_pcsc.library != nullptr) {
    const bool cardsOpen = g_pcsc.currentCard != 0 || std::any_of(g_pcsc.readerSlots.begin(), g_pcsc.readerSlots.end(),
                                                                  [](const ReaderSlot& s) { return s.card != 0; });
    if (cardsOpen) {
      g_pcsc.droppedContexts.push_back(g_pcsc.context);
    } else {
      ScReleaseContext(g_pcsc.context);
    }
  }
  g_pcsc.context = 0;
}

bool SameName(const ReaderName& slotName, const char* name) {
  return std::strncmp(slotName.data(), name, kNameBytes) == 0 && std::strlen(name) < kNameBytes;
}

bool IsEmpty(const ReaderName& n) { return n[0] == '\0'; }

// A name is kept only when it fits a slot whole: a cut name would name no
// reader of the service.
bool Fits(std::string_view name) { return name.size() < static_cast<std::size_t>(kNameBytes); }

void CopyName(ReaderName& to, std::string_view name) {
  to.fill('\0');
  std::memcpy(to.data(), name.data(), name.size());
}

// Calls fn for each non-empty name of the multi-string the service wrote:
// within the length it reported and the buffer, whichever ends first.
template <typename Fn>
void ForEachListedName(std::uint32_t length, Fn&& fn) {
  const std::size_t end = std::min<std::size_t>(length, g_pcsc.readerListBuffer.size());
  std::size_t i = 0;
  while (i < end) {
    std::size_t j = i;
    while (j < end && g_pcsc.readerListBuffer[j] != '\0') ++j;
    if (j == i) break;  // the empty name ends the list
    fn(std::string_view(&g_pcsc.readerListBuffer[i], j - i));
    i = j + 1;
  }
}

Status ListService(std::uint32_t& length) {
  g_pcsc.readerListBuffer.fill('\0');
  length = kListBufferBytes;
  return ScListReaders(g_pcsc.context, g_pcsc.readerListBuffer.data(), length);
}

}  // namespace

Status EstablishContext() {
  const Status r = ScEstablishContext(g_pcsc.context);
  if (r != status::kOk) {
    g_pcsc.context = 0;
    g_pcsc.contextReady = 0;
  }
  return r;
}

void EmptySlotNames() {
  for (ReaderSlot& s : g_pcsc.readerSlots) s.name.fill('\0');
}

void ClearSlotSessions() {
  for (ReaderSlot& s : g_pcsc.readerSlots) {
    s.registered = 0;
    s.card = 0;
  }
}

void ListIntoRegistry() {
  EmptySlotNames();
  std::uint32_t length = 0;
  if (ListService(length) != status::kOk) return;
  std::size_t next = 0;
  ForEachListedName(length, [&](std::string_view name) {
    // A seventeenth reader, or one whose name does not fit, is left out.
    if (next < g_pcsc.readerSlots.size() && Fits(name)) CopyName(g_pcsc.readerSlots[next++].name, name);
  });
}

void RecordProtocol(ReaderSlot& slot) {
  if (g_pcsc.activeProtocol == kProtocolT0) slot.sendProtocol = g_pcsc.functions.t0Pci;
  if (g_pcsc.activeProtocol == kProtocolT1) slot.sendProtocol = g_pcsc.functions.t1Pci;
}

std::optional<int> LookUpSlot(const char* name) {
  for (int i = 0; i < kSearchedSlots; ++i) {
    if (SameName(g_pcsc.readerSlots[static_cast<std::size_t>(i)].name, name)) return i;
  }
  return std::nullopt;
}

bool IsSlotNumber(std::int32_t slot) { return slot >= 0 && slot < kSlotCount; }

Status OpenReaderRegistry() {
  EmptySlotNames();
  DropContext();
  g_pcsc.currentCard = 0;
  if (g_pcsc.contextReady == 0) ClearSlotSessions();
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (g_pcsc.contextReady == 0) {
    const Status r = EstablishContext();
    if (r != status::kOk) return r;
    ListIntoRegistry();
  }
  g_pcsc.contextReady = 1;
  return status::kOk;
}

Status ListReadersInto(std::int32_t& count, NameTable& names) {
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (g_pcsc.contextReady != 1) {
    g_pcsc.context = 0;
    ClearSlotSessions();
    const Status r = EstablishContext();
    if (r != status::kOk) return r;
    g_pcsc.contextReady = 1;
  }
  std::uint32_t length = 0;
  const Status r = ListService(length);
  if (r != status::kOk) return r;
  std::size_t n = 0;
  ForEachListedName(length, [&](std::string_view name) {
    if (n < names.size() && Fits(name)) CopyName(names[n++], name);
  });
  count = static_cast<std::int32_t>(n);
  return status::kOk;
}

Status RegisterReader(const char* name, std::int32_t& slot, bool& known) {
  known = false;
  if (LoadPcsc() != status::kOk) return status::kFailed;
  if (!(g_pcsc.contextReady == 1 && g_pcsc.context != 0)) {
    const Status r = EstablishContext();
    if (r != status::kOk) return r;
    g_pcsc.contextReady = 1;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    const ReaderSlot& s = g_pcsc.readerSlots[static_cast<std::size_t>(i)];
    if (s.registered == 1 && SameName(s.name, name)) {
      slot = i + 1;
      known = true;
      return status::kOk;
    }
  }

  const Handle remembered = g_pcsc.currentCard;
  const Status r =
      ScConnect(g_pcsc.context, name, kShareExclusive, kProtocolsT0T1, g_pcsc.currentCard, g_pcsc.activeProtocol);
  if (r != status::kOk && r != status::kScardRemovedCard && r != status::kScardUnresponsiveCard &&
      r != status::kScardSharingViolation) {
    return r;
  }
  // The reader exists. The exclusive connection only proved it.
  if (Fits(name)) {
    for (std::size_t i = 0; i < g_pcsc.readerSlots.size(); ++i) {
      ReaderSlot& s = g_pcsc.readerSlots[i];
      if (!IsEmpty(s.name)) continue;
      CopyName(s.name, name);
      s.registered = 1;
      slot = static_cast<std::int32_t>(i) + 1;
      break;
    }
  }
  const Handle opened = g_pcsc.currentCard != 0 ? g_pcsc.currentCard : remembered;
  if (opened != 0) {
    ScDisconnect(opened, kResetCard);
    plat::SleepMs(100);
    g_pcsc.currentCard = 0;
    return status::kOk;
  }
  return r == status::kScardSharingViolation ? status::kOk : r;
}

int FindReaderSlot(const char* name) { return LookUpSlot(name).value_or(0); }

Status ReleasePcsc() {
  for (ReaderSlot& s : g_pcsc.readerSlots) s.card = 0;
  EmptySlotNames();
  g_pcsc.currentCard = 0;
  g_pcsc.contextReady = 0;
  if (LoadPcsc() != status::kOk) return status::kFailed;
  for (const Context dropped : g_pcsc.droppedContexts) ScReleaseContext(dropped);
  g_pcsc.droppedContexts.clear();
  const Status r = ScReleaseContext(g_pcsc.context);
  EmptySlotNames();
  UnloadPcsc();
  return r;
}

Status ListReaders(std::int32_t& count, NameTable& names) {
  std::memset(names[0].data(), 0, 4);
  return ListReadersInto(count, names) == status::kOk ? status::kOk : status::kFailed;
}

Status ListReadersString(std::string& out) {
  out.assign(kListBufferBytes, '\0');
  NameTable names{};
  std::int32_t count = 0;
  const Status r = ListReadersInto(count, names);
  if (r != status::kOk) {
    out.clear();
    return r;
  }
  std::string text;
  for (std::int32_t i = 0; i < count; ++i) {
    text += names[static_cast<std::size_t>(i)].data();
    text += ';';
  }
  // The text holds at most 1023 characters; the rest is cut.
  if (text.size() > kListBufferBytes - 1) text.resize(kListBufferBytes - 1);
  out = text;
  return status::kOk;
}

Status ConnectReader(const char* name, std::int32_t& slot, std::int32_t& count) {
  if (OpenReaderRegistry() != status::kOk) return status::kRegistryOpenFailed;
  bool known = false;
  const Status r = RegisterReader(name, slot, known);
  if (r != status::kOk) return r;
  // A reader registered before, in a slot above the page's count: the page
  // has always been answered with that slot number.
  if (known && slot > count) return slot;
  if (count == 0) count = 2;
  return status::kOk;
}

}  // namespace pcsc
