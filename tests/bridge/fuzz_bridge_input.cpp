// What a browser or a local program can put in front of the bridge: native-
// messaging frames (first byte: how many bytes a read hands over) and HTTP
// requests on the loopback port. Nothing may crash, hang or read astray.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/frame.h"
#include "bridge/loopback.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::size_t step = in.Byte() % 16 + 1;
  const std::string bytes(in.Take(size));

  std::size_t pos = 0;
  bridge::FrameReader frames(
      [&](char* out, std::size_t n) {
        const std::size_t k = std::min({n, step, bytes.size() - pos});
        std::memcpy(out, bytes.data() + pos, k);
        pos += k;
        return k;
      },
      64);
  std::string body;
  for (int i = 0; i < 1000 && frames.Next(body) != bridge::FrameStatus::End && pos < bytes.size(); ++i) {
  }

  std::string_view rest = bytes;
  for (int i = 0; i < 100; ++i) {
    bridge::HttpRequest request;
    std::size_t consumed = 0;
    if (bridge::ParseHttpRequest(rest, request, consumed) != bridge::ParseStatus::Ok) break;
    if (consumed == 0 || consumed > rest.size()) std::abort();
    (void)request.Header("host");
    (void)bridge::FormatHttpResponse({403, request.body, ""});
    rest.remove_prefix(consumed);
  }
  return 0;
}
