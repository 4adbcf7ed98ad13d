// Colours of the dialog: RGB triples, and the system colours by the numbers
// Windows gives them.
#pragma once
#include <cstdint>

namespace ui {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend constexpr bool operator==(Rgb, Rgb) = default;
};

// 0xAARRGGBB, opaque: the pixel format of canvases and screenshots.
constexpr std::uint32_t ToArgb(Rgb c) {
  return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}
constexpr Rgb FromArgb(std::uint32_t v) {
  return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

constexpr int kColorMenu = 4;
constexpr int kColorBtnFace = 15;
constexpr int kColorBtnText = 18;

}  // namespace ui
