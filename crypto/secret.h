// Buffers for key material: keys, round keys, PIN blocks, plaintexts. Each
// wipes itself when it goes out of scope, on error paths too, with a wipe the
// optimiser cannot drop.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace crypto {

// Overwrites n bytes at p with zeros; never elided as a dead store.
void SecureWipe(void* p, std::size_t n);

// A fixed-size secret of N bytes, zeroed at construction.
template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }

  void Wipe() { SecureWipe(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A secret of a size known only at run time, zeroed at construction. The
// allocation does not throw: ok() is false when memory was short.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t n);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  bool ok() const { return ok_; }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  char* chars() { return reinterpret_cast<char*>(bytes_.get()); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  bool ok_ = true;
};

// Equality of two byte runs in time that depends only on n.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

}  // namespace crypto
