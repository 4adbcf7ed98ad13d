// What a decryption leaves in the module's own heap memory, looked for as
// the plaintext's bytes and its hex text.
//
// Linux: heap_watch.h, every block the module allocated, freed or not.
// Strings handed to the browser are the browser's (the test host's malloc)
// and are not looked at.
// Windows: the DLL brings its own operator new, over the C library's heap
// that this program shares; every block of every heap of the process, in
// use or free, is looked at once the instance is gone. The test and its
// browser clear their own copies of the texts, so whatever is found is the
// module's. A free block's first bytes hold the heap's own list, so the
// texts are looked for by their second halves.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tests/host/host_fixture.h"
#if !defined(_WIN32)
#include "tests/module/heap_watch.h"
#endif

namespace {

// The secret: 32 plaintext bytes and their text as DesCrypto writes it.
constexpr unsigned char kPlainBytes[32] = {0x5A, 0xC3, 0x96, 0x1E, 0x7B, 0x28, 0xF4, 0x0D, 0x91, 0x3E, 0x6F,
                                           0xA2, 0x58, 0xC7, 0x04, 0xBD, 0x2F, 0xE9, 0x73, 0x16, 0x8A, 0xD5,
                                           0x4C, 0xB0, 0x67, 0x1F, 0xE2, 0x39, 0x95, 0x0A, 0xCB, 0x7E};
constexpr char kPlainHex[] = "5AC3961E7B28F40D913E6FA258C704BD2FE973168AD54CB0671FE239950ACB7E";

// Looked for by their second halves (a free Windows heap block's first
// bytes hold the heap's own list).
const std::string_view kPlainHalf(reinterpret_cast<const char*>(kPlainBytes) + 16, 16);
const std::string_view kHexHalf(kPlainHex + 32, 32);

#if defined(_WIN32)

bool HoldsSecret(const unsigned char* p, std::size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  return bytes.find(kPlainHalf) != std::string_view::npos || bytes.find(kHexHalf) != std::string_view::npos;
}

// Blocks of every heap of the process, in use or free, that hold the secret.
std::size_t HeapBlocksHoldingTheSecret() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  std::size_t found = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE)) != 0) continue;
      if (entry.lpData != nullptr && HoldsSecret(static_cast<const unsigned char*>(entry.lpData), entry.cbData))
        ++found;
    }
    HeapUnlock(heaps[i]);
  }
  return found;
}

void WatchTheModule() {}

}  // namespace

#else

void WatchTheModule() { heapwatch::WatchTheModule(); }

}  // namespace

#endif

namespace {

using nphost::JsValue;

// Clears a text of the test's own before it goes.
void Clear(std::string& s) {
  std::memset(s.data(), 0, s.capacity());
  s.clear();
}

class HeapTest : public nphost::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    WatchTheModule();
  }
  // A call whose arguments and result texts are cleared after.
  JsValue Call(nphost::ScriptObject& object, const char* method, std::vector<JsValue> args) {
    nphost::CallResult r = object.Call(method, args);
    for (JsValue& a : args) Clear(a.s);
    EXPECT_TRUE(r.ok) << method;
    JsValue v = r.value;
    Clear(r.value.s);
    return v;
  }
  std::vector<JsValue> Des(int direction, const std::string& data) {
    return {JsValue::Int(direction), JsValue::Int(0), JsValue::Int(8), JsValue::Str("0123456789ABCDEF"),
            JsValue::Str(data)};
  }
};

TEST_F(HeapTest, NoPlaintextRemainsInTheModulesMemoryAfterTheInstanceGoes) {
#if !defined(_WIN32)
  ASSERT_TRUE(heapwatch::WatchTheModule()) << "the module is not mapped";
#endif
  {
    nphost::Page& page = OpenPage();
    nphost::Instance& element = page.AddElement();
    auto object = element.Scriptable();
    // The plaintext goes in as an argument, comes back out of a decryption
    // into the registers and to the page, and is then overwritten by a longer
    // value (the register's buffer grows) and by a shorter one.
    ASSERT_TRUE(Call(*object, "DesCrypto", Des(0, kPlainHex)).IsInt(0));
    JsValue cipher = Call(*object, "GetRespData", {});
    ASSERT_EQ(cipher.s.size(), 64u);
    ASSERT_TRUE(Call(*object, "DesCrypto", Des(1, cipher.s)).IsInt(0));
    JsValue plain = Call(*object, "GetRespData", {});
    EXPECT_TRUE(std::string_view(plain.s) == kPlainHex);
    Clear(plain.s);
    ASSERT_TRUE(Call(*object, "DesCrypto", Des(0, std::string(160, 'A'))).IsInt(0));
    ASSERT_TRUE(Call(*object, "DesCrypto", Des(1, cipher.s)).IsInt(0));
    ASSERT_TRUE(Call(*object, "DesCrypto", Des(0, "0011223344556677")).IsInt(0));
    EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
  }
  pages.clear();
#if defined(_WIN32)
  EXPECT_EQ(HeapBlocksHoldingTheSecret(), 0u) << "heap blocks holding the plaintext";
#else
  EXPECT_GT(heapwatch::ModuleBlocks(), 0u) << "the module's allocations were not seen";
  const heapwatch::Found found = heapwatch::BlocksHolding({kPlainHalf, kHexHalf});
  EXPECT_EQ(found.freed, 0u) << "blocks freed with the plaintext in them";
  EXPECT_EQ(found.live, 0u) << "blocks still holding the plaintext";
#endif
}

}  // namespace
