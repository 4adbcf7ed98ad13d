// Random methods with random arguments through the browser glue, on up to
// three instances with page addresses of any bytes, some destroyed while
// the page still holds their objects: every call must answer (or raise an
// exception) and leave the browser's memory and reference counts balanced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

// The page address: the admitted one, none at all, or any bytes.
std::optional<std::string> PageAddress(fuzz::Input& in) {
  switch (in.Byte() % 3) {
    case 0: return std::string(LUMO_ADMITTED_PAGE);
    case 1: return std::nullopt;
    default: return Text(in);
  }
}

std::string MethodName(fuzz::Input& in) {
  constexpr std::size_t kNames = script::kMethodIndex.size() + script::kNamesWithoutOperation.size();
  const std::size_t pick = in.Byte() % (kNames + 1);
  if (pick < script::kMethodIndex.size()) return std::string(script::kMethodIndex[pick]);
  if (pick < kNames) return std::string(script::kNamesWithoutOperation[pick - script::kMethodIndex.size()]);
  return Text(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::headless::Reset();
  fuzz::Input in{data, size};
  {
    auto browser = nphost::Browser::FromEntryPoints(nphost::LinkedEntryPoints());
    if (browser->Start() != NPERR_NO_ERROR) std::abort();
    {
      std::vector<std::unique_ptr<nphost::Page>> pages;
      std::vector<nphost::Instance*> elements;
      std::vector<std::unique_ptr<nphost::ScriptObject>> objects;  // released before the pages
      const int pageCount = 1 + in.Byte() % 3;
      for (int i = 0; i < pageCount; ++i) {
        pages.push_back(browser->OpenPage(PageAddress(in)));
        elements.push_back(&pages.back()->AddElement());
        objects.push_back(elements.back()->Scriptable());
        objects.push_back(pages.back()->WindowObject("pluginobj"));
      }
      for (int call = 0; call < 12 && in.n > 0; ++call) {
        const std::uint8_t op = in.Byte();
        if (op % 8 == 7) {
          // The instance goes; the page keeps its objects and calls on.
          nphost::Instance* element = elements[in.Byte() % elements.size()];
          if (element->Alive()) element->Destroy();
          continue;
        }
        nphost::ScriptObject* object = objects[op % objects.size()].get();
        if (object == nullptr) continue;
        const std::string name = MethodName(in);
        std::vector<nphost::JsValue> args(in.Byte() % 10);
        for (auto& a : args) a = RandomValue(in);
        object->Call(name, args);
      }
      objects.clear();
    }
    const std::string problems = browser->Problems();
    if (!problems.empty()) {
      std::fprintf(stderr, "%s", problems.c_str());
      std::abort();
    }
  }
  return 0;
}
