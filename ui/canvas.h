// An off-screen picture of opaque 0xAARRGGBB pixels: what the picture
// control draws into and copies to its window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace ui {

class Canvas {
 public:
  // The largest canvas made, in pixels: a screen descriptor may ask for four
  // billion of them.
  static constexpr std::size_t kMaxPixels = std::size_t{1} << 24;

  // False, leaving the canvas empty, for an empty or too large size.
  bool Create(int width, int height);
  void Release();

  bool Empty() const { return m_pixels.empty(); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  const std::vector<std::uint32_t>& Pixels() const { return m_pixels; }
  std::uint32_t At(int x, int y) const {
    return m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)];
  }

  // Every operation clips to the canvas.
  void Fill(int x, int y, int width, int height, std::uint32_t argb);
  // The picture scaled to width × height at (x, y); its transparent pixels
  // leave the canvas as it is.
  void Render(const plat::DecodedPicture& picture, int x, int y, int width, int height);
  // width × height pixels of source at (sx, sy) to (dx, dy) of this canvas.
  void Copy(const Canvas& source, int sx, int sy, int width, int height, int dx, int dy);

 private:
  int m_width = 0;
  int m_height = 0;
  std::vector<std::uint32_t> m_pixels;
};

}  // namespace ui
