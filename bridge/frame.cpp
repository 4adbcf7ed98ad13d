#include "bridge/frame.h"

#include <cstring>

#include "crypto/secret.h"

namespace bridge {

bool FrameReader::ReadExactly(char* out, std::size_t n) {
  while (n > 0) {
    const std::size_t got = m_source(out, n);
    if (got == 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

FrameStatus FrameReader::Next(std::string& body) {
  body.clear();
  char prefix[4];
  const std::size_t first = m_source(prefix, sizeof prefix);
  if (first == 0) return FrameStatus::End;
  if (!ReadExactly(prefix + first, sizeof prefix - first)) return FrameStatus::Truncated;
  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);
  m_lastLength = length;
  if (length > m_max) {
    // Dropped in pieces: an oversized frame never costs its size in memory.
    char sink[4096];
    std::uint32_t left = length;
    while (left > 0) {
      const std::size_t step = left < sizeof sink ? left : sizeof sink;
      const bool read = ReadExactly(sink, step);
      crypto::SecureWipe(sink, sizeof sink);
      if (!read) return FrameStatus::Truncated;
      left -= static_cast<std::uint32_t>(step);
    }
    return FrameStatus::TooLarge;
  }
  body.resize(length);
  if (!ReadExactly(body.data(), length)) {
    body.clear();
    return FrameStatus::Truncated;
  }
  return FrameStatus::Ok;
}

std::string EncodeFrame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length + body.size(), '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  std::memcpy(frame.data() + sizeof length, body.data(), body.size());
  return frame;
}

}  // namespace bridge
