#include "ui/canvas.h"

#include <algorithm>

namespace ui {
namespace {

std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

}  // namespace

bool Canvas::Create(int width, int height) {
  Release();
  if (width <= 0 || height <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (n > kMaxPixels) return false;
  m_pixels.assign(n, 0xFF000000u);
  m_width = width;
  m_height = height;
  return true;
}

void Canvas::Release() {
  m_pixels = {};
  m_width = 0;
  m_height = 0;
}

void Canvas::Fill(int x, int y, int width, int height, std::uint32_t argb) {
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(x) + width, m_width));
  const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(y) + height, m_height));
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) m_pixels[Index(px, py, m_width)] = argb;
}

void Canvas::Render(const plat::DecodedPicture& picture, int x, int y, int width, int height) {
  if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return;
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(x) + width, m_width));
  const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(y) + height, m_height));
  for (int py = y0; py < y1; ++py) {
    // Nearest source pixel; the same pixel when the sizes agree.
    const int sy = static_cast<int>(static_cast<long long>(py - y) * picture.height / height);
    for (int px = x0; px < x1; ++px) {
      const int sx = static_cast<int>(static_cast<long long>(px - x) * picture.width / width);
      const std::uint32_t v = picture.pixels[Index(sx, sy, picture.width)];
      if ((v >> 24) != 0) m_pixels[Index(px, py, m_width)] = v | 0xFF000000u;
    }
  }
}

void Canvas::Copy(const Canvas& source, int sx, int sy, int width, int height, int dx, int dy) {
  // Rows and columns that lie inside both canvases.
  const long long c0 = std::max({0LL, -static_cast<long long>(sx), -static_cast<long long>(dx)});
  const long long r0 = std::max({0LL, -static_cast<long long>(sy), -static_cast<long long>(dy)});
  const long long c1 = std::min({static_cast<long long>(width), static_cast<long long>(source.m_width) - sx,
                                 static_cast<long long>(m_width) - dx});
  const long long r1 = std::min({static_cast<long long>(height), static_cast<long long>(source.m_height) - sy,
                                 static_cast<long long>(m_height) - dy});
  for (long long row = r0; row < r1; ++row)
    for (long long col = c0; col < c1; ++col)
      m_pixels[Index(static_cast<int>(dx + col), static_cast<int>(dy + row), m_width)] =
          source.m_pixels[Index(static_cast<int>(sx + col), static_cast<int>(sy + row), source.m_width)];
}

}  // namespace ui
