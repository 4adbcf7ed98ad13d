// Arbitrary bytes as a GIF file: the block walk and the frame extraction must
// stay inside the file, the counting and the cutting must agree, and every
// cut-out frame must be a file of the same head with a trailer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/gif_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  const std::vector<std::uint8_t> file(data, data + size);
  const std::size_t table = size > 10 ? ui::GifWalk::TableSize(file[10]) : 0;
  ui::GifWalk walk(file.data(), file.size(), table);
  std::size_t counted = 0;
  while (walk.SkipGraphicBlock()) {
    if (walk.Position() > size) std::abort();
    ++counted;
  }
  walk.Rewind();
  std::size_t cut = 0;
  ui::GifFrameCut frame;
  while (walk.ExtractFrame(frame)) {
    const std::size_t head = walk.Start();
    if (frame.file.size() < head + 2 || frame.file.back() != 0x3B) std::abort();
    if (std::memcmp(frame.file.data(), file.data(), head) != 0) std::abort();
    if (frame.disposal > 7 || frame.delay < -1 || frame.delay > 65535) std::abort();
    ++cut;
  }
  if (cut != counted) std::abort();
  return 0;
}
