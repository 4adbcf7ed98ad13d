// The PC/SC library as the platform offers it: its file name, the names of
// the exports the binding resolves, the calling ABI of those exports, and the
// three texts that describe the library file. The binding loads the library
// through LoadLibraryByName/FindSymbol and knows nothing else of the system.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#define LUMO_SCARD_CALL __stdcall
#else
#define LUMO_SCARD_CALL
#endif

namespace plat::scard {

// The library's integer types. DWORD and LONG are the C types unsigned long
// and long on both systems, so they are 4 bytes on 32-bit Windows and 8
// bytes on x86-64 Linux; handles are pointer-sized.
using Dword = unsigned long;
using Long = long;
using Context = std::uintptr_t;
using Handle = std::uintptr_t;

// SCARD_IO_REQUEST: the protocol control record.
struct IoRequest {
  Dword protocol;
  Dword pciLength;
};

using EstablishContextFn = Long(LUMO_SCARD_CALL*)(Dword scope, const void* reserved1, const void* reserved2,
                                                  Context* context);
using ReleaseContextFn = Long(LUMO_SCARD_CALL*)(Context context);
using ListReadersFn = Long(LUMO_SCARD_CALL*)(Context context, const char* groups, char* readers, Dword* length);
using ConnectFn = Long(LUMO_SCARD_CALL*)(Context context, const char* reader, Dword shareMode,
                                         Dword preferredProtocols, Handle* card, Dword* activeProtocol);
using ReconnectFn = Long(LUMO_SCARD_CALL*)(Handle card, Dword shareMode, Dword preferredProtocols,
                                           Dword initialization, Dword* activeProtocol);
using DisconnectFn = Long(LUMO_SCARD_CALL*)(Handle card, Dword disposition);
using StatusFn = Long(LUMO_SCARD_CALL*)(Handle card, char* readerName, Dword* readerLength, Dword* state,
                                        Dword* protocol, unsigned char* atr, Dword* atrLength);
using TransmitFn = Long(LUMO_SCARD_CALL*)(Handle card, const IoRequest* sendPci, const unsigned char* command,
                                          Dword commandLength, IoRequest* receivePci, unsigned char* reply,
                                          Dword* replyLength);
using GetAttribFn = Long(LUMO_SCARD_CALL*)(Handle card, Dword attribute, unsigned char* buffer, Dword* length);
using EndTransactionFn = Long(LUMO_SCARD_CALL*)(Handle card, Dword disposition);
using BeginTransactionFn = Long(LUMO_SCARD_CALL*)(Handle card);

// Export names in the order the binding resolves them.
struct ExportNames {
  const char* t0Pci;
  const char* t1Pci;
  const char* establishContext;
  const char* releaseContext;
  const char* listReaders;
  const char* connect;
  const char* reconnect;
  const char* disconnect;
  const char* status;
  const char* transmit;
  const char* getAttrib;
  const char* endTransaction;
  const char* beginTransaction;
};

// The file name the library is loaded by.
const char* LibraryName();
const ExportNames& Exports();

// The names of the three texts, in their order.
inline constexpr std::array<const char*, 3> kInfoNames = {"FileVersion", "CompanyName", "FileDescription"};
constexpr std::size_t kInfoTextMax = 127;

// The three texts about the library file (version, maker, description), each
// cut to kInfoTextMax characters; a text that cannot be found stays empty.
void ReadLibraryInfo(std::array<std::string, 3>& texts);

}  // namespace plat::scard
