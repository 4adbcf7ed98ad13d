// What a decryption leaves in the module's own heap memory, looked for as
// the plaintext's bytes and its hex text.
//
// Linux: this program replaces operator new and delete, which the loaded
// module then uses too; every block the module allocates is looked at when
// it is freed, and what is still allocated at the end. Strings handed to
// the browser are the browser's (the test host's malloc) and are not looked
// at.
// Windows: the DLL brings its own operator new, over the C library's heap
// that this program shares; every block of every heap of the process, in
// use or free, is looked at once the instance is gone. The test and its
// browser clear their own copies of the texts, so whatever is found is the
// module's. A free block's first bytes hold the heap's own list, so the
// texts are looked for by their second halves.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tests/host/host_fixture.h"

namespace {

// The secret: 32 plaintext bytes and their text as DesCrypto writes it.
constexpr unsigned char kPlainBytes[32] = {0x5A, 0xC3, 0x96, 0x1E, 0x7B, 0x28, 0xF4, 0x0D, 0x91, 0x3E, 0x6F,
                                           0xA2, 0x58, 0xC7, 0x04, 0xBD, 0x2F, 0xE9, 0x73, 0x16, 0x8A, 0xD5,
                                           0x4C, 0xB0, 0x67, 0x1F, 0xE2, 0x39, 0x95, 0x0A, 0xCB, 0x7E};
constexpr char kPlainHex[] = "5AC3961E7B28F40D913E6FA258C704BD2FE973168AD54CB0671FE239950ACB7E";

bool HoldsSecret(const unsigned char* p, std::size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  const std::string_view plain(reinterpret_cast<const char*>(kPlainBytes) + 16, 16);
  const std::string_view hex(kPlainHex + 32, 32);
  return bytes.find(plain) != std::string_view::npos || bytes.find(hex) != std::string_view::npos;
}

#if defined(_WIN32)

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


// In front of every block; 16-aligned, so the payload is too.
struct alignas(16) Block {
  std::size_t size;
  bool module;
  Block* prev;
  Block* next;
};
static_assert(sizeof(Block) % 16 == 0);

Block g_live{};  // the module's live blocks, in a ring
std::uintptr_t g_moduleStart = 0;
std::uintptr_t g_moduleEnd = 0;
thread_local bool t_inHook = false;
std::size_t g_moduleBlocks = 0;
std::size_t g_secretsFreed = 0;

// Whether the allocation is made on behalf of the module: one of its
// functions is on the stack.
bool CalledFromModule() {
  if (g_moduleStart == 0) return false;
  void* frames[24];
  const int n = backtrace(frames, 24);
  for (int i = 0; i < n; ++i) {
    const auto a = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (a >= g_moduleStart && a < g_moduleEnd) return true;
  }
  return false;
}

void* Allocate(std::size_t size) {
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + (size == 0 ? 1 : size)));
  if (b == nullptr) return nullptr;
  b->size = size;
  b->module = false;
  b->prev = b->next = nullptr;
  if (!t_inHook) {
    t_inHook = true;
    b->module = CalledFromModule();
    t_inHook = false;
  }
  if (b->module) {
    if (g_live.next == nullptr) g_live.next = g_live.prev = &g_live;
    b->next = g_live.next;
    b->prev = &g_live;
    g_live.next->prev = b;
    g_live.next = b;
    ++g_moduleBlocks;
  }
  return b + 1;
}

void Free(void* p) {
  if (p == nullptr) return;
  Block* b = static_cast<Block*>(p) - 1;
  if (b->module) {
    if (HoldsSecret(static_cast<unsigned char*>(p), b->size)) ++g_secretsFreed;
    b->prev->next = b->next;
    b->next->prev = b->prev;
  }
  std::free(b);
}

std::size_t LiveBlocksHoldingTheSecret() {
  std::size_t n = 0;
  if (g_live.next == nullptr) return 0;
  for (Block* b = g_live.next; b != &g_live; b = b->next)
    if (HoldsSecret(reinterpret_cast<unsigned char*>(b + 1), b->size)) ++n;
  return n;
}

int FindModule(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "npLumoBWebATM") == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    const std::uintptr_t end = start + ph.p_memsz;
    if (g_moduleStart == 0 || start < g_moduleStart) g_moduleStart = start;
    if (end > g_moduleEnd) g_moduleEnd = end;
  }
  return 1;
}

void WatchTheModule() { dl_iterate_phdr(FindModule, nullptr); }

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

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
  ASSERT_NE(g_moduleStart, 0u) << "the module is not mapped";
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
  EXPECT_GT(g_moduleBlocks, 0u) << "the module's allocations were not seen";
  EXPECT_EQ(g_secretsFreed, 0u) << "blocks freed with the plaintext in them";
  EXPECT_EQ(LiveBlocksHoldingTheSecret(), 0u) << "blocks still holding the plaintext";
#endif
}

}  // namespace
