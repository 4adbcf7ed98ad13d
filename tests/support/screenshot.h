// Screenshots that the dialog tests leave as artefacts: 0xAARRGGBB pixels
// written as a 24-bit BMP under artefacts/ of the test's working directory,
// and the colour checks made on them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/colour.h"

namespace shot {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // rows top down
  // Outside the picture: black, so that a check there fails without a crash.
  ui::Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    return ui::FromArgb(pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]);
  }
  // Pixels of exactly this colour inside [x0, x1) × [y0, y1).
  int Count(ui::Rgb c, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1 && y < height; ++y)
      for (int x = x0; x < x1 && x < width; ++x) n += At(x, y) == c;
    return n;
  }
};

// Answers the path written, empty on failure.
inline std::string Save(const Image& image, const std::string& name) {
  std::filesystem::create_directories("artefacts");
  const std::string path = "artefacts/" + name + ".bmp";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  const int row = (image.width * 3 + 3) & ~3;
  const std::uint32_t data = static_cast<std::uint32_t>(row * image.height);
  const auto le32 = [&](std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  const auto le16 = [&](std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("BM", 1, 2, f);
  le32(54 + data);
  le32(0);
  le32(54);
  le32(40);
  le32(static_cast<std::uint32_t>(image.width));
  le32(static_cast<std::uint32_t>(image.height));
  le16(1);
  le16(24);
  le32(0);
  le32(data);
  le32(2835);
  le32(2835);
  le32(0);
  le32(0);
  std::vector<unsigned char> line(static_cast<std::size_t>(row), 0);
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) {
      const ui::Rgb c = image.At(x, y);
      line[static_cast<std::size_t>(x * 3)] = c.b;
      line[static_cast<std::size_t>(x * 3 + 1)] = c.g;
      line[static_cast<std::size_t>(x * 3 + 2)] = c.r;
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
  return path;
}

}  // namespace shot
