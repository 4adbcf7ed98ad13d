#include "bridge/json_input.h"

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

Json ParseBounded(std::string_view text, std::string* error) {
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

}  // namespace bridge
