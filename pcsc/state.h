// Everything the card layer keeps between calls: the loaded PC/SC library
// and its functions, the context, the reader registry and the contexts a
// registry opening dropped. One per module, shared by every plug-in
// instance and script object (they all see one reader registry); its one
// definition is g_pcsc, read and written only on the thread that calls the
// module (the browser's, the bridge's plug-in thread).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "pcsc/binding.h"
#include "pcsc/slot.h"

namespace pcsc {

constexpr std::uint32_t kListBufferBytes = 1024;

struct ReaderSlot {
  ReaderName name{};
  int registered = 0;
  Handle card = 0;
  const IoRequest* sendProtocol = nullptr;
};

struct CardLayerState {
  plat::LibraryHandle library = nullptr;
  PcscFunctions functions;
  Context context = 0;
  int contextReady = 0;
  Handle currentCard = 0;          // the handle of the last connection
  std::uint32_t activeProtocol = 0;  // the protocol of the last connection
  std::array<ReaderSlot, kSlotCount> readerSlots{};
  std::array<char, kListBufferBytes> readerListBuffer{};
  // Contexts that a registry opening dropped while a card handle of theirs
  // could still be in use; ReleasePcsc releases them with the rest.
  std::vector<Context> droppedContexts;

  // Back to a module just loaded: the library is freed without a call into
  // it. For tests; the module itself ends card access with ReleasePcsc.
  void Reset();
};

extern CardLayerState g_pcsc;

}  // namespace pcsc
