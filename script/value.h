// Script values as the dispatcher sees them, free of any browser's types: the
// browser glue (and any other page host) converts its own values to these.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/secret.h"

namespace script {

enum class ArgType : std::uint8_t { Void, Null, Bool, Int32, Double, String, Object };

struct Arg {
  ArgType type = ArgType::Void;
  bool boolValue = false;
  std::int32_t intValue = 0;
  double doubleValue = 0.0;
  std::string_view text;  // UTF-8, not NUL-terminated

  static Arg Int(std::int32_t v) { Arg a; a.type = ArgType::Int32; a.intValue = v; return a; }
  static Arg Double(double v) { Arg a; a.type = ArgType::Double; a.doubleValue = v; return a; }
  static Arg String(std::string_view v) { Arg a; a.type = ArgType::String; a.text = v; return a; }
  static Arg Bool(bool v) { Arg a; a.type = ArgType::Bool; a.boolValue = v; return a; }
};

// What one method answers: an integer or a narrow (code page 950) string.
struct Result {
  enum class Kind : std::uint8_t { None, Int, String };
  Kind kind = Kind::None;
  std::int32_t intValue = 0;
  crypto::WipedString text;  // a copy of a register: wiped like one

  // Only SetString fills the text (and wipes what a shorter text leaves), so
  // an empty text holds nothing to wipe.
  void SetInt(std::int32_t v) {
    kind = Kind::Int;
    intValue = v;
    if (!text.empty()) crypto::WipeString(text);
  }
  void SetString(std::string_view v) { kind = Kind::String; text = v; }
};

}  // namespace script
