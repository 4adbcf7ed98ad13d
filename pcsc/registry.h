// The reader-level operations on the module-wide registry of 16 reader
// slots (pcsc/state.h): listing, registering, releasing.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pcsc/state.h"

namespace pcsc {

// Steps shared by the operations.
Status EstablishContext();        // on failure the context is 0 and not ready
void ListIntoRegistry();          // slot names from the service; failure leaves them empty
void ClearSlotSessions();         // registered and card of every slot
void EmptySlotNames();
void RecordProtocol(ReaderSlot& slot);  // send protocol from g_pcsc.activeProtocol
std::optional<int> LookUpSlot(const char* name);  // slots 0 to 7
bool IsSlotNumber(std::int32_t slot);

// Operations. Each loads the library first: -1 when it cannot be loaded
// or lacks an export.

// Opens the registry for a connection: names emptied, the current context
// dropped; a new context and a listing when none was ready.
// @retval 0 @retval -1 @retval PC/SC code of SCardEstablishContext
Status OpenReaderRegistry();
// The service's reader names into the caller's table; the registry keeps its own.
// @retval 0 @retval -1 @retval PC/SC code (e.g. SCARD_E_NO_READERS_AVAILABLE)
Status ListReadersInto(std::int32_t& count, NameTable& names);
// Proves the reader with an exclusive connection, closed again at once, and
// registers it in the first free slot. slot: 1-based, written only when a
// slot holds the reader; known: it was registered before (nothing is called).
// @retval 0                          registered, known, or held by another program
// @retval SCARD_W_REMOVED_CARD, SCARD_W_UNRESPONSIVE_CARD  registered, no card to talk to
// @retval -1 @retval other PC/SC code  nothing registered
Status RegisterReader(const char* name, std::int32_t& slot, bool& known);
// Slot of the name among slots 0 to 7; 0 also when none holds it.
int FindReaderSlot(const char* name);
// Ends card access for the module: handles and names cleared, every
// context released, the library unloaded.
// @retval SCardReleaseContext's result @retval -1
Status ReleasePcsc();

// The script-level forms.
// @retval 0 @retval -1 for any failure of the listing
Status ListReaders(std::int32_t& count, NameTable& names);
// Names joined with ';', at most 1023 characters.
// @retval 0 @retval -1 @retval the listing's PC/SC code
Status ListReadersString(std::string& out);
// slot: 1-based. count: the page's reader count, 0 becomes 2.
// @retval 0 @retval kRegistryOpenFailed @retval RegisterReader's failure
// @retval slot number  a reader registered before in a slot above count
Status ConnectReader(const char* name, std::int32_t& slot, std::int32_t& count);

}  // namespace pcsc
