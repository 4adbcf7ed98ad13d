// Helpers shared by the crypto tests: hex conversion for expectations, the
// known-answer files and a seeded random source.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex);
std::string ToHex(const std::uint8_t* p, std::size_t n);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// One data line of a known-answer file: its section and whitespace tokens.
struct VectorLine {
  std::string section;
  std::vector<std::string> fields;
  int lineNumber = 0;
};

// Reads tests/crypto/vectors/<name>; '#' starts a comment, "[name]" a section.
std::vector<VectorLine> ReadVectors(const std::string& name);

// A fixed seed per test, so that a failure repeats.
inline std::mt19937_64 Rng(std::uint64_t seed) { return std::mt19937_64(seed); }
Bytes RandomBytes(std::mt19937_64& rng, std::size_t n);

}  // namespace crypto_test
