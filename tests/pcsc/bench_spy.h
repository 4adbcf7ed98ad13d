// The counting pass-through PC/SC library of the benchmarks, as the process
// loaded it by its path. Loaded first, it is also the library that the card
// layer's load by name finds: it carries the same soname.
#pragma once
#include <dlfcn.h>
#include <winscard.h>

#include <map>
#include <string>

namespace benchspy {

inline const char* const kFunctions[] = {"SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
                                         "SCardConnect",          "SCardReconnect",      "SCardDisconnect",
                                         "SCardStatus",           "SCardTransmit",       "SCardGetAttrib",
                                         "SCardBeginTransaction", "SCardEndTransaction"};

struct Spy {
  void* library = dlopen(LUMO_PCSCSPY_DIR "/libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
  unsigned (*count)(const char*) =
      library ? reinterpret_cast<unsigned (*)(const char*)>(dlsym(library, "pcscspy_count")) : nullptr;
  std::map<std::string, unsigned> Counts() const {
    std::map<std::string, unsigned> m;
    for (const char* f : kFunctions) m[f] = count(f);
    return m;
  }
  template <typename T>
  T Sym(const char* name) const {
    return reinterpret_cast<T>(dlsym(library, name));
  }
};

// The plain clients' PC/SC entry points, taken from the spy so that their
// calls are counted as the card layer's are.
struct PlainPcsc {
  explicit PlainPcsc(const Spy& spy)
      : establish(spy.Sym<decltype(&SCardEstablishContext)>("SCardEstablishContext")),
        release(spy.Sym<decltype(&SCardReleaseContext)>("SCardReleaseContext")),
        list(spy.Sym<decltype(&SCardListReaders)>("SCardListReaders")),
        connect(spy.Sym<decltype(&SCardConnect)>("SCardConnect")),
        disconnect(spy.Sym<decltype(&SCardDisconnect)>("SCardDisconnect")),
        status(spy.Sym<decltype(&SCardStatus)>("SCardStatus")),
        transmit(spy.Sym<decltype(&SCardTransmit)>("SCardTransmit")),
        begin(spy.Sym<decltype(&SCardBeginTransaction)>("SCardBeginTransaction")),
        t0(spy.Sym<const SCARD_IO_REQUEST*>("g_rgSCardT0Pci")),
        t1(spy.Sym<const SCARD_IO_REQUEST*>("g_rgSCardT1Pci")) {}
  decltype(&SCardEstablishContext) establish;
  decltype(&SCardReleaseContext) release;
  decltype(&SCardListReaders) list;
  decltype(&SCardConnect) connect;
  decltype(&SCardDisconnect) disconnect;
  decltype(&SCardStatus) status;
  decltype(&SCardTransmit) transmit;
  decltype(&SCardBeginTransaction) begin;
  const SCARD_IO_REQUEST* t0;
  const SCARD_IO_REQUEST* t1;
};

}  // namespace benchspy
