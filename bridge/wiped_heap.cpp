// The bridge program's heap wipes what it frees: every message, request,
// JSON value and argument text the bridge held for a call (a PIN, a session
// key in hex, decrypted data) is zeroed when its buffer goes, whichever
// library allocated it (the JSON parser's own buffers included), so nothing
// of a call lies in freed memory once it is answered. Messages are small and
// few; the cost of the wipe is not felt.
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#define LUMO_USABLE_SIZE _msize
#else
#include <malloc.h>
#define LUMO_USABLE_SIZE malloc_usable_size
#endif

#include "crypto/secret.h"

namespace {

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  crypto::SecureWipe(p, LUMO_USABLE_SIZE(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
