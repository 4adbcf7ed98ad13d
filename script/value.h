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
// A string is either a register's text, read where it is (the registers
// outlive the call), or a copy of a text the handler made.
struct Result {
  enum class Kind : std::uint8_t { None, Int, String };
  Kind kind = Kind::None;
  std::int32_t intValue = 0;

  Result() = default;
  Result(const Result& r) = default;
  Result& operator=(const Result& r) {
    if (this != &r) {
      kind = r.kind;
      intValue = r.intValue;
      m_shown = r.m_shown;
      SetOwn(r.m_own);
    }
    return *this;
  }
  // The copy may hold a secret too. It is filled only through SetOwn, which
  // leaves nothing past its end, so an empty copy has nothing to wipe.
  ~Result() {
    if (!m_own.empty()) crypto::WipeString(m_own);
  }

  void SetInt(std::int32_t v) {
    kind = Kind::Int;
    intValue = v;
    m_shown = nullptr;
    if (!m_own.empty()) crypto::WipeString(m_own);
  }
  void SetString(std::string_view v) {
    kind = Kind::String;
    m_shown = nullptr;
    SetOwn(v);
  }
  // A register's text as the answer, without a copy.
  void SetRegister(const std::string& text) {
    kind = Kind::String;
    m_shown = &text;
    if (!m_own.empty()) crypto::WipeString(m_own);
  }
  void SetRegister(const std::string&&) = delete;  // a temporary is no register
  std::string_view Text() const { return m_shown != nullptr ? std::string_view(*m_shown) : std::string_view(m_own); }

 private:
  // An empty copy has nothing to wipe; otherwise as a wiped string is
  // assigned.
  void SetOwn(std::string_view v) {
    if (m_own.empty() && v.empty()) return;
    crypto::AssignWiped(m_own, v);
  }
  std::string m_own;
  const std::string* m_shown = nullptr;
};

}  // namespace script
