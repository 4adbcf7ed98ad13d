// Buffers for key material: keys, round keys, PIN blocks, plaintexts. Each
// wipes itself when it goes out of scope, on error paths too, with a wipe the
// optimiser cannot drop.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace crypto {

// Overwrites n bytes at p with zeros through a call the compiler cannot see
// into, so it is never elided as a dead store.
void SecureWipeOpaque(void* p, std::size_t n);

// Overwrites n bytes at p with zeros; never elided as a dead store. Inline
// where the compiler takes an empty asm that reads the bytes as a barrier:
// the stores must then happen, and short wipes cost no call.
inline void SecureWipe(void* p, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  SecureWipeOpaque(p, n);
#endif
}

// A fixed-size secret of N bytes, zeroed at construction.
template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }

  std::uint8_t* data() { return m_bytes.data(); }
  const std::uint8_t* data() const { return m_bytes.data(); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t& operator[](std::size_t i) { return m_bytes[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return m_bytes[i]; }
  std::span<std::uint8_t, N> span() { return m_bytes; }
  std::span<const std::uint8_t, N> span() const { return m_bytes; }

  void Wipe() { SecureWipe(m_bytes.data(), N); }

 private:
  std::array<std::uint8_t, N> m_bytes{};
};

// Room for up to N secret bytes, of which a call fills only what its data
// needs, for short data in a buffer sized for the longest: only the bytes
// ever handed out are wiped when the buffer goes, instead of zeroing and
// wiping all N. Nothing may be read or written before Use or Claim.
template <std::size_t N>
class SecretScratch {
 public:
  SecretScratch() {}  // deliberately not zeroed: only what is handed out is
  SecretScratch(const SecretScratch&) = delete;
  SecretScratch& operator=(const SecretScratch&) = delete;
  ~SecretScratch() { SecureWipe(m_bytes, m_claimed); }

  // The first n bytes (at most N), not zeroed but for the last, which an
  // odd count of hex digits fills only by half; the caller writes the
  // others before it reads them. Earlier parts stay covered by the wipe.
  std::uint8_t* Use(std::size_t n) {
    n = std::min(n, N);
    if (n > m_claimed) m_claimed = n;
    if (n != 0) m_bytes[n - 1] = 0;
    return m_bytes;
  }
  // The same, all n bytes zeroed.
  std::uint8_t* Claim(std::size_t n) {
    std::fill_n(Use(n), std::min(n, N), std::uint8_t{0});
    return m_bytes;
  }
  std::size_t Claimed() const { return m_claimed; }
  std::uint8_t* data() { return m_bytes; }
  static constexpr std::size_t size() { return N; }

 private:
  std::uint8_t m_bytes[N];
  std::size_t m_claimed = 0;
};

// A secret of a size known only at run time, zeroed at construction. The
// allocation does not throw: ok() is false when memory was short.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t n);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  bool ok() const { return m_ok; }
  std::uint8_t* data() { return m_bytes.get(); }
  const std::uint8_t* data() const { return m_bytes.get(); }
  std::size_t size() const { return m_size; }
  char* chars() { return reinterpret_cast<char*>(m_bytes.get()); }

 private:
  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::size_t m_size = 0;
  bool m_ok = true;
};

// Zeroes a text's whole buffer, the room past its end included, and empties
// it: what a shorter or cleared text leaves behind is gone too.
inline void WipeString(std::string& s) {
  // The buffer holds capacity() characters and the terminating NUL.
  SecureWipe(s.data(), s.capacity() + 1);
  s.clear();
}

// A text that may hold a secret (a key, a PIN, decrypted data). It wipes its
// whole buffer when it goes and when it is assigned to; to everything that
// fills or reads it, it is a std::string. A function that lets it grow
// through that std::string frees the old buffer unwiped, so such a function
// fills a text of its own, which is then put in with KeepString.
class WipedString : public std::string {
 public:
  WipedString() = default;
  explicit WipedString(std::string_view v) : std::string(v) {}
  WipedString(const WipedString& v) : std::string(v) {}
  WipedString& operator=(const WipedString& v) { return Set(v); }
  WipedString& operator=(std::string_view v) { return Set(v); }
  WipedString& operator=(const char* v) { return Set(v); }
  WipedString& operator=(std::string&& v);
  ~WipedString() { WipeString(*this); }

 private:
  WipedString& Set(std::string_view v);
};

// to := v as a wiped string is assigned: where v fits the old buffer, the
// old text's tail past the new end is zeroed; where it does not, the old
// buffer is wiped before it is freed (v may lie in it).
void AssignWiped(std::string& to, std::string_view v);

// to := value, the old buffer of to wiped first; value is left empty, with
// that wiped buffer.
void KeepString(std::string& to, std::string& value);

// Equality of two byte runs in time that depends only on n.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

}  // namespace crypto
