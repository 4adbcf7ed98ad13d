#include "bridge/json_input.h"

// The reader's vector scans of strings and white space where the processor
// has them everywhere (x86-64; the 32-bit Windows build goes without).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace bridge {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at text[i] (the backslash), or -1.
long EscapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int d = HexDigit(text[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}

// The reader's own working memory through operator new and delete, as
// every other buffer of a call, so that the bridge program's heap wipes it
// when it is freed (the default allocator calls malloc and free).
struct OperatorNewAllocator {
  [[maybe_unused]] static constexpr bool kNeedFree = true;
  void* Malloc(std::size_t size) { return size == 0 ? nullptr : ::operator new(size); }
  void* Realloc(void* original, std::size_t originalSize, std::size_t newSize) {
    if (newSize == 0) {
      Free(original);
      return nullptr;
    }
    void* p = ::operator new(newSize);
    if (original != nullptr) {
      std::memcpy(p, original, originalSize < newSize ? originalSize : newSize);
      Free(original);
    }
    return p;
  }
  static void Free(void* p) { ::operator delete(p); }
};
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, OperatorNewAllocator>;

// Whether text holds a byte from 1A to 1F. JSON has none outside an escape,
// but the reader's vector scan of strings lets them through (its bound is
// 19, not 1F): such text goes to the tree parser, which refuses it.
bool HasControl1AToF(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // A byte below 20 in the word (bytes above the first such may show too).
    if (((word - kOnes * 0x20) & ~word & kOnes * 0x80) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (static_cast<unsigned char>(text[k] - 0x1A) < 6) return true;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i] - 0x1A) < 6) return true;
  return false;
}

// The reader's events built into the value the tree parser makes of the
// same text. Whatever it does not model as that parser does (a value nested
// deeper than the bound, a string that is not valid UTF-8, a number out of
// the floating-point range) stops it, and the text goes to the tree parser.
class TreeBuilder {
 public:
  explicit TreeBuilder(Json& root) : m_root(root) {}

  bool Null() { return Put(Json(nullptr)) != nullptr; }
  bool Bool(bool b) { return Put(Json(b)) != nullptr; }
  // Numbers come as their text (kParseNumbersAsStringsFlag).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return Number(text, length); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return ValidUtf8(text, length) && Put(Json(std::string(text, length))) != nullptr;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (m_open.size() > static_cast<std::size_t>(kMaxJsonDepth) || !ValidUtf8(text, length)) return false;
    m_key.assign(text, length);
    return true;
  }
  bool StartObject() { return Open(Json::object()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Json::array()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  // Where the value goes: the root, the end of the open array, or the open
  // object's member of the last key (a later duplicate replaces an earlier
  // one, as in the tree parser). The tree parser's bound counts the
  // containers around a value or key; past it, the value is not this
  // reader's to make.
  Json* Put(Json&& v) {
    if (m_open.size() > static_cast<std::size_t>(kMaxJsonDepth)) return nullptr;
    if (m_open.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Json& top = *m_open.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    Json& slot = top.get_ref<Json::object_t&>()[m_key];
    slot = std::move(v);
    return &slot;
  }
  // A container stays where it was put while it is open: only its own
  // members are added until it closes.
  bool Open(Json&& container) {
    Json* at = Put(std::move(container));
    if (at == nullptr) return false;
    m_open.push_back(at);
    return true;
  }
  bool Close() {
    m_open.pop_back();
    return true;
  }

  // As the tree parser's lexer converts a number's text: an integer without
  // a sign as unsigned, with one as signed, either as floating point when it
  // does not fit; floating point through strtod in the current locale.
  bool Number(const char* text, rapidjson::SizeType length) {
    // Its own copy: in place, the number's text runs on into what follows.
    std::string t(text, length);
    char* end = nullptr;
    if (t.find_first_of(".eE") == std::string::npos) {
      errno = 0;
      if (t[0] == '-') {
        const long long x = std::strtoll(t.c_str(), &end, 10);
        if (errno == 0) return Put(Json(static_cast<Json::number_integer_t>(x))) != nullptr;
      } else {
        const unsigned long long x = std::strtoull(t.c_str(), &end, 10);
        if (errno == 0) return Put(Json(static_cast<Json::number_unsigned_t>(x))) != nullptr;
      }
    }
    const std::lconv* conv = std::localeconv();
    const char point = conv->decimal_point == nullptr ? '.' : *conv->decimal_point;
    for (char& c : t)
      if (c == '.') c = point;
    const double d = std::strtod(t.c_str(), &end);
    if (!std::isfinite(d)) return false;
    return Put(Json(d)) != nullptr;
  }

  // The tree parser takes strings of valid UTF-8 only. Checked on what the
  // reader made of the text: an escape gives a whole sequence (a lone low
  // surrogate the three bytes ED B0-BF xx, which are none), so no byte of
  // the text next to one can become valid through it.
  static bool ValidUtf8(const char* text, std::size_t length) {
    const std::string_view t(text, length);
    for (std::size_t i = 0; i < length;) {
      std::uint64_t word;
      if (i + sizeof word <= length) {
        std::memcpy(&word, text + i, sizeof word);
        if ((word & 0x8080808080808080u) == 0) {
          i += sizeof word;
          continue;
        }
      }
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n = Utf8Length(t, i);
      if (n == 0) return false;
      i += n;
    }
    return true;
  }

  Json& m_root;
  std::vector<Json*> m_open;
  std::string m_key;
};

}  // namespace

std::string RepairUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString && c == '\\') {
      const long unit = EscapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long next = EscapedUnit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
        } else {
          out.append("\\uFFFD");
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
      // Any other escape: its two characters as they are.
      out.append(text.substr(i, i + 1 < text.size() ? 2 : 1));
      i += 2;
      continue;
    }
    if (c == '"') inString = !inString;
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Json ParseBoundedFully(std::string_view text, std::string* error) {
  // The parser itself keeps its nesting on the heap; what it would keep of
  // a value nested too deep, the callback drops as it is read, so the value
  // answered (and every later copy or dump of it) is bounded. What is left
  // of the message still names its call.
  bool tooDeep = false;
  const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t, Json&) {
    if (depth <= kMaxJsonDepth) return true;
    tooDeep = true;
    return false;
  };
  Json value = Json::parse(text, bound, false);
  if (value.is_discarded()) {
    // Text that breaks only on Unicode parses once repaired; the rest is no
    // JSON at all.
    tooDeep = false;
    value = Json::parse(RepairUnicode(text), bound, false);
    if (value.is_discarded()) {
      *error = "malformed message";
      return value;
    }
  }
  if (tooDeep) *error = "the message is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  return value;
}

bool ReadPlainJson(std::string_view text, Json& value) {
  // Past what the reader counts (a message is at most 1 MiB).
  if (static_cast<std::uint64_t>(text.size()) > std::numeric_limits<rapidjson::SizeType>::max() - 16u) return false;
  if (HasControl1AToF(text)) return false;
  // Read in place, in a copy ended by 16 NUL bytes: the reader's vector
  // loads read whole aligned 16-byte blocks, up to the one that holds the
  // end, so none reads past the copy (which operator new gives, so that it
  // is wiped too).
  std::unique_ptr<char[]> copy(new char[text.size() + 16]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  std::memset(copy.get() + text.size(), 0, 16);
  TreeBuilder builder(value);
  rapidjson::InsituStringStream in(copy.get());
  Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(in, builder).IsError()) return false;
  // The reader takes a NUL byte for the end of its input: what follows one
  // is trailing text, which the tree parser refuses.
  return in.Tell() == text.size();
}

Json ParseBounded(std::string_view text, std::string* error) {
  Json value;
  if (ReadPlainJson(text, value)) return value;
  return ParseBoundedFully(text, error);
}

}  // namespace bridge
