#include "tests/module/heap_watch.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// In front of every block; 16-aligned, so the payload is too.
struct alignas(16) Block {
  std::size_t size;
  bool module;
  bool freed;
  Block* prev;
  Block* next;
};
static_assert(sizeof(Block) % 16 == 0);

Block g_ring{};  // the module's blocks, live and freed, in a ring
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::uintptr_t g_moduleStart = 0;
std::uintptr_t g_moduleEnd = 0;
thread_local bool t_inHook = false;
std::size_t g_moduleBlocks = 0;

struct Locked {
  Locked() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Locked() { g_lock.clear(std::memory_order_release); }
};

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
  b->freed = false;
  b->prev = b->next = nullptr;
  if (!t_inHook) {
    t_inHook = true;
    b->module = CalledFromModule();
    t_inHook = false;
  }
  if (b->module) {
    Locked lock;
    if (g_ring.next == nullptr) g_ring.next = g_ring.prev = &g_ring;
    b->next = g_ring.next;
    b->prev = &g_ring;
    g_ring.next->prev = b;
    g_ring.next = b;
    ++g_moduleBlocks;
  }
  return b + 1;
}

void Free(void* p) {
  if (p == nullptr) return;
  Block* b = static_cast<Block*>(p) - 1;
  if (b->module) {
    b->freed = true;  // kept as the module left it
    return;
  }
  std::free(b);
}

bool Holds(const Block* b, const std::vector<std::string_view>& texts) {
  const std::string_view bytes(reinterpret_cast<const char*>(b + 1), b->size);
  for (std::string_view t : texts)
    if (bytes.find(t) != std::string_view::npos) return true;
  return false;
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

namespace heapwatch {

bool WatchTheModule() {
  dl_iterate_phdr(FindModule, nullptr);
  return g_moduleStart != 0;
}

std::size_t ModuleBlocks() { return g_moduleBlocks; }

Found BlocksHolding(const std::vector<std::string_view>& texts) {
  Found found;
  Locked lock;
  if (g_ring.next == nullptr) return found;
  for (Block* b = g_ring.next; b != &g_ring; b = b->next) {
    if (!Holds(b, texts)) continue;
    ++(b->freed ? found.freed : found.live);
  }
  return found;
}

}  // namespace heapwatch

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
