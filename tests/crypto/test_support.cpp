/*
 * Converts between hex and bytes, reads known-answer files and makes repeatable random data for
 * the crypto tests. Hex is written in upper case, so expected values compared as text must be
 * upper case too. Random bytes come from a generator the caller owns, and each call moves it on,
 * so the order of calls decides the data.
 */
#include "test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace crypto_test {

Bytes FromHex(std::string_view hex) {
  Bytes out;
  // An odd last digit is dropped, so "ABC" gives the single byte AB. A pair such as "ZZ" makes
  // std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::vector<VectorLine> ReadVectors(const std::string& name) {
  std::ifstream in(std::string(LUMO_CRYPTO_VECTORS) + "/" + name);
  if (!in) throw std::runtime_error("cannot open vector file " + name);
  std::vector<VectorLine> lines;
  std::string section;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines and comments are counted too, so the number matches what an editor shows.
    ++number;
    // A '#' cuts the line wherever it stands, so a field cannot contain one.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    VectorLine v;
    v.section = section;
    v.lineNumber = number;
    for (std::string w; words >> w;) v.fields.push_back(w);
    if (v.fields.empty()) continue;
    // Only a lone bracketed word is a section; it applies to the lines after it and yields no
    // entry. A name with a space would be read as data.
    if (v.fields.size() == 1 && v.fields[0].front() == '[' && v.fields[0].back() == ']') {
      section = v.fields[0].substr(1, v.fields[0].size() - 2);
      continue;
    }
    lines.push_back(std::move(v));
  }
  return lines;
}

Bytes RandomBytes(std::mt19937_64& rng, std::size_t n) {
  Bytes b(n);
  // Each byte uses up one 64-bit draw and keeps its low 8 bits.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

}  // namespace crypto_test
