// Builds GIF files block by block for the tests: a 128-colour global table
// and image data as uncompressed LZW (8-bit codes with a clear code often
// enough that the code width never grows), which every decoder reads.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/colour.h"

namespace uitest {

class GifBuilder {
 public:
  GifBuilder(int width, int height, const std::vector<ui::Rgb>& palette) {
    Bytes("GIF89a");
    Le16(width);
    Le16(height);
    m_out.push_back(0xF6);  // global table of 128 colours, 7 bits of colour resolution
    m_out.push_back(0);     // background colour index
    m_out.push_back(0);     // aspect ratio
    for (int i = 0; i < 128; ++i) {
      const ui::Rgb c = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : ui::Rgb{};
      m_out.insert(m_out.end(), {c.r, c.g, c.b});
    }
  }

  GifBuilder& Control(int delay, int disposal, int transparent = -1) {
    m_out.insert(m_out.end(), {0x21, 0xF9, 0x04});
    m_out.push_back(static_cast<std::uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)));
    Le16(delay);
    m_out.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    m_out.push_back(0);
    return *this;
  }
  GifBuilder& Comment(const std::string& text) {
    m_out.insert(m_out.end(), {0x21, 0xFE});
    Chain(std::vector<std::uint8_t>(text.begin(), text.end()));
    return *this;
  }
  GifBuilder& Application() {
    m_out.insert(m_out.end(), {0x21, 0xFF, 0x0B});
    Bytes("NETSCAPE2.0");
    Chain({0x01, 0x00, 0x00});
    return *this;
  }
  GifBuilder& PlainText(const std::string& text) {
    m_out.insert(m_out.end(), {0x21, 0x01, 0x0C});
    for (int i = 0; i < 12; ++i) m_out.push_back(0);
    Chain(std::vector<std::uint8_t>(text.begin(), text.end()));
    return *this;
  }
  // An image of one colour index.
  GifBuilder& Image(int x, int y, int w, int h, std::uint8_t index) {
    return Image(x, y, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h), index));
  }
  GifBuilder& Image(int x, int y, int w, int h, const std::vector<std::uint8_t>& indices) {
    m_out.push_back(0x2C);
    Le16(x);
    Le16(y);
    Le16(w);
    Le16(h);
    m_out.push_back(0);  // no local table, not interlaced
    m_out.push_back(7);  // minimum code size
    std::vector<std::uint8_t> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (i % 100 == 0) codes.push_back(128);  // clear
      codes.push_back(indices[i]);
    }
    codes.push_back(129);  // end of information
    Chain(codes);
    return *this;
  }
  GifBuilder& Raw(const std::vector<std::uint8_t>& bytes) {
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<std::uint8_t> Finish() {
    m_out.push_back(0x3B);
    return m_out;
  }
  // The bytes so far, without a trailer.
  std::vector<std::uint8_t> Cut() const { return m_out; }

  static constexpr std::size_t kHeaderSize = 13 + 3 * 128;

 private:
  void Bytes(const char* s) {
    for (; *s; ++s) m_out.push_back(static_cast<std::uint8_t>(*s));
  }
  void Le16(int v) {
    m_out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    m_out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  void Chain(const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); i += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - i);
      m_out.push_back(static_cast<std::uint8_t>(n));
      m_out.insert(m_out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    m_out.push_back(0);
  }

  std::vector<std::uint8_t> m_out;
};

}  // namespace uitest
