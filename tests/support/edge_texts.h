// Texts for the length-rule tables of the method tests: a unit repeated
// (ASCII, or a Chinese character of two code-page-950 bytes) and a text
// filled out with digits to a length.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

inline std::string Times(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

inline std::string Padded(std::string text, std::size_t n) {
  text.resize(n, '0');
  return text;
}

}  // namespace test_support
