// What a Windows browser sees of the module file before it calls anything:
// the export and import tables, the version resource it registers the
// plug-in from, the manifest, and the dialog resources.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include "ui/dialog_template.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace {

class ModuleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA(Path().c_str());
    ASSERT_NE(module, nullptr) << "cannot load " << Path();
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }

  static std::string Path() { return LUMO_MODULE_PATH; }

  // A directory of the loaded image, or null.
  template <typename T>
  const T* Directory(int entry) const {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[entry];
    if (dir.VirtualAddress == 0) return nullptr;
    return reinterpret_cast<const T*>(base + dir.VirtualAddress);
  }
  const char* At(DWORD rva) const { return reinterpret_cast<const char*>(module) + rva; }

  // The bytes of a resource of the module.
  std::string Resource(LPCSTR type, LPCSTR name, WORD language) const {
    HRSRC info = FindResourceExA(module, type, name, language);
    if (info == nullptr) return {};
    HGLOBAL handle = LoadResource(module, info);
    const void* data = handle ? LockResource(handle) : nullptr;
    if (data == nullptr) return {};
    return std::string(static_cast<const char*>(data), SizeofResource(module, info));
  }

  HMODULE module = nullptr;
};

constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kChineseTraditional = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);

TEST_F(ModuleFileTest, ExportsExactlyTheEntryPointsUndecorated) {
  const auto* exports = Directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(exports, nullptr);
  const auto* names = reinterpret_cast<const DWORD*>(At(exports->AddressOfNames));
  std::set<std::string> got;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) got.insert(At(names[i]));
  EXPECT_EQ(got, (std::set<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"}));
  EXPECT_EQ(exports->NumberOfFunctions, 3u) << "no exports by ordinal only";

  for (const char* decorated : {"NP_GetEntryPoints@4", "_NP_GetEntryPoints@4", "NP_Initialize@4", "NP_Shutdown@0"}) {
    EXPECT_EQ(GetProcAddress(module, decorated), nullptr) << decorated;
  }
}

TEST_F(ModuleFileTest, ImportsOnlySystemLibraries) {
  // A runtime library of the compiler (libstdc++, libgcc, winpthread) would
  // have to be shipped beside the module; system libraries live in the
  // system folder.
  char systemDir[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryA(systemDir, MAX_PATH), 0u);
  const auto* imports = Directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(imports, nullptr);
  int count = 0;
  for (const auto* d = imports; d->Name != 0; ++d, ++count) {
    const char* name = At(d->Name);
    char found[MAX_PATH];
    EXPECT_NE(SearchPathA(systemDir, name, nullptr, MAX_PATH, found, nullptr), 0u)
        << name << " is not a system library";
  }
  EXPECT_GT(count, 0);
}

TEST_F(ModuleFileTest, VersionResourceCarriesTheRegistration) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(Path().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(Path().c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00020006u);  // .2.6
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00020006u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // One translation: US English, code page 1252.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  const struct {
    const char* key;
    const char* value;
  } strings[] = {
      {"MIMEType", "application/mozilla-npLumoBWebATM-plugin"},
      {"FileExtents", "Lumo"},
      {"FileOpenName", "npLumoBWebATM Plugin"},
      {"FileDescription", "npLumoBWebATM Plugin"},
      {"FileVersion", "1, 0, 2, 6"},
      {"ProductVersion", "1, 0, 2, 6"},
      {"InternalName", "npLumoBWebATM"},
      {"OriginalFilename", "npLumoBWebATM.DLL"},
      {"ProductName", "Lumo Bank WebATM Plugin"},
      {"CompanyName", "Lumo Bank"},
      {"LegalCopyright", "Copyright (C) 2026 Lumo Bank"},
  };
  for (const auto& s : strings) {
    const std::string path = std::string("\\StringFileInfo\\040904e4\\") + s.key;
    char* text = nullptr;
    length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length)) << s.key;
    EXPECT_STREQ(text, s.value) << s.key;
  }

  // A test deployment's module says so; a production module has only the
  // strings above.
  char* special = nullptr;
  length = 0;
  const bool marked = VerQueryValueA(block.data(), "\\StringFileInfo\\040904e4\\SpecialBuild",
                                     reinterpret_cast<void**>(&special), &length) && length > 0;
#if defined(LUMO_TEST_DEPLOYMENT_BUILD)
  ASSERT_TRUE(marked);
  EXPECT_STREQ(special, "Test deployment: its keys are public, not for production");
  EXPECT_EQ(fixed->dwFileFlags & VS_FF_SPECIALBUILD, static_cast<DWORD>(VS_FF_SPECIALBUILD));
#else
  EXPECT_FALSE(marked);
  EXPECT_EQ(fixed->dwFileFlags & VS_FF_SPECIALBUILD, 0u);
#endif
}

TEST_F(ModuleFileTest, ManifestRunsAsInvokerWithoutUiAccess) {
  const std::string manifest =
      Resource(RT_MANIFEST, ISOLATIONAWARE_MANIFEST_RESOURCE_ID, kEnglishUs);
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos)
      << manifest;
}

// The fixed part of an extended dialog template, as the system reads it.
#pragma pack(push, 1)
struct DialogHeader {
  WORD version;
  WORD signature;
  DWORD helpId;
  DWORD exStyle;
  DWORD style;
  WORD items;
  short x, y, cx, cy;
};
#pragma pack(pop)

// A name-or-ordinal field of the template; answers the text (empty for an
// ordinal or nothing) and moves past it.
std::wstring ReadField(const WORD*& p) {
  if (*p == 0xFFFF) {
    p += 2;
    return {};
  }
  std::wstring text;
  while (*p != 0) text.push_back(static_cast<wchar_t>(*p++));
  ++p;
  return text;
}

TEST_F(ModuleFileTest, DialogTemplateFrameInTraditionalChinese) {
  // Caption and font are UTF-8 in the source: they read back right only if
  // the resource compiler was told so.
  const std::string raw = Resource(RT_DIALOG, MAKEINTRESOURCEA(1000), kChineseTraditional);
  ASSERT_GE(raw.size(), sizeof(DialogHeader));
  DialogHeader h;
  std::memcpy(&h, raw.data(), sizeof h);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.signature, 0xFFFF);
  EXPECT_EQ(h.style, 0x80C000C0u);
  EXPECT_EQ(h.exStyle, 0u);
  EXPECT_EQ(h.x, 0);
  EXPECT_EQ(h.y, 0);
  EXPECT_EQ(h.cx, 323);
  EXPECT_EQ(h.cy, 302);

  const WORD* p = reinterpret_cast<const WORD*>(raw.data() + sizeof h);
  EXPECT_EQ(ReadField(p), L"") << "no menu";
  EXPECT_EQ(ReadField(p), L"") << "the standard dialog class";
  EXPECT_EQ(ReadField(p), L"Lumo \x7DB2\x8DEF" L"ATM");
  const WORD pointSize = *p++;
  const WORD weight = *p++;
  const auto* bytes = reinterpret_cast<const BYTE*>(p);
  EXPECT_EQ(pointSize, 10);
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(bytes[0], 0) << "not italic";
  EXPECT_EQ(bytes[1], 1) << "character set";
  p += 1;
  EXPECT_EQ(ReadField(p), L"\x65B0\x7D30\x660E\x9AD4");

  // The 30 controls, in template order, as the one table of them says.
  const auto wide = [](const char* utf8) {
    std::wstring w(256, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
  };
  const auto controls = ui::ConfirmTemplateControls();
  ASSERT_EQ(h.items, controls.size());
  for (const ui::DialogControl& c : controls) {
    SCOPED_TRACE(c.id);
    // Items start on a 32-bit boundary.
    const auto offset = reinterpret_cast<const char*>(p) - raw.data();
    p += (offset % 4) / 2;
    ASSERT_LE(reinterpret_cast<const char*>(p) + 24, raw.data() + raw.size());
    DWORD item[6];
    std::memcpy(item, p, sizeof item);
    p += 12;  // six 32-bit fields
    EXPECT_EQ(item[1], c.exStyle);
    EXPECT_EQ(item[2], c.style);
    const short* geometry = reinterpret_cast<const short*>(&item[3]);
    EXPECT_EQ(geometry[0], c.rect.x);
    EXPECT_EQ(geometry[1], c.rect.y);
    EXPECT_EQ(geometry[2], c.rect.cx);
    EXPECT_EQ(geometry[3], c.rect.cy);
    EXPECT_EQ(item[5], static_cast<DWORD>(c.id));
    // The class as its predefined ordinal or by its name.
    const bool button = std::string(c.className) == "button";
    if (p[0] == 0xFFFF) {
      EXPECT_EQ(p[1], button ? 0x0080 : 0x0082);
      p += 2;
    } else {
      std::wstring name = ReadField(p);
      CharUpperW(name.data());
      EXPECT_EQ(name, button ? L"BUTTON" : L"STATIC");
    }
    EXPECT_EQ(ReadField(p), wide(c.text));
    const WORD extra = *p++;
    p += (extra + 1) / 2;
  }
}

TEST_F(ModuleFileTest, IllustrationIsOneGifPictureOfItsSize) {
  const std::string gif = Resource("GIF", MAKEINTRESOURCEA(1001), kChineseTraditional);
  ASSERT_GT(gif.size(), 13u);
  EXPECT_EQ(gif.substr(0, 4), "GIF8");
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(gif[i])); };
  EXPECT_EQ(byte(6) | byte(7) << 8, 538u);
  EXPECT_EQ(byte(8) | byte(9) << 8, 160u);

  // The system's picture loader takes it as it will in the dialog.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, gif.size());
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), gif.data(), gif.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  ASSERT_TRUE(SUCCEEDED(CreateStreamOnHGlobal(memory, TRUE, &stream)));
  IPicture* picture = nullptr;
  const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(gif.size()), FALSE, IID_IPicture,
                                    reinterpret_cast<void**>(&picture));
  stream->Release();
  ASSERT_TRUE(SUCCEEDED(hr));
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  picture->Release();
  CoUninitialize();
  // HIMETRIC at the screen's 96 pixels per inch.
  EXPECT_EQ(MulDiv(width, 96, 2540), 538);
  EXPECT_EQ(MulDiv(height, 96, 2540), 160);
}

}  // namespace
