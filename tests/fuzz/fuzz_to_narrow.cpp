// Arbitrary bytes as a UTF-8 argument: the conversion must stay inside its
// input, answer at most two bytes per input byte, and never hold a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "script/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string narrow;
  if (script::ToNarrowString(std::string_view(input.data(), input.size()), narrow)) {
    if (narrow.size() > 2 * size || narrow.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
