// The declarative table of script methods: name, argument kinds with ranges,
// minimum count, the method's own failure forms, and the handler that calls
// its operation. Free of browser types, so any page host can serve it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "script/origin.h"
#include "script/registers.h"
#include "script/value.h"
#include "status/status.h"

namespace script {

constexpr std::size_t kMaxArgs = 12;

enum class ArgKind : std::uint8_t { S, I };

struct ArgRule {
  ArgKind kind = ArgKind::S;
  std::int32_t min = 0;
  std::int32_t max = 0;
  // A text: the most narrow bytes its operation reads; the text is cut
  // there before it is converted any further.
  std::size_t keep = static_cast<std::size_t>(-1);
  // A text its operation decodes as hexadecimal, refused at the first
  // character that is no digit or letter (see ToNarrowString).
  bool hex = false;
};

inline constexpr ArgRule S{ArgKind::S, 0, 0};
constexpr ArgRule I(std::int32_t min, std::int32_t max) { return {ArgKind::I, min, max}; }
// A text of which the operation reads no more than `keep` bytes: for one it
// refuses over a length, one byte over that length is all it needs to see.
constexpr ArgRule SUpTo(std::size_t keep) { return {ArgKind::S, 0, 0, keep, false}; }
// The same for hexadecimal text that nothing but its digits can pass.
constexpr ArgRule HexUpTo(std::size_t keep) { return {ArgKind::S, 0, 0, keep, true}; }
// A text its operation never reads: still refused when it is no string,
// and nothing of it converted.
inline constexpr ArgRule SUnread = SUpTo(0);

// What a method answers when its arguments are missing or do not convert.
struct Failure {
  enum class Answer : std::uint8_t { Int, EmptyString };
  Answer answer = Answer::Int;
  std::int32_t value = 0;
  bool setsLastError = false;
  std::int32_t lastError = 0;
};

inline constexpr Failure kFailArgumentMissing{Failure::Answer::Int, status::kArgumentMissing, false, 0};
inline constexpr Failure kFailBadArgument{Failure::Answer::Int, status::kFailed, false, 0};
constexpr Failure EmptyStringWithLastError(std::int32_t code) {
  return {Failure::Answer::EmptyString, 0, true, code};
}
constexpr Failure ZeroWithLastError(std::int32_t code) { return {Failure::Answer::Int, 0, true, code}; }
inline constexpr Failure kFailEmptyString{Failure::Answer::EmptyString, 0, false, 0};

// The texts of a call live in sets kept between calls, so that a call
// allocates nothing once its texts have grown to their usual size. Only the
// plug-in thread calls methods; a call made from inside another (a dialog's
// message loop runs the page's script) takes a set of its own from the free
// list. Every text made is wiped where it was filled when its call ends, so
// a set on the free list holds nothing but zeros.
struct TextSet {
  crypto::WipedString at[kMaxArgs];
  TextSet* next = nullptr;
};

// One call after its arguments converted: texts and integers by position.
// A text is made only where the method has a text argument, so a getter's
// call touches no text at all.
struct Call {
  Call(Registers& r, Result& res) : reg(r), result(res) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // The converted texts may be keys, PINs or records: the ones made are
  // wiped where they were filled when the call ends.
  ~Call() {
    if (texts_ != nullptr) ReleaseTexts();
  }

  Registers& reg;
  Result& result;
  std::array<std::int32_t, kMaxArgs> num{};

  // The text at position i; empty where the method has no text there.
  const std::string& Str(std::size_t i) const { return Made(i) ? texts_->at[i] : kNoText; }
  std::int32_t Int(std::size_t i) const { return num[i]; }
  // The text at position i, made (empty) on first use.
  crypto::WipedString& Text(std::size_t i);

 private:
  void ReleaseTexts();
  static inline const std::string kNoText;
  TextSet* texts_ = nullptr;
  std::uint16_t made_ = 0;  // bit i: text i was made in this call
  bool Made(std::size_t i) const { return (static_cast<unsigned>(made_) >> i & 1u) != 0; }
  static_assert(kMaxArgs <= 16);
};

using Handler = void (*)(Call& call);

// Whether a method needs an admitted page. Every method that reaches PC/SC,
// the card, the session keys or the key-encryption key does: any other site
// running beside the bank's page in the same browser could otherwise drive
// the card. A refused call answers kPageOriginRefused in the method's own
// result form and reaches no operation.
//   Silent:  refused without a word, so a hostile page cannot pile up boxes.
//   WithBox: the methods that open the way to the card or authorise a
//            transaction: they reset the session first and show the warning
//            box on a refusal.
enum class Guard : std::uint8_t { None, Silent, WithBox };

// The form of a method's result, for the answers the dispatcher gives itself.
enum class ResultForm : std::uint8_t { Int, String };

struct MethodRow {
  std::string_view name;
  std::array<ArgRule, kMaxArgs> args{};
  std::uint8_t argCount = 0;
  std::uint8_t needs = 0;
  Failure missing = kFailArgumentMissing;
  Failure badArgument = kFailBadArgument;
  Guard guard = Guard::None;
  ResultForm form = ResultForm::Int;
  // An integer result that is a count or a length, not a status (for the
  // reference: a page must not read 0 as success there, nor 3 as a code).
  bool countResult = false;
  Handler handler = nullptr;

  constexpr MethodRow Needs(std::uint8_t n) const { MethodRow r = *this; r.needs = n; return r; }
  constexpr MethodRow OnMissing(Failure f) const { MethodRow r = *this; r.missing = f; return r; }
  constexpr MethodRow OnBadArgument(Failure f) const { MethodRow r = *this; r.badArgument = f; return r; }
  constexpr MethodRow OnFailure(Failure f) const { return OnMissing(f).OnBadArgument(f); }
  constexpr MethodRow Guarded() const { MethodRow r = *this; r.guard = Guard::Silent; return r; }
  constexpr MethodRow GuardedWithBox() const { MethodRow r = *this; r.guard = Guard::WithBox; return r; }
  // The method answers a string (a refusal: empty, the status in m_lastError).
  constexpr MethodRow StringResult() const { MethodRow r = *this; r.form = ResultForm::String; return r; }
  constexpr MethodRow CountResult() const { MethodRow r = *this; r.countResult = true; return r; }
};

// A row whose minimum count is the number of arguments it converts.
constexpr MethodRow Method(std::string_view name, std::initializer_list<ArgRule> args, Handler handler) {
  MethodRow r;
  r.name = name;
  std::size_t n = 0;
  for (const ArgRule& a : args) r.args[n++] = a;
  r.argCount = static_cast<std::uint8_t>(n);
  r.needs = r.argCount;
  r.handler = handler;
  return r;
}

using MethodId = std::uint16_t;

// The rows of the methods that have an operation.
std::span<const MethodRow> MethodTable();
std::optional<MethodId> FindMethod(std::string_view name);

// Runs one method for a page admitted or refused by its instance: counts and
// converts its arguments, applies its guard and calls its handler. The
// result always holds an integer or a string after.
void Dispatch(MethodId id, PageAdmission page, Registers& reg, std::span<const Arg> args, Result& result);
void DispatchRow(const MethodRow& row, PageAdmission page, Registers& reg, std::span<const Arg> args,
                 Result& result);

// Integer argument: Int32 as is, Double truncated toward zero, String as its
// first character minus '0'; must lie in [min, max].
bool GetIntArgument(const Arg& arg, std::int32_t min, std::int32_t max, std::int32_t& value);

}  // namespace script
