#include <bit>
#include <cmath>
#include <new>
#include <utility>
#include <string>
#include <unordered_map>

#include "crypto/secret.h"
#include "script/methods.h"
#include "script/origin.h"
#include "script/text.h"

namespace script {

namespace {

// A text grown past this goes back to the heap, wiped, when its call ends:
// the sets keep only what ordinary arguments need.
constexpr std::size_t kKeptTextBytes = 512;

struct TextPool {
  TextSet* free = nullptr;
  TextPool() = default;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  ~TextPool() {
    while (free != nullptr) delete std::exchange(free, free->next);
  }
};
TextPool g_texts;

}  // namespace

void Call::ReleaseTexts() {
  for (unsigned m = made_; m != 0; m &= m - 1) {
    std::string& t = texts_->at[std::countr_zero(m)];
    // Bytes past the end are zero already: the text was empty and wiped
    // when this call took it.
    crypto::SecureWipe(t.data(), t.size());
    t.clear();
    if (t.capacity() > kKeptTextBytes) std::string().swap(t);
  }
  texts_->next = g_texts.free;
  g_texts.free = texts_;
  texts_ = nullptr;
}

crypto::WipedString& Call::Text(std::size_t i) {
  if (texts_ == nullptr) {
    if (g_texts.free != nullptr) {
      texts_ = std::exchange(g_texts.free, g_texts.free->next);
    } else {
      texts_ = new TextSet();
    }
  }
  made_ = static_cast<std::uint16_t>(made_ | 1u << i);
  return texts_->at[i];
}

namespace {

void Answer(const Failure& f, Registers& reg, Result& result) {
  if (f.setsLastError) reg.m_lastError = f.lastError;
  if (f.answer == Failure::Answer::Int) {
    result.SetInt(f.value);
  } else {
    result.SetString({});
  }
}

// A guarded method on a refused page: the refusal in the method's own form.
void Refuse(const MethodRow& row, Registers& reg, Result& result) {
  if (row.guard == Guard::WithBox) ShowPageRefusedBox();
  if (row.form == ResultForm::String) {
    reg.m_lastError = status::kPageOriginRefused;
    result.SetString({});
  } else {
    result.SetInt(status::kPageOriginRefused);
  }
}

}  // namespace

bool GetIntArgument(const Arg& arg, std::int32_t min, std::int32_t max, std::int32_t& value) {
  std::int32_t v = 0;
  switch (arg.type) {
    case ArgType::Int32:
      v = arg.intValue;
      break;
    case ArgType::Double: {
      // Truncated toward zero; a value no int can hold lies outside every range.
      const double t = std::trunc(arg.doubleValue);
      if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
      v = static_cast<std::int32_t>(t);
      break;
    }
    case ArgType::String:
      // The first character minus '0'; an empty text has no first character.
      if (arg.text.empty()) return false;
      v = static_cast<unsigned char>(arg.text.front()) - '0';
      break;
    default:
      return false;
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

std::optional<MethodId> FindMethod(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, MethodId> m;
    const auto rows = MethodTable();
    for (std::size_t i = 0; i < rows.size(); ++i) m.emplace(rows[i].name, static_cast<MethodId>(i));
    return m;
  }();
  const auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

void DispatchRow(const MethodRow& row, PageAdmission page, Registers& reg, std::span<const Arg> args,
                 Result& result) {
  if (args.size() < row.needs) {
    Answer(row.missing, reg, result);
    return;
  }
  Call call{reg, result};
  for (std::size_t k = 0; k < row.argCount && k < args.size(); ++k) {
    const ArgRule& want = row.args[k];
    const bool ok = want.kind == ArgKind::S
                        ? args[k].type == ArgType::String && ToNarrowString(args[k].text, call.Text(k), want.keep, want.hex)
                        : GetIntArgument(args[k], want.min, want.max, call.num[k]);
    if (!ok) {
      Answer(row.badArgument, reg, result);
      return;
    }
  }
  if (row.guard == Guard::WithBox) reg.ResetSession();
  if (row.guard != Guard::None && page != PageAdmission::Admitted) {
    Refuse(row, reg, result);
    return;
  }
  result.SetInt(status::kOk);
  row.handler(call);
}

}  // namespace script
