// The system's picture loader behind one call: a picture file held in memory
// (GIF, and whatever else the system reads) decoded to pixels. gdk-pixbuf on
// Linux, loaded at run time; the OLE picture loader on Windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

struct DecodedPicture {
  int width = 0;   // pixels at the display's resolution
  int height = 0;
  // width × height values 0xAARRGGBB, rows top down; alpha is 0 where the
  // picture is transparent and 255 elsewhere.
  std::vector<std::uint32_t> pixels;
};

// False when the loader is missing or refuses the bytes; out is then empty.
bool DecodePicture(const std::uint8_t* data, std::size_t size, DecodedPicture& out);

}  // namespace plat
