// A PC/SC library without SCardEndTransaction: it is not kept, and every
// operation answers -1 (the registry's opening its own code).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "pcsc/exchange.h"
#include "pcsc/reader_info.h"
#include "pcsc/session.h"
#include "platform/pcsc_names.h"
#include "tests/status/status_matchers.h"

namespace {

// Whether the process still holds the PC/SC library, without loading it.
bool StillLoaded() {
#if defined(_WIN32)
  return GetModuleHandleA(plat::scard::LibraryName()) != nullptr;
#else
  void* h = dlopen(plat::scard::LibraryName(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
#endif
}

TEST(LackingExport, TheLibraryIsNotKeptAndEveryOperationFails) {
  // The library on the search path is the scripted one without the export.
  void* probe = plat::LoadLibraryByName(plat::scard::LibraryName());
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(plat::FindSymbol(probe, "fakepcsc_reset"), nullptr);
  ASSERT_EQ(plat::FindSymbol(probe, plat::scard::Exports().endTransaction), nullptr);
  ASSERT_NE(plat::FindSymbol(probe, plat::scard::Exports().beginTransaction), nullptr);
  plat::FreeLibraryHandle(probe);

  EXPECT_STATUS(pcsc::LoadPcsc(), -1);
  EXPECT_EQ(pcsc::g_pcsc.library, nullptr);
  EXPECT_FALSE(StillLoaded());

  std::int32_t slot = 0;
  std::int32_t count = 0;
  std::int32_t textLength = 0;
  std::string text;
  pcsc::NameTable names{};
  EXPECT_STATUS(pcsc::ConnectReader("Lumo Reader 00 00", slot, count), status::kRegistryOpenFailed);
  EXPECT_STATUS(pcsc::ListReaders(count, names), -1);
  EXPECT_STATUS(pcsc::ListReadersString(text), -1);
  EXPECT_EQ(pcsc::ConnectCard("Lumo Reader 00 00", slot, count, textLength, text), -1);
  EXPECT_EQ(pcsc::ReleasePcsc(), -1);
  pcsc::Apdu apdu = pcsc::Apdu::Command(0, 0xB2, 1, 4).WithLe(0);
  EXPECT_STATUS(pcsc::Transmit(0, apdu), -1);
  EXPECT_EQ(pcsc::g_pcsc.library, nullptr);
}

}  // namespace
