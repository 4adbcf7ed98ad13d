#include "ui/gif_walk.h"

#include <utility>

namespace ui {
namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

GifWalk::Block GifWalk::Kind() const {
  if (m_position >= m_dataSize) return Block::Unknown;
  const std::uint8_t first = m_data[m_position];
  if (first == kImage) return Block::Image;
  if (first == kTrailer) return Block::Trailer;
  if (first != kExtension || m_dataSize - m_position < 2) return Block::Unknown;
  switch (m_data[m_position + 1]) {
    case 0xFF: return Block::Application;
    case 0xFE: return Block::Comment;
    case 0xF9: return Block::GraphicControl;
    case 0x01: return Block::PlainText;
    default: return Block::Unknown;
  }
}

// Sub-blocks up to and with the zero terminator; fails where a size byte or
// the data it announces lies beyond the file.
bool GifWalk::ChainLength(std::size_t at, std::size_t& length) const {
  std::size_t p = at;
  for (;;) {
    if (p >= m_dataSize) return false;
    const std::size_t n = m_data[p];
    if (n == 0) break;
    if (m_dataSize - p - 1 < n) return false;
    p += n + 1;
  }
  length = p + 1 - at;
  return true;
}

bool GifWalk::BlockLength(std::size_t& length) const {
  const std::size_t left = m_dataSize - m_position;  // Kind() saw at least one byte
  std::size_t fixed = 0;
  switch (Kind()) {
    case Block::Application: fixed = 14; break;
    case Block::Comment: fixed = 2; break;
    case Block::GraphicControl: length = 8; return length <= left;
    case Block::PlainText: fixed = 15; break;
    case Block::Image: {
      if (left < 10) return false;
      const std::uint8_t flags = m_data[m_position + 9];
      fixed = 11 + TableSize(flags);
      break;
    }
    case Block::Trailer: length = 1; return true;
    case Block::Unknown: return false;
  }
  if (left < fixed) return false;
  std::size_t chain = 0;
  if (!ChainLength(m_position + fixed, chain)) return false;
  length = fixed + chain;
  return true;
}

bool GifWalk::Advance() {
  std::size_t length = 0;
  if (!BlockLength(length) || length > m_dataSize - m_position) return false;
  m_position += length;
  return true;
}

bool GifWalk::WalkGraphicBlock(Run& run) {
  run = Run{};
  Block kind = Kind();
  while (kind == Block::Application || kind == Block::Comment) {
    if (!Advance()) return false;
    kind = Kind();
  }
  if (kind == Block::Unknown || kind == Block::Trailer) return false;
  run.first = m_position;
  if (kind == Block::GraphicControl) {
    // Extensions between the control extension and its image belong to the
    // image's run; a later control extension is the one that applies.
    do {
      if (kind == Block::GraphicControl) run.control = m_position;
      if (!Advance()) return false;
      kind = Kind();
    } while (kind == Block::Application || kind == Block::Comment || kind == Block::GraphicControl);
    if (kind == Block::Unknown || kind == Block::Trailer) return false;
  }
  run.graphic = m_position;
  return Advance();
}

bool GifWalk::SkipGraphicBlock() {
  Run run;
  return WalkGraphicBlock(run);
}

bool GifWalk::ExtractFrame(GifFrameCut& out) {
  const std::size_t from = m_position;
  Run run;
  if (!WalkGraphicBlock(run)) {
    m_position = from;
    return false;
  }
  const std::size_t first = run.first;
  const std::size_t end = m_position;

  GifFrameCut cut;
  const std::size_t head = Start();
  cut.file.reserve(head + (end - first) + 1);
  cut.file.assign(m_data, m_data + head);
  cut.file.insert(cut.file.end(), m_data + first, m_data + end);
  cut.file.push_back(kTrailer);
  if (run.control != 0) {
    cut.delay = Le16(m_data + run.control + 4);
    cut.disposal = (m_data[run.control + 3] >> 2) & 7u;
  }
  if (m_data[run.graphic] == kImage) {
    const std::uint8_t* d = m_data + run.graphic;
    cut.hasArea = true;
    cut.x = Le16(d + 1);
    cut.y = Le16(d + 3);
    cut.width = Le16(d + 5);
    cut.height = Le16(d + 7);
  }
  out = std::move(cut);
  return true;
}

}  // namespace ui
