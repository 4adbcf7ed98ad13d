// The module-wide PC/SC context and the registry of 16 reader slots, shared
// by every plug-in instance and script object, and the reader-level
// operations built on it (listing, registering, releasing).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pcsc/binding.h"

namespace pcsc {

constexpr int kSlotCount = 16;
constexpr int kNameBytes = 64;  // a name holds at most 63 characters
constexpr int kSearchedSlots = 8;  // lookups by name see slots 0 to 7 only
constexpr std::uint32_t kListBufferBytes = 1024;

using ReaderName = std::array<char, kNameBytes>;
using NameTable = std::array<ReaderName, kSlotCount>;

struct ReaderSlot {
  ReaderName name{};
  int registered = 0;
  Handle card = 0;
  const IoRequest* sendProtocol = nullptr;
};

extern Context g_pcscContext;
extern int g_contextReady;
extern Handle g_currentCard;
extern std::uint32_t g_activeProtocol;
extern std::array<ReaderSlot, kSlotCount> g_readerSlots;
extern std::array<char, kListBufferBytes> g_readerListBuffer;

// Steps shared by the operations.
Status EstablishContext();        // on failure the context is 0 and not ready
void ListIntoRegistry();          // slot names from the service; failure leaves them empty
void ClearSlotSessions();         // registered and card of every slot
void EmptySlotNames();
void RecordProtocol(ReaderSlot& slot);  // send protocol from g_activeProtocol
std::optional<int> LookUpSlot(const char* name);  // slots 0 to 7
bool IsSlotNumber(std::int32_t slot);

// Operations.
Status OpenReaderRegistry();
Status ListReadersInto(std::int32_t& count, NameTable& names);
Status RegisterReader(const char* name, std::int32_t& slot);
int FindReaderSlot(const char* name);
Status ReleasePcsc();

Status ListReaders(std::int32_t& count, NameTable& names);
Status ListReadersString(std::string& out);
Status ConnectReader(const char* name, std::int32_t& slot, std::int32_t& count);

}  // namespace pcsc
