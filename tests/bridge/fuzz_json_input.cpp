// Any text through ParseBounded and through the tree parser alone
// (ParseBoundedFully): the streaming reader that takes most text must answer
// exactly what the tree parser does, value, number kinds and error alike.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/json_input.h"
#include "tests/bridge/same_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error, fullyError;
  const bridge::Json v = bridge::ParseBounded(text, &error);
  const bridge::Json fully = bridge::ParseBoundedFully(text, &fullyError);
  if (!bridgetest::SameJson(v, fully) || error != fullyError) std::abort();
  return 0;
}
