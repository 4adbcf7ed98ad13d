// Block-level reading of a GIF file: the walk over its blocks, the counting
// of its graphic blocks and the cutting out of one image as a GIF file of its
// own. No image data is decoded here. Every length read from the file is
// checked against the bytes that remain, so a truncated or hostile file ends
// the walk instead of reading past its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ui {

// One image cut out of a GIF: a complete GIF file that holds only it.
struct GifFrameCut {
  std::vector<std::uint8_t> file;  // header, screen descriptor, colour table, run, trailer
  std::int32_t delay = -1;         // hundredths of a second; -1 without a graphic control extension
  std::uint32_t disposal = 0;      // 0 to 7; 0 without a graphic control extension
  bool hasArea = false;            // an image descriptor gave the four values below
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class GifWalk {
 public:
  // tableSize: bytes of the global colour table that follows the 13 bytes of
  // header and logical screen descriptor.
  GifWalk(const std::uint8_t* data, std::size_t size, std::size_t tableSize)
      : m_data(data), m_dataSize(size), m_tableSize(tableSize), m_position(Start()) {}

  std::size_t Start() const { return 13 + m_tableSize; }
  std::size_t Position() const { return m_position; }
  void Rewind() { m_position = Start(); }

  // Passes over one image or plain text block with the extensions before it.
  bool SkipGraphicBlock();
  // The same walk, cutting out what it passed; out is untouched on failure.
  bool ExtractFrame(GifFrameCut& out);

  // Bytes of the global colour table that a screen descriptor's flags give.
  static std::size_t TableSize(std::uint8_t flags) {
    return (flags & 0x80u) != 0 ? 3u * (std::size_t{2} << (flags & 7u)) : 0u;
  }

 private:
  enum class Block { Application, Comment, GraphicControl, PlainText, Image, Trailer, Unknown };

  Block Kind() const;
  bool ChainLength(std::size_t at, std::size_t& length) const;
  bool BlockLength(std::size_t& length) const;
  bool Advance();
  // Where one graphic block's run starts, where its graphic control
  // extension is (0 for none) and where its image or plain text block is.
  struct Run {
    std::size_t first = 0;
    std::size_t control = 0;
    std::size_t graphic = 0;
  };
  // From the current block over extensions to the end of the image or plain
  // text block.
  bool WalkGraphicBlock(Run& run);

  const std::uint8_t* m_data;
  std::size_t m_dataSize;
  std::size_t m_tableSize;
  std::size_t m_position;
};

}  // namespace ui
