// winscard.dll: the ANSI exports (A suffix); its description comes from the
// file's version resource.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/pcsc_names.h"

namespace plat::scard {

static_assert(sizeof(Dword) == sizeof(DWORD) && sizeof(Long) == sizeof(LONG));
static_assert(sizeof(Context) == sizeof(ULONG_PTR) && sizeof(Handle) == sizeof(ULONG_PTR));
static_assert(sizeof(IoRequest) == 2 * sizeof(DWORD));

const char* LibraryName() { return "winscard.dll"; }

const ExportNames& Exports() {
  static constexpr ExportNames kNames{
      "g_rgSCardT0Pci",   "g_rgSCardT1Pci",  "SCardEstablishContext", "SCardReleaseContext", "SCardListReadersA",
      "SCardConnectA",    "SCardReconnect",  "SCardDisconnect",       "SCardStatusA",        "SCardTransmit",
      "SCardGetAttrib",  "SCardEndTransaction", "SCardBeginTransaction"};
  return kNames;
}

void ReadLibraryInfo(std::array<std::string, 3>& texts) {
  texts = {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(LibraryName(), &ignored);
  if (size == 0) return;
  // A buffer of the size the resource reports, however large it is.
  std::vector<unsigned char> resource(size, 0);
  if (!GetFileVersionInfoA(LibraryName(), 0, size, resource.data())) return;

  char prefix[64];
  void* value = nullptr;
  UINT valueLength = 0;
  if (VerQueryValueA(resource.data(), "\\VarFileInfo\\Translation", &value, &valueLength) && valueLength == 4) {
    const auto* pair = static_cast<const WORD*>(value);
    const unsigned language = pair[0];
    const unsigned codePage = pair[1];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%02X%02X%02X%02X\\", language >> 8, language & 0xFFu,
                  codePage >> 8, codePage & 0xFFu);
  } else {
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04X04B0\\", static_cast<unsigned>(GetUserDefaultLangID()));
  }
  for (std::size_t i = 0; i < kInfoNames.size(); ++i) {
    const std::string path = std::string(prefix) + kInfoNames[i];
    char* text = nullptr;
    UINT length = 0;
    if (VerQueryValueA(resource.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) && text != nullptr) {
      std::string t(text, strnlen(text, length));
      if (t.size() > kInfoTextMax) t.resize(kInfoTextMax);
      texts[i] = t;
    }
  }
}

}  // namespace plat::scard
