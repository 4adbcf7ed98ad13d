// A fuzz input read front to back; past its end every byte reads as 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

struct Input {
  const std::uint8_t* p;
  std::size_t n;

  std::uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // The next `want` bytes, or as many as are left.
  std::string_view Take(std::size_t want) {
    const std::size_t len = want < n ? want : n;
    const std::string_view s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

}  // namespace fuzz
