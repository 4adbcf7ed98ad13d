#include "crypto/secret.h"

#include <cstring>
#include <new>

namespace crypto {
namespace {

// Called through a volatile pointer, so the compiler cannot prove what the
// call does and must keep it even right before the memory is freed.
void* (*const volatile g_memset)(void*, int, std::size_t) = std::memset;

}  // namespace

void SecureWipeOpaque(void* p, std::size_t n) {
  if (p != nullptr && n != 0) g_memset(p, 0, n);
}

void KeepString(std::string& to, std::string& value) {
  WipeString(to);
  to.swap(value);
  WipeString(value);
}

WipedString& WipedString::operator=(std::string&& v) {
  KeepString(*this, v);
  return *this;
}

void AssignWiped(std::string& to, std::string_view v) {
  if (v.size() > to.capacity()) {
    // A new buffer: made first (v may lie in the old one), the old one
    // wiped before it is freed.
    std::string fresh(v);
    KeepString(to, fresh);
    return;
  }
  to.assign(v);
  // The old text's tail past the new end.
  SecureWipe(to.data() + to.size(), to.capacity() - to.size() + 1);
}

WipedString& WipedString::Set(std::string_view v) {
  AssignWiped(*this, v);
  return *this;
}

SecretBytes::SecretBytes(std::size_t n) : m_bytes(n == 0 ? nullptr : new (std::nothrow) std::uint8_t[n]()),
                                          m_size(m_bytes ? n : 0),
                                          m_ok(n == 0 || m_bytes != nullptr) {}

SecretBytes::~SecretBytes() { SecureWipe(m_bytes.get(), m_size); }

bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  // Read through volatile so the loop is not turned into an early exit.
  const volatile std::uint8_t result = diff;
  return result == 0;
}

}  // namespace crypto
