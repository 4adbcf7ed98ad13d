// Native-messaging frames: a 32-bit length in the machine's byte order, then
// that many bytes of UTF-8 JSON. Frames above the cap are skipped whole, so
// the stream stays in step and the sender gets an error instead of a hang.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bridge {

// What the browser may send in one message to the bridge (its own limit for
// messages to a host is far higher), and what the bridge ever sends back
// (the browser's limit for a host's messages is 1 MiB).
constexpr std::uint32_t kMaxMessageBytes = 1u << 20;

enum class FrameStatus {
  Ok,         // body holds one message
  End,        // the stream ended between frames
  Truncated,  // the stream ended inside a frame
  TooLarge,   // a frame above the cap was read and dropped
};

// Reads up to size bytes; 0 at the end of the stream.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

class FrameReader {
 public:
  explicit FrameReader(ByteSource source, std::uint32_t maxBytes = kMaxMessageBytes)
      : m_source(std::move(source)), m_max(maxBytes) {}

  FrameStatus Next(std::string& body);
  std::uint32_t LastLength() const { return m_lastLength; }

 private:
  bool ReadExactly(char* out, std::size_t n);

  ByteSource m_source;
  std::uint32_t m_max;
  std::uint32_t m_lastLength = 0;
};

// The frame for one message (length prefix and body).
std::string EncodeFrame(std::string_view body);

}  // namespace bridge
