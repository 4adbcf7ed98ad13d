// The PC/SC library, loaded at run time by name and bound by export name.
// Every call goes through the thin wrappers below, which turn the library's
// LONG (8 bytes on x86-64 Linux) into our 32-bit status in one place, so a
// code such as 0x80100069 reaches the page as the same value everywhere.
#pragma once
#include <cstdint>

#include "pcsc/trace.h"
#include "platform/pcsc_names.h"
#include "platform/platform.h"
#include "status/status.h"

namespace pcsc {

using status::Status;
using Context = plat::scard::Context;
using Handle = plat::scard::Handle;
using IoRequest = plat::scard::IoRequest;

struct PcscFunctions {
  const IoRequest* t0Pci = nullptr;
  const IoRequest* t1Pci = nullptr;  // may be absent
  plat::scard::EstablishContextFn establishContext = nullptr;
  plat::scard::ReleaseContextFn releaseContext = nullptr;
  plat::scard::ListReadersFn listReaders = nullptr;
  plat::scard::ConnectFn connect = nullptr;
  plat::scard::ReconnectFn reconnect = nullptr;
  plat::scard::DisconnectFn disconnect = nullptr;
  plat::scard::StatusFn status = nullptr;
  plat::scard::TransmitFn transmit = nullptr;
  plat::scard::GetAttribFn getAttrib = nullptr;
  plat::scard::EndTransactionFn endTransaction = nullptr;
  plat::scard::BeginTransactionFn beginTransaction = nullptr;
};

// 0 when the library is loaded with every required export, else -1 (and
// the library is not kept).
Status LoadPcsc();
Status UnloadPcsc();

// The PC/SC constants the operations pass.
constexpr std::uint32_t kScopeUser = 0;
constexpr std::uint32_t kShareExclusive = 1;
constexpr std::uint32_t kShareShared = 2;
constexpr std::uint32_t kShareDirect = 3;
constexpr std::uint32_t kProtocolT0 = 1;
constexpr std::uint32_t kProtocolT1 = 2;
constexpr std::uint32_t kProtocolsT0T1 = kProtocolT0 | kProtocolT1;
constexpr std::uint32_t kLeaveCard = 0;
constexpr std::uint32_t kResetCard = 1;
constexpr std::uint32_t kUnpowerCard = 2;
constexpr std::uint32_t kEjectCard = 3;

// The wrappers; in-out arguments keep their value when the library leaves
// them alone. They require a loaded library. A failure is traced under the
// name of the operation that called (pcsc/trace.h).
Status ScEstablishContext(Context& context, Caller where = LUMO_CALLER);
Status ScReleaseContext(Context context, Caller where = LUMO_CALLER);
Status ScListReaders(Context context, char* readers, std::uint32_t& length, Caller where = LUMO_CALLER);
Status ScConnect(Context context, const char* reader, std::uint32_t shareMode, std::uint32_t protocols, Handle& card,
                 std::uint32_t& activeProtocol, Caller where = LUMO_CALLER);
Status ScReconnect(Handle card, std::uint32_t shareMode, std::uint32_t protocols, std::uint32_t initialization,
                   std::uint32_t& activeProtocol, Caller where = LUMO_CALLER);
Status ScDisconnect(Handle card, std::uint32_t disposition, Caller where = LUMO_CALLER);
Status ScStatus(Handle card, char* readerName, std::uint32_t& readerLength, std::uint8_t* atr, std::uint32_t& atrLength,
                Caller where = LUMO_CALLER);
Status ScTransmit(Handle card, const IoRequest* sendPci, const std::uint8_t* command, std::uint32_t commandLength,
                  std::uint8_t* reply, std::uint32_t& replyLength, Caller where = LUMO_CALLER);
Status ScGetAttrib(Handle card, std::uint32_t attribute, std::uint8_t* buffer, std::uint32_t& length,
                   Caller where = LUMO_CALLER);
Status ScBeginTransaction(Handle card, Caller where = LUMO_CALLER);

}  // namespace pcsc
