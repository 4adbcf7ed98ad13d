#include "pcsc/binding.h"

#include <cstdint>

#include "pcsc/state.h"
#include "pcsc/trace.h"

namespace pcsc {

namespace {

using plat::scard::Dword;
using plat::scard::Long;

// The one conversion of a library result. Its codes are 32-bit values (an
// 8-byte LONG holds 0x80100069 as a positive number, a 4-byte one as a
// negative); a result that fits neither form is no code of the interface,
// and its low 32 bits might read as success.
Status FromLibrary(Long result, CallName call, Caller where) {
  const auto wide = static_cast<std::int64_t>(result);
  if (wide < INT32_MIN || wide > static_cast<std::int64_t>(UINT32_MAX))
    return Traced(status::kScardInternalError, call, where);
  return Traced(status::ToStatus(static_cast<std::uint32_t>(result)), call, where);
}

// Lengths and flags the library hands back fit 32 bits by definition.
std::uint32_t Narrow(Dword value) { return static_cast<std::uint32_t>(value); }

template <typename Fn>
bool Resolve(Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(plat::FindSymbol(g_pcsc.library, name));
  return fn != nullptr;
}

}  // namespace

Status LoadPcsc() {
  if (g_pcsc.library != nullptr) return status::kOk;
  g_pcsc.library = plat::LoadLibraryByName(plat::scard::LibraryName());
  if (g_pcsc.library == nullptr) return Traced(status::kFailed, "load the PC/SC library");

  const plat::scard::ExportNames& n = plat::scard::Exports();
  PcscFunctions f;
  f.t0Pci = static_cast<const IoRequest*>(plat::FindSymbol(g_pcsc.library, n.t0Pci));
  f.t1Pci = static_cast<const IoRequest*>(plat::FindSymbol(g_pcsc.library, n.t1Pci));
  bool ok = f.t0Pci != nullptr;
  ok = Resolve(f.establishContext, n.establishContext) && ok;
  ok = Resolve(f.releaseContext, n.releaseContext) && ok;
  ok = Resolve(f.listReaders, n.listReaders) && ok;
  ok = Resolve(f.connect, n.connect) && ok;
  ok = Resolve(f.reconnect, n.reconnect) && ok;
  ok = Resolve(f.disconnect, n.disconnect) && ok;
  ok = Resolve(f.status, n.status) && ok;
  ok = Resolve(f.transmit, n.transmit) && ok;
  ok = Resolve(f.getAttrib, n.getAttrib) && ok;
  ok = Resolve(f.endTransaction, n.endTransaction) && ok;
  ok = Resolve(f.beginTransaction, n.beginTransaction) && ok;
  if (!ok) {
    plat::FreeLibraryHandle(g_pcsc.library);
    g_pcsc.library = nullptr;
    return Traced(status::kFailed, "bind the PC/SC exports");
  }
  g_pcsc.functions = f;
  return status::kOk;
}

Status UnloadPcsc() {
  plat::FreeLibraryHandle(g_pcsc.library);
  g_pcsc.library = nullptr;
  g_pcsc.functions = PcscFunctions{};
  return status::kOk;
}

Status ScEstablishContext(Context& context, Caller where) {
  return FromLibrary(g_pcsc.functions.establishContext(kScopeUser, nullptr, nullptr, &context), "SCardEstablishContext",
                     where);
}

Status ScReleaseContext(Context context, Caller where) {
  return FromLibrary(g_pcsc.functions.releaseContext(context), "SCardReleaseContext", where);
}

Status ScListReaders(Context context, char* readers, std::uint32_t& length, Caller where) {
  Dword n = length;
  const Status r = FromLibrary(g_pcsc.functions.listReaders(context, nullptr, readers, &n), "SCardListReaders", where);
  length = Narrow(n);
  return r;
}

Status ScConnect(Context context, const char* reader, std::uint32_t shareMode, std::uint32_t protocols, Handle& card,
                 std::uint32_t& activeProtocol, Caller where) {
  Dword active = activeProtocol;
  const Status r = FromLibrary(g_pcsc.functions.connect(context, reader, shareMode, protocols, &card, &active),
                               "SCardConnect", where);
  activeProtocol = Narrow(active);
  return r;
}

Status ScReconnect(Handle card, std::uint32_t shareMode, std::uint32_t protocols, std::uint32_t initialization,
                   std::uint32_t& activeProtocol, Caller where) {
  Dword active = activeProtocol;
  const Status r = FromLibrary(g_pcsc.functions.reconnect(card, shareMode, protocols, initialization, &active),
                               "SCardReconnect", where);
  activeProtocol = Narrow(active);
  return r;
}

Status ScDisconnect(Handle card, std::uint32_t disposition, Caller where) {
  return FromLibrary(g_pcsc.functions.disconnect(card, disposition), "SCardDisconnect", where);
}

Status ScStatus(Handle card, char* readerName, std::uint32_t& readerLength, std::uint8_t* atr, std::uint32_t& atrLength,
                Caller where) {
  Dword nameLength = readerLength;
  Dword state = 0;
  Dword protocol = 0;
  Dword length = atrLength;
  const Status r = FromLibrary(g_pcsc.functions.status(card, readerName, &nameLength, &state, &protocol, atr, &length),
                               "SCardStatus", where);
  readerLength = Narrow(nameLength);
  atrLength = Narrow(length);
  return r;
}

Status ScTransmit(Handle card, const IoRequest* sendPci, const std::uint8_t* command, std::uint32_t commandLength,
                  std::uint8_t* reply, std::uint32_t& replyLength, Caller where) {
  Dword length = replyLength;
  const Status r =
      FromLibrary(g_pcsc.functions.transmit(card, sendPci, command, commandLength, nullptr, reply, &length),
                  "SCardTransmit", where);
  replyLength = Narrow(length);
  return r;
}

Status ScGetAttrib(Handle card, std::uint32_t attribute, std::uint8_t* buffer, std::uint32_t& length, Caller where) {
  Dword n = length;
  const Status r = FromLibrary(g_pcsc.functions.getAttrib(card, attribute, buffer, &n), "SCardGetAttrib", where);
  length = Narrow(n);
  return r;
}

Status ScBeginTransaction(Handle card, Caller where) {
  return FromLibrary(g_pcsc.functions.beginTransaction(card), "SCardBeginTransaction", where);
}

}  // namespace pcsc
