// The dispatcher over rows of its own: counts, conversions, failure forms,
// the guard, and the shape of the real method table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "script/methods.h"
#include "script/names.h"

namespace {

using script::Arg;
using script::Call;
using script::I;
using script::Guard;
using script::Method;
using script::MethodRow;
using script::PageAdmission;
using script::Registers;
using script::Result;
using script::S;

// What the last handler saw.
struct Seen {
  int calls = 0;
  std::vector<std::string> texts;
  std::vector<std::int32_t> numbers;
  Registers registersAtCall;
};
Seen g_seen;

void Record(Call& c) {
  ++g_seen.calls;
  g_seen.texts.clear();
  for (std::size_t i = 0; i < script::kMaxArgs; ++i) g_seen.texts.push_back(c.Str(i));
  g_seen.numbers.assign(c.num.begin(), c.num.end());
  g_seen.registersAtCall = c.reg;
  c.result.SetInt(77);
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    plat::headless::Reset();
  }
  Result Run(const MethodRow& row, std::vector<Arg> args, PageAdmission page = PageAdmission::Admitted) {
    Result r;
    script::DispatchRow(row, page, reg, args, r);
    return r;
  }
  static std::size_t Boxes() { return plat::headless::Get().messageBoxes.size(); }
  Registers reg;
};

TEST_F(DispatchTest, ConvertsArgumentsByPositionAndCallsTheHandler) {
  const MethodRow row = Method("T", {S, I(0, 4), S}, Record);
  const Result r = Run(row, {Arg::String("\xE4\xB8\xAD"), Arg::String("3"), Arg::String("x"), Arg::Int(9)});
  EXPECT_EQ(r.kind, Result::Kind::Int);
  EXPECT_EQ(r.intValue, 77);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.texts[0], "\xA4\xA4");
  EXPECT_EQ(g_seen.numbers[1], 3);
  EXPECT_EQ(g_seen.texts[2], "x");
}

TEST_F(DispatchTest, DefaultFailureForms) {
  const MethodRow row = Method("T", {S, I(0, 4)}, Record);
  struct Case {
    std::vector<Arg> args;
    std::int32_t answer;
  } cases[] = {
      {{}, 4099},
      {{Arg::String("a")}, 4099},
      {{Arg::Int(1), Arg::Int(1)}, -1},          // a number where a text belongs
      {{Arg::String("a"), Arg::Int(5)}, -1},     // out of range
      {{Arg::String("a"), Arg::Bool(true)}, -1}, // a Bool is no integer
      {{Arg::String("a"), Arg::Double(4.99)}, 77},
  };
  for (const Case& c : cases) {
    const Result r = Run(row, c.args);
    EXPECT_EQ(r.kind, Result::Kind::Int);
    EXPECT_EQ(r.intValue, c.answer) << c.args.size() << " argument(s)";
  }
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(reg.m_lastError, 0) << "default failures leave the registers alone";
}

TEST_F(DispatchTest, RowsWithTheirOwnFailureForms) {
  const MethodRow row = Method("T", {I(0, 8)}, Record)
                            .OnMissing(script::ZeroWithLastError(4099))
                            .OnBadArgument(script::EmptyStringWithLastError(-1));
  Result r = Run(row, {});
  EXPECT_EQ(r.kind, Result::Kind::Int);
  EXPECT_EQ(r.intValue, 0);
  EXPECT_EQ(reg.m_lastError, 4099);

  r = Run(row, {Arg::Int(9)});
  EXPECT_EQ(r.kind, Result::Kind::String);
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(reg.m_lastError, -1);

  const MethodRow quiet = Method("Q", {I(0, 2)}, Record).OnFailure(script::kFailEmptyString);
  reg.m_lastError = 5;
  r = Run(quiet, {});
  EXPECT_EQ(r.kind, Result::Kind::String);
  EXPECT_EQ(reg.m_lastError, 5);
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(DispatchTest, NeedsMayBeBelowTheConvertedCount) {
  const MethodRow row = Method("T", {S, S}, Record).Needs(1);
  const Result r = Run(row, {Arg::String("a")});
  EXPECT_EQ(r.intValue, 77);
  EXPECT_EQ(g_seen.texts[1], "");
}

// Converted texts go into buffers kept from call to call. A call made from
// inside another (a dialog's message loop runs the page's script) must get
// buffers of its own, and every call's texts are wiped when it ends.
struct Nesting {
  std::string outerBefore, outerAfterInner, inner;
  const char* outerBytes = nullptr;
  const char* innerBytes = nullptr;
  std::size_t outerSize = 0, innerSize = 0;
  bool innerWipedOnReturn = false;
};
Nesting g_nesting;

bool AllZero(const char* p, std::size_t n) { return std::all_of(p, p + n, [](char c) { return c == 0; }); }

void Inner(Call& c) {
  g_nesting.inner = c.Str(0);
  g_nesting.innerBytes = c.Str(0).data();
  g_nesting.innerSize = c.Str(0).size();
  c.result.SetInt(1);
}
const MethodRow kInner = Method("Inner", {S}, Inner);

void Outer(Call& c) {
  g_nesting.outerBefore = c.Str(0);
  g_nesting.outerBytes = c.Str(0).data();
  g_nesting.outerSize = c.Str(0).size();
  Registers reg;
  Result r;
  const std::string innerText(100, 'i');
  const Arg innerArg = Arg::String(innerText);
  script::DispatchRow(kInner, PageAdmission::Admitted, reg, {&innerArg, 1}, r);
  g_nesting.innerWipedOnReturn = AllZero(g_nesting.innerBytes, g_nesting.innerSize);
  g_nesting.outerAfterInner = c.Str(0);
  c.result.SetInt(2);
}

TEST_F(DispatchTest, ANestedCallHasTextsOfItsOwnAndEveryCallWipesItsTexts) {
  g_nesting = Nesting{};
  const std::string outerText = "outer secret 0123456789ABCDEF0123456789";
  EXPECT_EQ(Run(Method("Outer", {S}, Outer), {Arg::String(outerText)}).intValue, 2);
  EXPECT_EQ(g_nesting.inner, std::string(100, 'i'));
  EXPECT_NE(g_nesting.innerBytes, g_nesting.outerBytes);
  EXPECT_TRUE(g_nesting.innerWipedOnReturn);
  EXPECT_EQ(g_nesting.outerBefore, outerText);
  EXPECT_EQ(g_nesting.outerAfterInner, outerText) << "the inner call spoilt the outer call's text";
  // The buffers are kept, so their bytes can be looked at after the call.
  EXPECT_TRUE(AllZero(g_nesting.outerBytes, g_nesting.outerSize));

  // The next call starts empty: a text it is not given is not the last
  // call's text.
  Run(Method("T", {S, S}, Record).Needs(1), {Arg::String("new")});
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.texts[0], "new");
  EXPECT_EQ(g_seen.texts[1], "");
}

TEST_F(DispatchTest, RowsWithTheBoxResetTheSessionAfterConversion) {
  const MethodRow row = Method("G", {S}, Record).GuardedWithBox();
  reg.m_lastError = 12;
  reg.m_respData = "AB";
  reg.m_readerSlot = 3;
  reg.m_readersString = "r";

  // A failed conversion returns before the reset.
  EXPECT_EQ(Run(row, {Arg::Int(1)}).intValue, -1);
  EXPECT_EQ(reg.m_lastError, 12);

  EXPECT_EQ(Run(row, {Arg::String("reader")}).intValue, 77);
  EXPECT_EQ(g_seen.registersAtCall.m_lastError, 0);
  EXPECT_EQ(g_seen.registersAtCall.m_respData, "");
  EXPECT_EQ(g_seen.registersAtCall.m_readerSlot, 3);
  EXPECT_EQ(g_seen.registersAtCall.m_readersString, "r");
  EXPECT_EQ(Boxes(), 0u);
}

TEST_F(DispatchTest, ARefusedPageIsAnsweredInTheMethodsOwnForm) {
  struct Case {
    const char* what;
    MethodRow row;
    Result::Kind kind;
    std::int32_t answer;      // the integer result
    std::int32_t lastError;   // m_lastError after
    const char* respData;     // m_respData after: the box's rows reset the session
    std::size_t boxes;
  } cases[] = {
      {"integer, silent", Method("I", {S}, Record).Guarded(), Result::Kind::Int, 5633, 12, "AB", 0},
      {"string, silent", Method("S", {S}, Record).StringResult().Guarded(), Result::Kind::String, 0, 5633, "AB",
       0},
      {"integer, with the box", Method("B", {S}, Record).GuardedWithBox(), Result::Kind::Int, 5633, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::headless::Reset();
    reg.m_lastError = 12;
    reg.m_respData = "AB";
    const Result r = Run(c.row, {Arg::String("reader")}, PageAdmission::Refused);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Result::Kind::Int) EXPECT_EQ(r.intValue, c.answer);
    if (c.kind == Result::Kind::String) EXPECT_EQ(r.Text(), "");
    EXPECT_EQ(reg.m_lastError, c.lastError);
    EXPECT_EQ(reg.m_respData, c.respData);
    EXPECT_EQ(Boxes(), c.boxes);
    // Argument failures come first, whatever the page.
    EXPECT_EQ(Run(c.row, {}, PageAdmission::Refused).intValue, 4099);
  }
  EXPECT_EQ(g_seen.calls, 0) << "no refused call reaches its handler";

  // An unguarded row serves every page.
  EXPECT_EQ(Run(Method("P", {S}, Record), {Arg::String("x")}, PageAdmission::Refused).intValue, 77);
}

TEST_F(DispatchTest, TheWarningBox) {
  Run(Method("B", {}, Record).GuardedWithBox(), {}, PageAdmission::Refused);
  ASSERT_EQ(Boxes(), 1u);
  const auto& box = plat::headless::Get().messageBoxes[0];
  // "非法存取！ 交易取消！" and "警告訊息" in code page 950.
  EXPECT_EQ(box.text, "\xAB\x44\xAA\x6B\xA6\x73\xA8\xFA\xA1\x49\x20\xA5\xE6\xA9\xF6\xA8\xFA\xAE\xF8\xA1\x49");
  EXPECT_EQ(box.caption, "\xC4\xB5\xA7\x69\xB0\x54\xAE\xA7");
  EXPECT_EQ(box.flags, plat::kMbOk | plat::kMbIconExclamation);
}

TEST(RegistersTest, ResetSessionClearsOnlyTheSessionFields) {
  Registers r;
  r.m_readerSlot = 2;
  r.m_ef1001Count = r.m_ef1002Count = r.m_respLength = r.m_lastError = r.m_readerError = 9;
  r.m_readerCount = 4;
  r.m_cardAtr = r.m_account = r.m_respData = r.m_respSNUM = r.m_respTAC = "x";
  r.m_ef1001List[0] = r.m_ef1001String = r.m_winscardInfo[1] = r.m_txnIssuer = r.m_encAcqData = "kept";
  r.m_readersString = "kept";
  r.ResetSession();
  EXPECT_EQ(r.m_ef1001Count + r.m_ef1002Count + r.m_respLength + r.m_lastError + r.m_readerError, 0);
  EXPECT_TRUE(r.m_cardAtr.empty() && r.m_account.empty() && r.m_respData.empty() && r.m_respSNUM.empty() &&
              r.m_respTAC.empty());
  EXPECT_EQ(r.m_readerSlot, 2);
  EXPECT_EQ(r.m_readerCount, 4);
  EXPECT_EQ(r.m_ef1001List[0] + r.m_ef1001String + r.m_winscardInfo[1] + r.m_txnIssuer + r.m_encAcqData +
                r.m_readersString,
            "keptkeptkeptkeptkeptkept");
}

TEST(MethodTableTest, NamesAreUniqueAndIndexed) {
  std::set<std::string_view> all;
  for (auto n : script::kMethodIndex) EXPECT_TRUE(all.insert(n).second) << n;
  for (auto n : script::kNamesWithoutOperation) EXPECT_TRUE(all.insert(n).second) << n;
  for (auto n : script::kPropertyNames) EXPECT_TRUE(all.insert(n).second) << n;
  EXPECT_EQ(all.size(), 58u + 25u + 6u);

  std::set<std::string_view> rows;
  for (const MethodRow& row : script::MethodTable()) {
    EXPECT_TRUE(rows.insert(row.name).second) << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    const auto id = script::FindMethod(row.name);
    ASSERT_TRUE(id) << row.name;
    EXPECT_EQ(script::MethodTable()[*id].name, row.name);
  }
  EXPECT_FALSE(script::FindMethod("AccountInquiryEx2"));
  EXPECT_FALSE(script::FindMethod("getapiversion")) << "names are case-sensitive";
}

// Only the pure methods serve a page the origin check refused; of the
// guarded ones, only the four that open the way to the card or authorise a
// transaction show the box.
TEST(MethodTableTest, EveryRowButThePureMethodsIsGuarded) {
  const std::set<std::string_view> pure = {
      "GetRespData", "GetRespLength", "GetRespSNUM", "GetRespTAC", "GetRespDateTime", "GetLastError",
      "GetAPIVersion", "GetSessionKeyHash", "DesCrypto", "GetSha1Val",
      // the login's registers
      "GetEncryptAcqData", "GetSha1AcqData", "GetTransactionIssuer", "GetTransactionRemark",
      "GetTransactionAccount",
  };
  const std::set<std::string_view> withBox = {"ConnectReader", "ConnectCard", "ReConnectCard",
                                              "WriteRecordWithSNUMTACProcEx3"};
  std::set<std::string_view> unguarded;
  for (const MethodRow& row : script::MethodTable()) {
    if (row.guard == Guard::None) unguarded.insert(row.name);
    EXPECT_EQ(row.guard == Guard::WithBox, withBox.count(row.name) == 1) << row.name;
  }
  EXPECT_EQ(unguarded, pure);
}

TEST(MethodTableTest, GettersAnswerTheirRegisters) {
  Registers reg;
  reg.m_respData = "0A0B";
  reg.m_respLength = 2;
  reg.m_respSNUM = "SN";
  reg.m_respTAC = "TAC";
  reg.m_lastError = 0x6A82;
  const struct {
    const char* name;
    Result::Kind kind;
    std::int32_t number;
    const char* text;
  } cases[] = {
      {"GetRespData", Result::Kind::String, 0, "0A0B"}, {"GetRespLength", Result::Kind::Int, 2, ""},
      {"GetRespSNUM", Result::Kind::String, 0, "SN"},   {"GetRespTAC", Result::Kind::String, 0, "TAC"},
      {"GetLastError", Result::Kind::Int, 27266, ""},   {"GetRespDateTime", Result::Kind::String, 0, ""},
      {"GetSessionKeyHash", Result::Kind::String, 0, ""}, {"GetAPIVersion", Result::Kind::String, 0, "1.0.2.6"},
  };
  for (const auto& c : cases) {
    Result r;
    script::Dispatch(*script::FindMethod(c.name), PageAdmission::Refused, reg, {}, r);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    if (c.kind == Result::Kind::Int) EXPECT_EQ(r.intValue, c.number) << c.name;
    if (c.kind == Result::Kind::String) EXPECT_EQ(r.Text(), c.text) << c.name;
  }
}

}  // namespace
