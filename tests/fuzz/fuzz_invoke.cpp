// Random methods with random arguments through the browser glue: every call
// must answer (or raise an exception) and leave the browser's memory and
// reference counts balanced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "script/names.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/host/linked_module.h"


namespace {

// A text: a length byte, then that many bytes.
std::string Text(fuzz::Input& in) { return std::string(in.Take(in.Byte())); }

nphost::JsValue RandomValue(fuzz::Input& in) {
  switch (in.Byte() % 7) {
    case 0: return nphost::JsValue::Int(static_cast<std::int32_t>(in.Byte()) - 8);
    case 1: {
      std::int64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | in.Byte();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return nphost::JsValue::Double(d);
    }
    case 2: return nphost::JsValue::Bool(in.Byte() & 1);
    case 3: return nphost::JsValue::Null();
    case 4: return {};
    default: return nphost::JsValue::Str(Text(in));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::headless::Reset();
  fuzz::Input in{data, size};
  {
    auto browser = nphost::Browser::FromEntryPoints(nphost::LinkedEntryPoints());
    if (browser->Start() != NPERR_NO_ERROR) std::abort();
    {
      auto page = browser->OpenPage(LUMO_ADMITTED_PAGE);
      auto object = page->AddElement().Scriptable();
      constexpr std::size_t kNames = script::kMethodIndex.size() + script::kNamesWithoutOperation.size();
      for (int call = 0; call < 8 && in.n > 0; ++call) {
        const std::size_t pick = in.Byte() % (kNames + 1);
        std::string name;
        if (pick < script::kMethodIndex.size()) {
          name = script::kMethodIndex[pick];
        } else if (pick < kNames) {
          name = script::kNamesWithoutOperation[pick - script::kMethodIndex.size()];
        } else {
          name = Text(in);
        }
        std::vector<nphost::JsValue> args(in.Byte() % 10);
        for (auto& a : args) a = RandomValue(in);
        object->Call(name, args);
      }
    }
    const std::string problems = browser->Problems();
    if (!problems.empty()) {
      std::fprintf(stderr, "%s", problems.c_str());
      std::abort();
    }
  }
  return 0;
}
