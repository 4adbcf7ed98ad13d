// A pass-through PC/SC library for measurements: it has the system library's
// file name and exports, forwards every call to the real library (loaded by
// its full path) and counts the calls by function.
#include <dlfcn.h>
#include <winscard.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#define SPY_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
SPY_EXPORT const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
SPY_EXPORT const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
}

namespace {

enum Fn { kEstablish, kRelease, kList, kConnect, kReconnect, kDisconnect, kStatus, kTransmit, kGetAttrib,
          kBegin, kEnd, kCount };
const char* const kNames[kCount] = {"SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
                                    "SCardConnect",          "SCardReconnect",      "SCardDisconnect",
                                    "SCardStatus",           "SCardTransmit",       "SCardGetAttrib",
                                    "SCardBeginTransaction", "SCardEndTransaction"};
std::atomic<unsigned> g_counts[kCount];

void* Real(Fn fn) {
  static void* library = dlopen(LUMO_REAL_PCSCLITE, RTLD_NOW | RTLD_LOCAL);
  static void* symbols[kCount];
  if (library == nullptr) {
    std::fprintf(stderr, "pcsc spy: cannot load %s\n", LUMO_REAL_PCSCLITE);
    std::abort();
  }
  if (symbols[fn] == nullptr) symbols[fn] = dlsym(library, kNames[fn]);
  ++g_counts[fn];
  return symbols[fn];
}

// The real library's records, for the calls that take one of ours.
const SCARD_IO_REQUEST* RealPci(const SCARD_IO_REQUEST* pci) {
  return pci != nullptr && pci->dwProtocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
}

template <typename F>
F As(Fn fn) {
  return reinterpret_cast<F>(Real(fn));
}

}  // namespace

SPY_EXPORT LONG SCardEstablishContext(DWORD scope, LPCVOID r1, LPCVOID r2, LPSCARDCONTEXT ctx) {
  return As<decltype(&SCardEstablishContext)>(kEstablish)(scope, r1, r2, ctx);
}
SPY_EXPORT LONG SCardReleaseContext(SCARDCONTEXT ctx) { return As<decltype(&SCardReleaseContext)>(kRelease)(ctx); }
SPY_EXPORT LONG SCardListReaders(SCARDCONTEXT ctx, LPCSTR groups, LPSTR readers, LPDWORD length) {
  return As<decltype(&SCardListReaders)>(kList)(ctx, groups, readers, length);
}
SPY_EXPORT LONG SCardConnect(SCARDCONTEXT ctx, LPCSTR reader, DWORD share, DWORD preferred, LPSCARDHANDLE card,
                             LPDWORD active) {
  return As<decltype(&SCardConnect)>(kConnect)(ctx, reader, share, preferred, card, active);
}
SPY_EXPORT LONG SCardReconnect(SCARDHANDLE card, DWORD share, DWORD preferred, DWORD init, LPDWORD active) {
  return As<decltype(&SCardReconnect)>(kReconnect)(card, share, preferred, init, active);
}
SPY_EXPORT LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
  return As<decltype(&SCardDisconnect)>(kDisconnect)(card, disposition);
}
SPY_EXPORT LONG SCardStatus(SCARDHANDLE card, LPSTR name, LPDWORD nameLength, LPDWORD state, LPDWORD protocol,
                            LPBYTE atr, LPDWORD atrLength) {
  return As<decltype(&SCardStatus)>(kStatus)(card, name, nameLength, state, protocol, atr, atrLength);
}
SPY_EXPORT LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* send, LPCBYTE command, DWORD length,
                              SCARD_IO_REQUEST* receive, LPBYTE reply, LPDWORD replyLength) {
  auto real = As<decltype(&SCardTransmit)>(kTransmit);
  return real(card, RealPci(send), command, length, receive, reply, replyLength);
}
SPY_EXPORT LONG SCardGetAttrib(SCARDHANDLE card, DWORD attribute, LPBYTE buffer, LPDWORD length) {
  return As<decltype(&SCardGetAttrib)>(kGetAttrib)(card, attribute, buffer, length);
}
SPY_EXPORT LONG SCardBeginTransaction(SCARDHANDLE card) {
  return As<decltype(&SCardBeginTransaction)>(kBegin)(card);
}
SPY_EXPORT LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
  return As<decltype(&SCardEndTransaction)>(kEnd)(card, disposition);
}

// Calls counted so far for one function (by its name), or all with null.
SPY_EXPORT unsigned pcscspy_count(const char* function) {
  unsigned n = 0;
  for (int i = 0; i < kCount; ++i) {
    if (function == nullptr || __builtin_strcmp(function, kNames[i]) == 0) n += g_counts[i];
  }
  return n;
}
SPY_EXPORT void pcscspy_reset() {
  for (auto& c : g_counts) c = 0;
}
