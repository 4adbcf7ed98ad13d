// What a decryption leaves in the module's own heap memory. This program
// replaces operator new and delete: every block the module allocates is
// looked at when it is freed, and what is still allocated at the end, for
// the plaintext's bytes and its hex text. Strings handed to the browser are
// the browser's (the test host's malloc) and are not looked at.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tests/host/host_fixture.h"

namespace {

// The secret: eight plaintext bytes and their text as DesCrypto writes it.
constexpr unsigned char kPlainBytes[8] = {0x5A, 0xC3, 0x96, 0x1E, 0x7B, 0x28, 0xF4, 0x0D};
constexpr char kPlainHex[] = "5AC3961E7B28F40D";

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

bool HoldsSecret(const unsigned char* p, std::size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  return bytes.find(std::string_view(reinterpret_cast<const char*>(kPlainBytes), sizeof kPlainBytes)) !=
             std::string_view::npos ||
         bytes.find(kPlainHex) != std::string_view::npos;
}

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

namespace {

using nphost::JsValue;

class HeapTest : public nphost::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    dl_iterate_phdr(FindModule, nullptr);
  }
};

TEST_F(HeapTest, NoPlaintextRemainsInTheModulesMemoryAfterTheInstanceGoes) {
  ASSERT_NE(g_moduleStart, 0u) << "the module is not mapped";
  const JsValue key = JsValue::Str("0123456789ABCDEF");
  {
    nphost::Page& page = OpenPage();
    nphost::Instance& element = page.AddElement();
    auto object = element.Scriptable();
    // The plaintext goes in as an argument, comes back out of a decryption
    // into the registers and to the page, and is then overwritten by a longer
    // value (the register's buffer grows).
    ASSERT_TRUE(object->Invoke("DesCrypto", {JsValue::Int(0), JsValue::Int(0), JsValue::Int(8), key,
                                             JsValue::Str(kPlainHex)})
                    .IsInt(0));
    const JsValue cipher = object->Invoke("GetRespData");
    ASSERT_EQ(cipher.s.size(), 16u);
    ASSERT_TRUE(object->Invoke("DesCrypto", {JsValue::Int(1), JsValue::Int(0), JsValue::Int(8), key, cipher})
                    .IsInt(0));
    EXPECT_TRUE(object->Invoke("GetRespData").IsString(kPlainHex));
    ASSERT_TRUE(object->Invoke("DesCrypto", {JsValue::Int(0), JsValue::Int(0), JsValue::Int(8), key,
                                             JsValue::Str(std::string(64, 'A'))})
                    .IsInt(0));
    ASSERT_TRUE(object->Invoke("DesCrypto", {JsValue::Int(1), JsValue::Int(0), JsValue::Int(8), key, cipher})
                    .IsInt(0));
    EXPECT_EQ(element.Destroy(), NPERR_NO_ERROR);
  }
  pages.clear();
  EXPECT_GT(g_moduleBlocks, 0u) << "the module's allocations were not seen";
  EXPECT_EQ(g_secretsFreed, 0u) << "blocks freed with the plaintext in them";
  EXPECT_EQ(LiveBlocksHoldingTheSecret(), 0u) << "blocks still holding the plaintext";
}

}  // namespace
