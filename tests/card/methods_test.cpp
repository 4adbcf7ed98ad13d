// The card data, PIN and direct-command methods through the method table on
// the scripted PC/SC library: the commands each sends, the checks made before
// any command, and where results and failures land in the registers.
#include <deque>
#include <initializer_list>
#include <set>

#include "card/pin.h"
#include "card/route.h"
#include "card_scene.h"
#include "script/methods.h"
#include "sealed_list.h"
#include "tests/status/status_matchers.h"
#include "tests/support/edge_texts.h"
#include "tests/support/method_call.h"

namespace card_test {
namespace {

using script::Arg;
using script::Result;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using test_support::Times;

const Bytes kSelectAidT1 = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01, 0x00};
const Bytes kSelectAidT0 = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
constexpr const char* kSelectAidT1Hex = "00A4040008A00000017295000100";
constexpr const char* kSelectAidT0Hex = "00A4040008A000000172950001";
constexpr const char* kSelect1001Hex = "00A40200021001";
constexpr const char* kSelect1002Hex = "00A40200021002";

// A record: two bytes the plug-in does not use, then the text.
Bytes Record(unsigned char number, std::string_view text) {
  return Cat({number, static_cast<unsigned char>(text.size())}, Text(text));
}
std::string Hex(const Bytes& b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

constexpr std::string_view kAccountA = "0012345678901234";
constexpr std::string_view kAccountB = "0098765432109876";
constexpr std::string_view kZeros16 = "0000000000000000";
constexpr std::string_view kHyphen16 = "0012-45678901234";
constexpr std::string_view kLetterSecond = "0A12345678901234";  // valid, but not read record by record

class CardMethods : public CardScene {
 protected:
  // The guarded methods run for a page the origin check admitted.
  Result Call(std::string_view name, std::initializer_list<Arg> args = {}) {
    return test_support::CallMethod(m_reg, name, args);
  }
  static void ExpectInt(const Result& r, std::int32_t v) { test_support::ExpectInt(r, v); }
  static void ExpectText(const Result& r, std::string_view v) { test_support::ExpectText(r, v); }
  // Connected, with the application and the files answering 90 00.
  void CardWithFiles(unsigned protocol) {
    ConnectOn(protocol);
    m_reg.m_readerSlot = m_slot;
    Reply(protocol == kT1 ? kSelectAidT1 : kSelectAidT0, kOk);
    Reply({0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01}, kOk);
    Reply({0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x02}, kOk);
  }
  void Records(unsigned char first, const std::vector<Bytes>& records, unsigned char le) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      Reply({0x00, 0xB2, static_cast<unsigned char>(first + i), 0x04, le}, Cat(records[i], kOk));
    }
  }
  void ExpectRegisters(std::int32_t lastError, std::int32_t readerError) {
    EXPECT_EQ(m_reg.m_lastError, lastError);
    EXPECT_EQ(m_reg.m_readerError, readerError);
  }
  // A PIN method's commands: after the application's selection, which comes
  // first whenever any command is sent, exactly `want`.
  void ExpectSentAfterSelection(const std::vector<std::string>& want) {
    auto sent = Sent();
    if (!want.empty()) {
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front(), kSelectAidT1Hex);
      sent.erase(sent.begin());
    }
    EXPECT_THAT(sent, ElementsAreArray(want));
  }
  // A direct command on a card connected afresh whose every other command
  // answers 90 00, with registers a call before it left behind.
  Result DirectOnFreshCard(std::string_view method, const std::vector<Arg>& args,
                           const std::vector<Exchange>& replies = {}) {
    FreshScene();
    ConnectOn(kT1);
    m_reg.m_readerSlot = m_slot;
    for (const Exchange& e : replies) Reply(e.command, e.reply);
    Reply({}, kOk);
    m_reg.m_lastError = m_reg.m_readerError = m_reg.m_respLength = 5;
    m_reg.m_respData = "stale";
    Result r;
    script::Dispatch(*script::FindMethod(method), script::PageAdmission::Admitted, m_reg, args, r);
    return r;
  }
  script::Registers m_reg;
};

// EF 10 01 records 3 to 10 as the card holds them.
std::vector<Bytes> Ef1001Accounts() {
  return {Record(3, kAccountA), Record(4, kZeros16),      Record(5, kHyphen16), Record(6, kLetterSecond),
          Record(7, kAccountB), Record(8, kZeros16),      Record(9, kZeros16),  Record(10, kZeros16)};
}
Bytes Joined(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& r : records) all = Cat(all, r);
  return all;
}

TEST_F(CardMethods, AccountListsTakeOneExtendedReadWhenTheCardAcceptsIt) {
  CardWithFiles(kT1);
  // The card sends only five records: the missing ones are zero bytes.
  const auto records = Ef1001Accounts();
  Reply({0x00, 0xB2, 0x03, 0x05, 0x00, 0x00, 0x00},
        Cat(Joined(std::vector<Bytes>(records.begin(), records.begin() + 5)), kOk));
  ExpectInt(Call("ListEF1001Accounts"), 0);
  EXPECT_THAT(Sent(), ElementsAre(kSelectAidT1Hex, kSelect1001Hex, "00B20305000000"));
  EXPECT_EQ(m_reg.m_ef1001Count, 3);
  EXPECT_THAT(std::vector<std::string>(m_reg.m_ef1001List.begin(), m_reg.m_ef1001List.begin() + 3),
              ElementsAre(kAccountA, kLetterSecond, kAccountB));
  EXPECT_EQ(m_reg.m_account, kAccountB);
  ExpectInt(Call("GetEF1001TotalAccounts"), 3);

  Forget();
  ExpectText(Call("ListEF1001AccountString"), std::string(kAccountA) + ";" + std::string(kLetterSecond) + ";" +
                                                  std::string(kAccountB) + ";");
  EXPECT_EQ(Sent().size(), 3u);

  // EF 10 02: 26-byte records from record 1.
  Forget();
  const std::string x = "000000012345678901234567";
  const std::string y = "00000009876543210987654A";
  Reply({0x00, 0xB2, 0x01, 0x05, 0x00, 0x00, 0x00},
        Cat(Joined({Record(1, x), Record(2, std::string(24, '0')), Record(3, y)}), kOk));
  ExpectText(Call("ListEF1002AccountString"), x + ";" + y + ";");
  EXPECT_THAT(Sent(), ElementsAre(kSelectAidT1Hex, kSelect1002Hex, "00B20105000000"));
  ExpectInt(Call("ListEF1002Accounts"), 0);
  ExpectInt(Call("GetEF1002TotalAccounts"), 2);
  EXPECT_EQ(m_reg.m_ef1002List[1], y);
}

TEST_F(CardMethods, AccountListsFallBackToRecordByRecord) {
  CardWithFiles(kT0);
  Reply({0x00, 0xB2, 0x03, 0x05, 0x00, 0x00, 0x00}, {0x67, 0x00});
  Records(3, Ef1001Accounts(), 0x12);
  ExpectInt(Call("ListEF1001Accounts"), 0);
  std::vector<std::string> expected = {kSelectAidT0Hex, kSelect1001Hex, "00B20305000000"};
  for (int r = 3; r <= 10; ++r) expected.push_back(Hex({0x00, 0xB2, static_cast<unsigned char>(r), 0x04, 0x12}));
  EXPECT_THAT(Sent(), ElementsAreArray(expected));
  // Record by record, an account needs a digit as its second character.
  EXPECT_EQ(m_reg.m_ef1001Count, 2);
  EXPECT_EQ(m_reg.m_ef1001List[0], kAccountA);
  EXPECT_EQ(m_reg.m_ef1001List[1], kAccountB);
  ExpectText(Call("ListEF1001AccountString"), std::string(kAccountA) + ";" + std::string(kAccountB) + ";");

  // A card with five account records fails at record 8: what was found stays.
  FreshScene();
  CardWithFiles(kT0);
  Reply({0x00, 0xB2, 0x03, 0x05, 0x00, 0x00, 0x00}, {0x67, 0x00});
  const auto records = Ef1001Accounts();
  Records(3, std::vector<Bytes>(records.begin(), records.begin() + 5), 0x12);
  Reply({0x00, 0xB2, 0x08, 0x04, 0x12}, {0x6A, 0x83});
  m_reg.m_ef1001String = "before;";
  ExpectInt(Call("ListEF1001Accounts"), status::kReadRecordFailed);
  EXPECT_EQ(m_reg.m_ef1001Count, 2);
  EXPECT_EQ(Sent().back(), "00B2080412");
  ExpectText(Call("ListEF1001AccountString"), "");
  EXPECT_EQ(m_reg.m_lastError, status::kReadRecordFailed);
  EXPECT_EQ(m_reg.m_ef1001String, "before;");
  ExpectInt(Call("GetEF1001TotalAccounts"), 2);
}

TEST_F(CardMethods, OneAccountAndItsFailureForms) {
  struct Case {
    const char* what;
    std::initializer_list<Arg> args;
    Bytes record;  // answer to READ RECORD 4 (index 1) with Le 18
    Result::Kind kind;
    std::string text;
    std::int32_t lastError;
    std::size_t sent;
  };
  const Case cases[] = {
      {"an account", {Arg::Int(1)}, Cat(Record(4, kAccountA), kOk), Result::Kind::String, std::string(kAccountA), 0, 3},
      {"all zeros", {Arg::Int(1)}, Cat(Record(4, kZeros16), kOk), Result::Kind::String, "", status::kNoSuchAccount, 3},
      {"a hyphen", {Arg::Int(1)}, Cat(Record(4, kHyphen16), kOk), Result::Kind::String, "", -1, 3},
      {"a short record", {Arg::Int(1)}, Cat(Record(4, "0012345678"), kOk), Result::Kind::String, "",
       status::kNoSuchAccount, 3},
      {"no such record", {Arg::Int(1)}, {0x6A, 0x83}, Result::Kind::String, "", status::kReadRecordFailed, 3},
      {"index 9 does not convert", {Arg::Int(9)}, kOk, Result::Kind::String, "", -1, 0},
      {"no index", {}, kOk, Result::Kind::Int, "", status::kArgumentMissing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    CardWithFiles(kT1);
    Reply({0x00, 0xB2, 0x04, 0x04, 0x12}, c.record);
    m_reg.m_account = "stale";
    const Result r = Call("GetEF1001Account", c.args);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Result::Kind::String) {
      EXPECT_EQ(r.Text(), c.text);
    } else {
      EXPECT_EQ(r.intValue, 0);
    }
    EXPECT_EQ(m_reg.m_lastError, c.lastError);
    EXPECT_EQ(Sent().size(), c.sent);
  }
  // Index 8 is record 11; EF 10 02 index 0 is record 1 with Le 26.
  FreshScene();
  CardWithFiles(kT1);
  Reply({0x00, 0xB2, 0x0B, 0x04, 0x12}, Cat(Record(11, kAccountB), kOk));
  ExpectText(Call("GetEF1001Account", {Arg::Int(8)}), kAccountB);
  Reply({0x00, 0xB2, 0x01, 0x04, 0x1A}, Cat(Record(1, "000000012345678901234567"), kOk));
  ExpectText(Call("GetEF1002Account", {Arg::Int(0)}), "000000012345678901234567");
  EXPECT_EQ(Sent().back(), "00B201041A");
}

TEST_F(CardMethods, IssuerRemarkAndSerial) {
  CardWithFiles(kT1);
  Reply({0x00, 0xB2, 0x01, 0x04, 0x0A}, Cat(Record(1, "TEST"), Cat(Bytes(4, 0), kOk)));
  Reply({0x00, 0xB2, 0x02, 0x04, 0x20}, Cat({0x02, 0x1E}, Cat(Data(30), kOk)));
  Reply({0x00, 0xB0, 0x00, 0x00, 0x10}, Cat(Data(16, 0xA0), kOk));
  ExpectText(Call("GetIssuerBank"), "TEST");
  ExpectText(Call("GetICCRemark"), Hex(Data(30)));
  EXPECT_EQ(Call("GetICCRemark").Text().size(), 60u);
  Forget();
  ExpectText(Call("ReadCardSN"), "A0A1A2A3A4A5A6A7");
  EXPECT_THAT(Sent(), ElementsAre(kSelectAidT1Hex, "00B0000010"));

  // Failures: the step's own code in m_lastError, an empty string.
  struct Case {
    const char* what;
    Bytes command;
    const char* method;
    std::int32_t code;
  };
  const Case failures[] = {
      {"application", kSelectAidT1, "GetIssuerBank", status::kSelectAidFailed},
      {"file", {0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01}, "GetICCRemark", status::kSelectEfFailed},
      {"record", {0x00, 0xB2, 0x01, 0x04, 0x0A}, "GetIssuerBank", status::kReadRecordFailed},
      {"serial", {0x00, 0xB0, 0x00, 0x00, 0x10}, "ReadCardSN", status::kReadSerialFailed},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    FreshScene();
    Reply(c.command, {0x6A, 0x82});
    CardWithFiles(kT1);
    m_reg.m_lastError = 0;
    ExpectText(Call(c.method), "");
    EXPECT_EQ(m_reg.m_lastError, c.code);
  }
}

// Reader names of each class, connected before the verification.
struct PinCase {
  const char* what;
  const char* reader;
  std::string list;
  std::string pin;
  std::vector<std::string> sent;  // after the application selection
  std::int32_t result;
};

TEST_F(CardMethods, VerifyPinByReaderClass) {
  const std::string listed = SealReaderList("Vendor Pad;Other Pad 2;");
  const std::vector<PinCase> cases = {
      {"ordinary reader, empty PIN: eight FF", kReader, "", "", {"0020001008FFFFFFFFFFFFFFFF"}, 0},
      {"ordinary reader, six digits", kReader, "", "123456", {"0020001008123456FFFFFFFFFF"}, 0},
      {"seven digits: F in the low half", kReader, "", "1234567", {"00200010081234567FFFFFFFFF"}, 0},
      {"keypad model, empty PIN: 80 20 00 10", "ACS ACR83U 01", "", "", {"80200010"}, 0},
      {"keypad model in any case, a PIN: the block", "acs acr83u 1", "", "123456",
       {"0020001008123456FFFFFFFFFF"}, 0},
      {"ACR83 without the U is ordinary", "ACS ACR83 01", "", "", {"0020001008FFFFFFFFFFFFFFFF"}, 0},
      {"listed reader verifies the standard way", "vendor pad 7", listed, "", {"0020001008FFFFFFFFFFFFFFFF"}, 0},
      {"five digits", kReader, "", "12345", {}, status::kBadLength},
      {"a letter", kReader, "", "12345A", {}, status::kValueOutOfRange},
      {"thirteen digits", kReader, "", "1234567890123", {}, status::kBadLength},
      {"longer than the PIN field", kReader, "", std::string(21, '1'), {}, status::kBadLength},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    ConnectOn(kT1, c.reader);
    Reply(kSelectAidT1, kOk);
    Reply({}, kOk);
    ExpectInt(Call("VerifyPIN", {Arg::String(c.reader), Arg::String(c.list), Arg::String(c.pin)}), c.result);
    ExpectSentAfterSelection(c.sent);
  }
}

TEST_F(CardMethods, VerifyPinFailures) {
  ConnectOn(kT1);
  Reply(kSelectAidT1, {0x6A, 0x82});
  ExpectInt(Call("VerifyPINEx2", {Arg::String(kReader), Arg::String(""), Arg::String("123456")}),
            status::kSelectAidFailed);
  FreshScene();
  ConnectOn(kT1);
  Reply(kSelectAidT1, kOk);
  Reply({}, {0x63, 0xC2});
  ExpectInt(Call("VerifyPIN", {Arg::String(kReader), Arg::String(""), Arg::String("654321")}), 0x63C2);
  // The reader name comes first, before any command.
  Forget();
  ExpectInt(Call("VerifyPIN", {Arg::String("Short"), Arg::String(""), Arg::String("")}), status::kBadLength);
  ExpectInt(Call("VerifyPIN", {Arg::String(std::string(65, 'R')), Arg::String(""), Arg::String("")}),
            status::kBadLength);
  ExpectInt(Call("VerifyPIN", {Arg::String(kReader), Arg::String("")}), status::kArgumentMissing);
  EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(CardMethods, ChangePinStandardAndOnTheKeypad) {
  const std::vector<PinCase> cases = {
      {"ordinary reader", kReader, "", "",
       {kSelectAidT1Hex, "0020001008123456FFFFFFFFFF", "00A402000200C2", "00D2010408654321FFFFFFFFFF"}, 0},
      {"keypad verify model changes the standard way", "CASTLES EZpad 0", "", "",
       {kSelectAidT1Hex, "0020001008123456FFFFFFFFFF", "00A402000200C2", "00D2010408654321FFFFFFFFFF"}, 0},
      {"keypad change model: the F0 block", "Todos eCode Connectable II 0", "", "",
       {kSelectAidT1Hex, "00A402000200C2", "0020001008F0F0F0F0F0F0F0F0"}, 0},
      {"the shorter Todos name, PIN pad 3", "Todos eCode Connectable 0", "", "",
       {kSelectAidT1Hex, "00A402000200C2", "0020001008F0F0F0F0F0F0F0F0"}, 0},
      {"APG8201", "ACS APG8201 Z", "", "", {kSelectAidT1Hex, "00A402000200C2", "0020001008F0F0F0F0F0F0F0F0"}, 0},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    CardIn(kT1, c.reader);
    Reply({}, kOk);
    ExpectInt(Call("ChangePINEx2", {Arg::String(c.reader), Arg::String(c.list), Arg::String("123456"),
                                    Arg::String("654321")}),
              c.result);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
  }
}

TEST_F(CardMethods, ChangePinChecksAndFailures) {
  struct Case {
    const char* what;
    std::string oldPin, newPin;
    Bytes failing;  // the command answered 6A82 (or 63C1 for VERIFY)
    std::int32_t result;
    std::size_t sent;
  };
  const Bytes verifyOld = {0x00, 0x20, 0x00, 0x10, 0x08, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Case cases[] = {
      {"old PIN with a letter", "12345A", "654321", {}, status::kOldPinNotDigit, 0},
      {"new PIN with a letter", "123456", "65432B", {}, status::kValueOutOfRange, 0},
      {"old PIN of five digits", "12345", "654321", {}, status::kBadLength, 0},
      {"new PIN of thirteen digits", "123456", "6543210987654", {}, status::kBadLength, 0},
      {"application", "123456", "654321", kSelectAidT1, status::kSelectAidFailed, 1},
      {"old PIN wrong", "123456", "654321", verifyOld, 0x63C1, 2},
      {"PIN file", "123456", "654321", {0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0xC2}, status::kSelectEfFailed, 3},
      {"PIN record", "123456", "654321", {0x00, 0xD2, 0x01, 0x04, 0x08, 0x65, 0x43, 0x21, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF}, status::kWritePinFailed, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    CardIn(kT1);
    if (!c.failing.empty()) Reply(c.failing, c.failing == verifyOld ? Bytes{0x63, 0xC1} : Bytes{0x6A, 0x82});
    Reply({}, kOk);
    ExpectInt(Call("ChangePIN", {Arg::String(kReader), Arg::String(""), Arg::String(c.oldPin),
                                 Arg::String(c.newPin), Arg::String(""), Arg::Int(0)}),
              c.result);
    EXPECT_EQ(Sent().size(), c.sent);
    // The PIN checks follow the connection.
    EXPECT_THAT(Steps(), ::testing::Contains("SCardConnect"));
  }
  // A card that cannot be connected: the reader is disconnected again.
  FreshScene();
  Reader(kReader);
  ExpectInt(Call("ChangePIN", {Arg::String(kReader), Arg::String(""), Arg::String("123456"), Arg::String("654321"),
                               Arg::String(""), Arg::Int(1)}),
            status::kScardNoSmartcard);
  EXPECT_THAT(Sent(), IsEmpty());
  // The keypad change: the application by name fails with 4609, the PIN file with its word.
  FreshScene();
  CardIn(kT1, "ACS APG8201 Z");
  Reply(kSelectAidT1, {0x6A, 0x82});
  ExpectInt(Call("ChangePINEx2", {Arg::String("ACS APG8201 Z"), Arg::String(""), Arg::String(""), Arg::String("")}),
            status::kSelectEfFailed);
  FreshScene();
  CardIn(kT1, "ACS APG8201 Z");
  Reply({0x00, 0xA4, 0x02, 0x00, 0x02, 0x00, 0xC2}, {0x6A, 0x82});
  Reply({}, kOk);
  ExpectInt(Call("ChangePINEx2", {Arg::String("ACS APG8201 Z"), Arg::String(""), Arg::String(""), Arg::String("")}),
            0x6A82);
}

TEST(ReaderClasses, ModelTableThenTheSealedList) {
  const std::string list = SealReaderList("Vendor Pad;Other Pad 2;");
  struct Case {
    const char* name;
    std::string list;
    status::Status status;
    card::ReaderClass readerClass;  // when the status is 0
  };
  const Case cases[] = {
      {"Todos eCode Connectable II 0", "", 0, card::ReaderClass::kPinPad1},
      {"TODOS ECODE CONNECTABLE 0", "", 0, card::ReaderClass::kPinPad3},
      {"ACS ACR83U 1", "", 0, card::ReaderClass::kPinPad2},
      {"ACS ACR8", "", 0, card::ReaderClass::kOrdinary},
      {"ACS APG8201 Z", "", 0, card::ReaderClass::kPinPad1},
      {"castles ezpad", "", 0, card::ReaderClass::kPinPad2},
      {"Vendor Pad 00 00", list, 0, card::ReaderClass::kListed},
      {"OTHER PAD 2 X", list, 0, card::ReaderClass::kListed},
      {"Other Pad 3", list, 0, card::ReaderClass::kOrdinary},
      {"Vendor Pad 00 00", "", 0, card::ReaderClass::kOrdinary},
      {"Vendor Pad 00 00", "ABCD", 0, card::ReaderClass::kOrdinary},                           // too short to be opened
      {"Vendor Pad 00 00", SealReaderList("Vendor Pad"), 0, card::ReaderClass::kOrdinary},     // no ";": no entry
      {"Any reader", SealReaderList("Vendor Pad;;"), 0, card::ReaderClass::kListed},         // an empty entry begins every name
      {"Vendor Pad 00 00", "not hex, not a list", 0, card::ReaderClass::kOrdinary},
      {"", "", status::kArgumentMissing, card::ReaderClass::kOrdinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card::ReaderClass readerClass = card::ReaderClass::kOrdinary;
    EXPECT_STATUS(card::ClassifyReader(c.name, c.list, readerClass), c.status);
    if (c.status == status::kOk) EXPECT_EQ(readerClass, c.readerClass);
  }
}

TEST(ReaderClasses, APlaceholderListIsIgnored) {
  struct Case {
    const char* what;
    std::optional<std::string> list;
    bool kept;
  };
  const std::string sealed = SealReaderList("Vendor Pad;");
  const std::string longList = sealed + std::string(1024 - sealed.size(), '0');
  // The sealed text depends on the deployment's key: the seven must differ
  // from its first character, or they would make eight.
  const std::string sevenOthers(7, sealed.front() == '0' ? '1' : '0');
  const Case cases[] = {
      {"a sealed list", sealed, true},
      {"eight identical characters", "FFFFFFFF", false},
      {"eight identical, then others", "00000000" + sealed, false},
      {"seven identical, then another", sevenOthers + sealed, true},
      {"two characters", "AB", false},
      {"three different characters", "ABC", true},
      {"three identical characters", "AAA", false},
      {"1024 characters", longList, false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card::PreparedReader r;
    const card::OptionalText list = c.list ? card::OptionalText(*c.list) : std::nullopt;
    ASSERT_EQ(card::PrepareReader(std::string_view("Vendor Pad 0"), list, r), 0);
    EXPECT_EQ(!r.list.empty(), c.kept);
  }
  card::PreparedReader r;
  EXPECT_EQ(card::PrepareReader(std::nullopt, sealed, r), status::kArgumentMissing);
  EXPECT_EQ(card::PrepareReader(std::string_view("Short"), sealed, r), status::kBadLength);
}

TEST(RouteCardStatus, ByValueRange) {
  struct Case {
    std::int32_t status;
    std::int32_t lastError;
    std::int32_t readerError;
  };
  const Case cases[] = {
      {0, 7, 0},          {1, 7, 1},          {2, 7, 7},
      {0x5FFF, 7, 7},     {0x6000, 7, 0x6000}, {0x6001, 0x6001, 7},
      {0x6A83, 0x6A83, 7}, {0x6FFFE, 0x6FFFE, 7}, {0x6FFFF, 7, 0x6FFFF},
      {-1, 7, -1},        {status::kScardRemovedCard, 7, status::kScardRemovedCard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::int32_t last = 7;
    std::int32_t reader = 7;
    EXPECT_EQ(card::RouteCardStatus(c.status, last, reader), c.status);
    EXPECT_EQ(last, c.lastError);
    EXPECT_EQ(reader, c.readerError);
  }
}

TEST_F(CardMethods, DirectCommandsWithoutData) {
  struct Case {
    const char* what;
    const char* method;
    std::vector<Arg> args;
    std::vector<std::string> sent;
    std::int32_t result;
  };
  const std::string a254(254, 'A');
  const std::string zeros254(254, '0');
  const std::vector<Case> cases = {
      {"select the application", "FiscSelectAID", {}, {kSelectAidT1Hex}, 0},
      {"select EF 1001", "FiscSelectEF", {Arg::String("1001")}, {"00A40200021001"}, 0},
      {"select DF df01 in lower case", "FiscSelectDF", {Arg::String("df01")}, {"00A4010002DF01"}, 0},
      {"EF text with a hyphen", "FiscSelectEF", {Arg::String("10-1")}, {}, status::kBadHex},
      {"EF text of 3 characters", "FiscSelectEF", {Arg::String("101")}, {}, status::kBadLength},
      {"update: a record of one character, 6 characters of data", "FiscUpdateRecord",
       {Arg::String("1"), Arg::Int(6), Arg::String("AABBCC")}, {"00D2010403AABBCC"}, 0},
      {"update: 7 characters write 3 bytes", "FiscUpdateRecord",
       {Arg::String("0A"), Arg::Int(7), Arg::String("AABBCCD")}, {"00D20A0403AABBCC"}, 0},
      {"update: 254 characters", "FiscUpdateRecord", {Arg::String("01"), Arg::Int(254),
       Arg::String(a254)}, {}, status::kValueOutOfRange},
      {"update: length and text disagree", "FiscUpdateRecord",
       {Arg::String("01"), Arg::Int(6), Arg::String("AABBCCDD")}, {}, status::kBadLength},
      {"update: record text of three characters", "FiscUpdateRecord",
       {Arg::String("105"), Arg::Int(2), Arg::String("AA")}, {}, status::kValueOutOfRange},
      {"update: record FE", "FiscUpdateRecord", {Arg::String("FE"), Arg::Int(2), Arg::String("AA")}, {},
       status::kValueOutOfRange},
      {"update: data not hex", "FiscUpdateRecord", {Arg::String("01"), Arg::Int(2), Arg::String("A-")}, {},
       status::kBadHex},
      {"verify: seven characters", "FiscVerifyPIN", {Arg::String("1234567")}, {"00200010081234567FFFFFFFFF"}, 0},
      {"verify: sixteen characters", "FiscVerifyPIN", {Arg::String("1234567890ABCDEF")},
       {"00200010081234567890ABCDEF"}, 0},
      {"verify: five characters", "FiscVerifyPIN", {Arg::String("12345")}, {}, status::kBadLength},
      {"verify: not hex", "FiscVerifyPIN", {Arg::String("12345#")}, {}, status::kBadHex},
      {"authenticate", "FiscTerminalAuthentication", {Arg::String("01"), Arg::String("0123456789ABCDEF")},
       {"00820001080123456789ABCDEF"}, 0},
      {"authenticate: 14 characters of data", "FiscTerminalAuthentication",
       {Arg::String("01"), Arg::String("0123456789ABCD")}, {}, status::kBadLength},
      {"authenticate: 254 characters of data", "FiscTerminalAuthentication",
       {Arg::String("01"), Arg::String(zeros254)}, {}, status::kValueOutOfRange},
      {"authenticate: one-character key reference", "FiscTerminalAuthentication",
       {Arg::String("1"), Arg::String("0123456789ABCDEF")}, {}, status::kBadLength},
      {"unlock", "FiscUnlockPINKey", {Arg::String("1234")}, {"002C0000021234"}, 0},
      {"unlock: five characters", "FiscUnlockPINKey", {Arg::String("12345")}, {}, status::kBadLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    ConnectOn(kT1);
    m_reg.m_readerSlot = m_slot;
    Reply({}, kOk);
    m_reg.m_lastError = m_reg.m_readerError = 5;
    Result r;
    script::Dispatch(*script::FindMethod(c.method), script::PageAdmission::Admitted, m_reg, c.args, r);
    ExpectInt(r, c.result);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
  }
}

TEST_F(CardMethods, DirectCommandFailuresAreRouted) {
  ConnectOn(kT1);
  m_reg.m_readerSlot = m_slot;
  Reply({}, {0x63, 0xC2});
  ExpectInt(Call("FiscVerifyPIN", {Arg::String("123456")}), 0x63C2);
  ExpectRegisters(0x63C2, 0);
  // The selections keep only their own code, in both registers.
  ExpectInt(Call("FiscSelectEF", {Arg::String("1001")}), status::kSelectEfFailed);
  ExpectRegisters(status::kSelectEfFailed, status::kSelectEfFailed);
  ExpectInt(Call("FiscSelectDF", {Arg::String("1")}), status::kBadLength);
  ExpectRegisters(status::kBadLength, status::kBadLength);
  ExpectInt(Call("FiscSelectAID"), 0x63C2);
  // Argument errors are not routed.
  ExpectInt(Call("FiscUnlockPINKey", {Arg::String("12")}), status::kBadLength);
  ExpectRegisters(0, 0);
  // A removed card: the PC/SC error in m_readerError.
  fakepcsc_remove_card(kReader);
  ExpectInt(Call("FiscUnlockPINKey", {Arg::String("1234")}), status::kScardRemovedCard);
  ExpectRegisters(0, status::kScardRemovedCard);
  ExpectInt(Call("FiscTerminalAuthentication", {Arg::String("01"), Arg::String("0123456789ABCDEF")}),
            status::kScardRemovedCard);
  ExpectRegisters(0, status::kScardRemovedCard);
  ExpectInt(Call("FiscUpdateRecord", {Arg::String("01"), Arg::Int(2), Arg::String("AA")}), status::kScardRemovedCard);
  ExpectRegisters(0, status::kScardRemovedCard);
}

TEST_F(CardMethods, DirectCommandsWithData) {
  struct Case {
    const char* what;
    const char* method;
    std::vector<Arg> args;
    std::vector<Exchange> replies;
    std::vector<std::string> sent;
    std::int32_t result;
    std::string data;
    std::int32_t length;
    bool reachesOperation = true;  // else the outputs are left as they were
  };
  const std::string zeros256(256, '0');
  const std::string zeros257(257, '0');
  const std::string a256(256, 'A');
  const std::vector<Case> cases = {
      {"read record 1G is record 10", "FiscReadRecord", {Arg::String("1G")},
       {{{0x00, 0xB2, 0x10, 0x04, 0xFE}, Cat(Data(5), kOk)}}, {"00B21004FE"}, 0, Hex(Data(5)), 5},
      {"read record 5 is record 05", "FiscReadRecord", {Arg::String("5")},
       {{{0x00, 0xB2, 0x05, 0x04, 0xFE}, Cat(Data(3), kOk)}}, {"00B20504FE"}, 0, Hex(Data(3)), 3},
      {"read record 00", "FiscReadRecord", {Arg::String("00")}, {}, {}, status::kValueOutOfRange, "", 0},
      {"read record FF", "FiscReadRecord", {Arg::String("ff")}, {}, {}, status::kValueOutOfRange, "", 0},
      {"read record 105", "FiscReadRecord", {Arg::String("105")}, {}, {}, status::kValueOutOfRange, "stale", 0,
       false},
      {"read record, empty text", "FiscReadRecord", {Arg::String("")}, {}, {}, status::kBadLength, "", 0},
      {"read record answered 6A83", "FiscReadRecord", {Arg::String("09")},
       {{{0x00, 0xB2, 0x09, 0x04, 0xFE}, {0x6A, 0x83}}}, {"00B20904FE"}, 0x6A83, "", 0},
      {"all records in the extended form", "FiscReadAllRecordS", {},
       {{{0x00, 0xB2, 0x01, 0x05, 0x00, 0x04, 0x00}, Cat(Data(300), kOk)}}, {"00B20105000400"}, 0,
       Hex(Data(300)), 300},
      {"all records: the short form after a refusal", "FiscReadAllRecordS", {},
       {{{0x00, 0xB2, 0x01, 0x05, 0x00, 0x04, 0x00}, {0x67, 0x00}},
        {{0x00, 0xB2, 0x01, 0x05, 0xFF}, Cat(Data(40), kOk)}},
       {"00B20105000400", "00B20105FF"}, 0, Hex(Data(40)), 40},
      {"all records: both refused", "FiscReadAllRecordS", {},
       {{{0x00, 0xB2, 0x01, 0x05, 0x00, 0x04, 0x00}, {0x67, 0x00}}, {{0x00, 0xB2, 0x01, 0x05, 0xFF}, {0x69, 0x86}}},
       {"00B20105000400", "00B20105FF"}, 0x6986, "", 0},
      {"random: 16 characters", "FiscGenerateRandomNumber", {},
       {{{0x00, 0x86, 0x00, 0x00, 0x08}, Cat(Data(8), kOk)}}, {"0086000008"}, 0, Hex(Data(8)), 16},
      {"transmit 9 characters sends 4 bytes", "FiscTransmit", {Arg::Int(9), Arg::String("00840000F")},
       {{{0x00, 0x84, 0x00, 0x00}, Cat(Data(8), kOk)}}, {"00840000"}, 0, Hex(Data(8)), 8},
      {"transmit answered 90 00 alone", "FiscTransmit", {Arg::Int(8), Arg::String("00A4000C")},
       {{{0x00, 0xA4, 0x00, 0x0C}, kOk}}, {"00A4000C"}, 0, "", 0},
      {"transmit, length and text disagree", "FiscTransmit", {Arg::Int(8), Arg::String("00A400")}, {}, {},
       status::kBadLength, "", 0},
      {"transmit, not hex", "FiscTransmit", {Arg::Int(4), Arg::String("0G0-")}, {}, {}, status::kBadHex, "", 0},
      {"transmit 256 characters", "FiscTransmit", {Arg::Int(256), Arg::String(zeros256)}, {},
       {std::string(256, '0')}, 0, "", 0},
      {"transmit 257 characters", "FiscTransmit", {Arg::Int(257), Arg::String(zeros257)}, {}, {}, -1,
       "stale", 0, false},
      {"transmit answered 6A83", "FiscTransmit", {Arg::Int(8), Arg::String("00B2010C")},
       {{{0x00, 0xB2, 0x01, 0x0C}, {0x6A, 0x83}}}, {"00B2010C"}, 0x6A83, "", 0},
      {"write with TAC: the text's bytes are the data", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("1080"), Arg::Int(4), Arg::String("AB12")},
       {{{0x00, 0xE2, 0x10, 0x80, 0x04, 'A', 'B', '1', '2', 0x00}, Cat(Data(19), kOk)}},
       {"00E2108004414231320" "0"}, 0, Hex(Data(19)), 19},
      {"write with TAC: fewer data than the length", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("1080"), Arg::Int(5), Arg::String("AB12")}, {}, {}, status::kBadLength, "", 0},
      {"write with TAC: 256 bytes of data", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("1080"), Arg::Int(256), Arg::String(a256)}, {}, {},
       status::kValueOutOfRange, "", 0},
      {"write with TAC: parameters of 3 characters", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("108"), Arg::Int(1), Arg::String("A")}, {}, {}, status::kBadLength, "", 0},
      {"write with TAC: parameters not hex", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("10-0"), Arg::Int(1), Arg::String("A")}, {}, {}, status::kBadHex, "", 0},
      {"write with TAC answered 6982", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("1080"), Arg::Int(1), Arg::String("A")}, {{{0x00, 0xE2, 0x10, 0x80, 0x01, 'A', 0x00}, {0x69, 0x82}}},
       {"00E21080014100"}, 0x6982, "", 0},
      {"write with TAC answered 90 00 without data", "FiscWriteRecordWithSNUMTAC",
       {Arg::String("1080"), Arg::Int(1), Arg::String("A")}, {{{0x00, 0xE2, 0x10, 0x80, 0x01, 'A', 0x00}, kOk}},
       {"00E21080014100"}, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = DirectOnFreshCard(c.method, c.args, c.replies);
    ExpectInt(r, c.result);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
    EXPECT_EQ(m_reg.m_respData, c.data);
    if (!c.reachesOperation) {
      EXPECT_EQ(m_reg.m_respLength, 5);
    } else if (c.result == 0) {
      EXPECT_EQ(m_reg.m_respLength, c.length);
      ExpectRegisters(0, 0);
    }
    if (c.result > 0x6000) ExpectRegisters(c.result, 0);
  }
}

// The texts of the direct commands at the edges of their length rules, in
// ASCII and in Chinese (two bytes of code page 950 a character, refused as
// hexadecimal), with a character the command refuses just past the edge and
// a text far past it: the answer, the commands sent and the registers.
constexpr std::string_view kZhong = "\xE4\xB8\xAD";  // A4 A4 in code page 950
const std::string kMiB(1 << 20, '0');

TEST_F(CardMethods, DirectCommandTextsAtTheEdgesOfTheirLengthRules) {
  // What the registers hold after: as before the call (5, and the stale
  // response), cleared by the operation (0, and no response for the
  // commands that answer data), or the selection's status in both.
  enum class Regs { Untouched, Cleared, Selection };
  struct Case {
    const char* what;
    const char* method;
    std::vector<Arg> args;
    std::vector<std::string> sent;
    std::int32_t result;
    Regs regs;
  };
  // The texts live as long as the cases (an argument only views its text).
  std::deque<std::string> texts;
  const auto S = [&texts](std::string t) { return Arg::String(texts.emplace_back(std::move(t))); };
  const std::string hex16 = "1234567890ABCDEF";
  const std::string z = std::string(kZhong);
  const std::string nul(1, '\0');
  const std::string a255(255, 'A');
  const std::vector<Case> cases = {
      // A file identifier: exactly 4 characters, then hexadecimal.
      {"EF: 4 characters", "FiscSelectEF", {S("1001")}, {"00A40200021001"}, 0, Regs::Selection},
      {"EF: 5 characters", "FiscSelectEF", {S("10011")}, {}, status::kBadLength, Regs::Selection},
      {"EF: a hyphen after 4", "FiscSelectEF", {S("1001-")}, {}, status::kBadLength, Regs::Selection},
      {"EF: 1 MiB", "FiscSelectEF", {S("1001" + kMiB)}, {}, status::kBadLength, Regs::Selection},
      {"EF: 2 Chinese characters, 4 bytes", "FiscSelectEF", {S(Times(z, 2))}, {}, status::kBadHex, Regs::Selection},
      {"EF: 3 Chinese characters", "FiscSelectEF", {S(Times(z, 3))}, {}, status::kBadLength, Regs::Selection},
      {"EF: 3 characters and a Chinese one, 5 bytes", "FiscSelectEF", {S("100" + z)}, {}, status::kBadLength,
       Regs::Selection},
      {"EF: a NUL after 4", "FiscSelectEF", {S("1001" + nul + "1")}, {"00A40200021001"}, 0, Regs::Selection},
      {"DF: 5 characters", "FiscSelectDF", {S("DF011")}, {}, status::kBadLength, Regs::Selection},
      {"DF: 2 characters and a Chinese one, 4 bytes", "FiscSelectDF", {S("DF" + z)}, {}, status::kBadHex,
       Regs::Selection},
      // The unblocking code: exactly 4 characters.
      {"unlock: 4 characters", "FiscUnlockPINKey", {S("1234")}, {"002C0000021234"}, 0, Regs::Cleared},
      {"unlock: 5 characters", "FiscUnlockPINKey", {S("12345")}, {}, status::kBadLength, Regs::Cleared},
      {"unlock: a letter past hex after 4", "FiscUnlockPINKey", {S("1234G")}, {}, status::kBadLength, Regs::Cleared},
      {"unlock: 1 MiB", "FiscUnlockPINKey", {S(kMiB)}, {}, status::kBadLength, Regs::Cleared},
      {"unlock: 2 Chinese characters", "FiscUnlockPINKey", {S(Times(z, 2))}, {}, status::kBadHex, Regs::Cleared},
      {"unlock: 3 Chinese characters", "FiscUnlockPINKey", {S(Times(z, 3))}, {}, status::kBadLength, Regs::Cleared},
      // A PIN text: 6 to 16 characters, then hexadecimal.
      {"verify: 16 characters", "FiscVerifyPIN", {S(hex16)}, {"00200010081234567890ABCDEF"}, 0, Regs::Cleared},
      {"verify: 17 characters", "FiscVerifyPIN", {S(hex16 + "0")}, {}, status::kBadLength, Regs::Cleared},
      {"verify: a # after 16", "FiscVerifyPIN", {S(hex16 + "#")}, {}, status::kBadLength, Regs::Cleared},
      {"verify: 1 MiB", "FiscVerifyPIN", {S(hex16 + kMiB)}, {}, status::kBadLength, Regs::Cleared},
      {"verify: 8 Chinese characters, 16 bytes", "FiscVerifyPIN", {S(Times(z, 8))}, {}, status::kBadHex,
       Regs::Cleared},
      {"verify: 9 Chinese characters", "FiscVerifyPIN", {S(Times(z, 9))}, {}, status::kBadLength, Regs::Cleared},
      {"verify: 15 characters and a Chinese one, 17 bytes", "FiscVerifyPIN", {S(hex16.substr(0, 15) + z)}, {},
       status::kBadLength, Regs::Cleared},
      {"verify: 14 characters and a Chinese one, 16 bytes", "FiscVerifyPIN", {S(hex16.substr(0, 14) + z)}, {},
       status::kBadHex, Regs::Cleared},
      // Terminal authentication: data over 253 characters out of range,
      // then exactly 16; the key reference's first two characters only.
      {"authenticate: reference followed by anything", "FiscTerminalAuthentication",
       {S("01" + z + ":" + kMiB), S(hex16)}, {"0082000108" + hex16}, 0, Regs::Cleared},
      {"authenticate: reference of a digit and a Chinese character", "FiscTerminalAuthentication",
       {S("0" + z), S(hex16)}, {}, status::kBadHex, Regs::Cleared},
      {"authenticate: reference of one Chinese character", "FiscTerminalAuthentication", {S(z), S(hex16)}, {},
       status::kBadHex, Regs::Cleared},
      {"authenticate: data of 253 characters", "FiscTerminalAuthentication", {S("01"), S(std::string(253, '0'))},
       {}, status::kBadLength, Regs::Cleared},
      {"authenticate: data of 254 characters", "FiscTerminalAuthentication", {S("01"), S(std::string(254, '0'))},
       {}, status::kValueOutOfRange, Regs::Cleared},
      {"authenticate: data of 253 characters and a colon", "FiscTerminalAuthentication",
       {S("01"), S(std::string(253, '0') + ":")}, {}, status::kValueOutOfRange, Regs::Cleared},
      {"authenticate: data of 1 MiB", "FiscTerminalAuthentication", {S("01"), S(kMiB)}, {},
       status::kValueOutOfRange, Regs::Cleared},
      {"authenticate: data of 126 Chinese characters and a digit, 253 bytes", "FiscTerminalAuthentication",
       {S("01"), S(Times(z, 126) + "0")}, {}, status::kBadLength, Regs::Cleared},
      {"authenticate: data of 127 Chinese characters", "FiscTerminalAuthentication", {S("01"), S(Times(z, 127))},
       {}, status::kValueOutOfRange, Regs::Cleared},
      {"authenticate: data of 252 digits and a Chinese character", "FiscTerminalAuthentication",
       {S("01"), S(std::string(252, '0') + z)}, {}, status::kValueOutOfRange, Regs::Cleared},
      {"authenticate: data of 8 Chinese characters", "FiscTerminalAuthentication", {S("01"), S(Times(z, 8))}, {},
       status::kBadHex, Regs::Cleared},
      {"authenticate: short reference, data of 1 MiB", "FiscTerminalAuthentication", {S("1"), S(kMiB)}, {},
       status::kValueOutOfRange, Regs::Cleared},
      // The record number: more than two characters has no number (before
      // the operation, which leaves the registers).
      {"update: record of 2 characters", "FiscUpdateRecord", {S("01"), Arg::Int(2), S("AA")}, {"00D2010401AA"}, 0,
       Regs::Cleared},
      {"update: record of 3 characters", "FiscUpdateRecord", {S("010"), Arg::Int(2), S("AA")}, {},
       status::kValueOutOfRange, Regs::Untouched},
      {"update: record of 1 MiB", "FiscUpdateRecord", {S("01" + kMiB), Arg::Int(2), S("AA")}, {},
       status::kValueOutOfRange, Regs::Untouched},
      {"update: record of a Chinese character", "FiscUpdateRecord", {S(z), Arg::Int(2), S("AA")}, {},
       status::kBadHex, Regs::Cleared},
      {"update: record of a digit and a Chinese character", "FiscUpdateRecord", {S("0" + z), Arg::Int(2), S("AA")},
       {}, status::kValueOutOfRange, Regs::Untouched},
      // The data: its length must be the page's (0 to 256), then at most 253.
      {"update: 256 characters of data", "FiscUpdateRecord", {S("01"), Arg::Int(256), S(std::string(256, 'A'))},
       {}, status::kValueOutOfRange, Regs::Cleared},
      {"update: 257 characters of data", "FiscUpdateRecord", {S("01"), Arg::Int(256), S(std::string(257, 'A'))},
       {}, status::kBadLength, Regs::Cleared},
      {"update: 256 characters of data and a hyphen", "FiscUpdateRecord",
       {S("01"), Arg::Int(256), S(std::string(256, 'A') + "-")}, {}, status::kBadLength, Regs::Cleared},
      {"update: 1 MiB of data", "FiscUpdateRecord", {S("01"), Arg::Int(256), S(kMiB)}, {}, status::kBadLength,
       Regs::Cleared},
      {"update: 128 Chinese characters of data", "FiscUpdateRecord", {S("01"), Arg::Int(256), S(Times(z, 128))},
       {}, status::kValueOutOfRange, Regs::Cleared},
      {"update: 255 characters and a Chinese one", "FiscUpdateRecord",
       {S("01"), Arg::Int(256), S(std::string(255, 'A') + z)}, {}, status::kBadLength, Regs::Cleared},
      {"update: 4 Chinese characters of data, 8 bytes", "FiscUpdateRecord", {S("01"), Arg::Int(8), S(Times(z, 4))},
       {}, status::kBadHex, Regs::Cleared},
      {"update: data ending at a NUL", "FiscUpdateRecord", {S("01"), Arg::Int(2), S("AA" + nul + kMiB)},
       {"00D2010401AA"}, 0, Regs::Cleared},
      // The commands that answer data.
      {"read record: 2 characters, record 00", "FiscReadRecord", {S("00")}, {}, status::kValueOutOfRange,
       Regs::Cleared},
      {"read record: 3 characters", "FiscReadRecord", {S("090")}, {}, status::kValueOutOfRange, Regs::Untouched},
      {"read record: 1 MiB", "FiscReadRecord", {S("09" + kMiB)}, {}, status::kValueOutOfRange, Regs::Untouched},
      {"read record: a Chinese character", "FiscReadRecord", {S(z)}, {}, status::kBadHex, Regs::Cleared},
      {"read record: a Chinese character and a digit", "FiscReadRecord", {S(z + "9")}, {}, status::kValueOutOfRange,
       Regs::Untouched},
      {"transmit: 256 characters", "FiscTransmit", {Arg::Int(256), S(std::string(256, '0'))},
       {std::string(256, '0')}, 0, Regs::Cleared},
      {"transmit: 257 characters", "FiscTransmit", {Arg::Int(256), S(std::string(257, '0'))}, {},
       status::kBadLength, Regs::Cleared},
      {"transmit: 256 characters and a G", "FiscTransmit", {Arg::Int(256), S(std::string(256, '0') + "G")}, {},
       status::kBadLength, Regs::Cleared},
      {"transmit: 1 MiB", "FiscTransmit", {Arg::Int(256), S(kMiB)}, {}, status::kBadLength, Regs::Cleared},
      {"transmit: 128 Chinese characters", "FiscTransmit", {Arg::Int(256), S(Times(z, 128))}, {}, status::kBadHex,
       Regs::Cleared},
      {"transmit: 255 characters and a Chinese one", "FiscTransmit", {Arg::Int(256), S(std::string(255, '0') + z)},
       {}, status::kBadLength, Regs::Cleared},
      {"transmit: command ending at a NUL", "FiscTransmit", {Arg::Int(8), S("00A4000C" + nul + kMiB)},
       {"00A4000C"}, 0, Regs::Cleared},
      // The write with TAC: parameters exactly 4 characters; the data's
      // first n bytes as they are, at most 255 of them.
      {"write: parameters of 5 characters", "FiscWriteRecordWithSNUMTAC", {S("10800"), Arg::Int(1), S("A")}, {},
       status::kBadLength, Regs::Cleared},
      {"write: parameters with a hyphen after 4", "FiscWriteRecordWithSNUMTAC", {S("1080-"), Arg::Int(1), S("A")},
       {}, status::kBadLength, Regs::Cleared},
      {"write: parameters of 1 MiB", "FiscWriteRecordWithSNUMTAC", {S("1080" + kMiB), Arg::Int(1), S("A")}, {},
       status::kBadLength, Regs::Cleared},
      {"write: parameters of 2 Chinese characters", "FiscWriteRecordWithSNUMTAC",
       {S(Times(z, 2)), Arg::Int(1), S("A")}, {}, status::kBadHex, Regs::Cleared},
      {"write: parameters of 3 characters and a Chinese one", "FiscWriteRecordWithSNUMTAC",
       {S("108" + z), Arg::Int(1), S("A")}, {}, status::kBadLength, Regs::Cleared},
      {"write: 255 bytes of 1 MiB", "FiscWriteRecordWithSNUMTAC", {S("1080"), Arg::Int(255), S(a255 + kMiB)},
       {"00E21080FF" + Times("41", 255) + "00"}, 0, Regs::Cleared},
      {"write: 255 bytes of Chinese text", "FiscWriteRecordWithSNUMTAC",
       {S("1080"), Arg::Int(255), S(Times(z, 127) + "A" + z + kMiB)}, {"00E21080FF" + Times("A4", 254) + "4100"}, 0,
       Regs::Cleared},
      {"write: 256 bytes asked of 255", "FiscWriteRecordWithSNUMTAC", {S("1080"), Arg::Int(256), S(a255)}, {},
       status::kBadLength, Regs::Cleared},
      {"write: 256 bytes asked of 255 and a Chinese character", "FiscWriteRecordWithSNUMTAC",
       {S("1080"), Arg::Int(256), S(std::string(254, 'A') + z)}, {}, status::kValueOutOfRange, Regs::Cleared},
      {"write: 256 bytes of 1 MiB", "FiscWriteRecordWithSNUMTAC", {S("1080"), Arg::Int(256), S(a255 + kMiB)}, {},
       status::kValueOutOfRange, Regs::Cleared},
      {"write: data ending at a NUL", "FiscWriteRecordWithSNUMTAC", {S("1080"), Arg::Int(2), S("A" + nul + kMiB)},
       {}, status::kBadLength, Regs::Cleared},
  };
  const std::set<std::string_view> answersData = {"FiscReadRecord", "FiscTransmit", "FiscWriteRecordWithSNUMTAC"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = DirectOnFreshCard(c.method, c.args);
    ExpectInt(r, c.result);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
    const bool cleared = c.regs == Regs::Cleared;
    const std::int32_t status = c.regs == Regs::Selection ? c.result : cleared ? 0 : 5;
    ExpectRegisters(status, status);
    const bool response = cleared && answersData.count(c.method) != 0;
    EXPECT_EQ(m_reg.m_respLength, response ? 0 : 5);
    EXPECT_EQ(m_reg.m_respData, response ? "" : "stale");
  }
}

// The PIN methods' texts at the edges of their length rules: the reader's
// name (64 characters), the extra list (1023, beyond which it counts as
// none), VerifyPIN's PIN (12: longer is refused before its digits are
// looked at) and ChangePIN's (20: longer is refused before the card is
// connected; a keypad change ignores a shorter one), and ChangePIN's fifth
// text, which nothing reads.
TEST_F(CardMethods, PinTextsAtTheEdgesOfTheirLengthRules) {
  const std::string z = std::string(kZhong);
  const std::string nul(1, '\0');
  std::string name64 = kReader;
  name64.resize(pcsc::kMaxReaderNameChars, '0');
  const std::string listed = SealReaderList("Vendor Pad;");
  const std::string verify12 = "0020001008123456789012FFFF";
  struct VerifyCase {
    const char* what;
    std::string name, list, pin;
    std::vector<std::string> sent;  // after the application selection
    std::int32_t result;
  };
  const std::vector<VerifyCase> verifyCases = {
      {"name of 64 characters", name64, "", "123456", {"0020001008123456FFFFFFFFFF"}, 0},
      {"name of 65 characters", name64 + "0", "", "123456", {}, status::kBadLength},
      {"name of 1 MiB", name64 + kMiB, "", "123456", {}, status::kBadLength},
      {"name of 33 Chinese characters", Times(z, 33), "", "123456", {}, status::kBadLength},
      {"name of 63 characters and a Chinese one", name64.substr(0, 63) + z, "", "123456", {}, status::kBadLength},
      {"name ending at a NUL after 64", name64 + nul + kMiB, "", "123456", {"0020001008123456FFFFFFFFFF"}, 0},
      {"PIN of 12 digits", kReader, "", "123456789012", {verify12}, 0},
      {"PIN of 13 digits", kReader, "", "1234567890123", {}, status::kBadLength},
      {"PIN of 12 digits and a letter", kReader, "", "123456789012A", {}, status::kBadLength},
      {"PIN of 1 MiB", kReader, "", "123456789012" + kMiB, {}, status::kBadLength},
      {"PIN of 6 Chinese characters, 12 bytes", kReader, "", Times(z, 6), {}, status::kValueOutOfRange},
      {"PIN of 7 Chinese characters", kReader, "", Times(z, 7), {}, status::kBadLength},
      {"PIN of 11 digits and a Chinese character, 13 bytes", kReader, "", "12345678901" + z, {},
       status::kBadLength},
      {"PIN of 10 digits and a Chinese character, 12 bytes", kReader, "", "1234567890" + z, {},
       status::kValueOutOfRange},
      {"PIN ending at a NUL after 12 digits", kReader, "", "123456789012" + nul + kMiB, {verify12}, 0},
      {"a keypad reader's empty PIN with a list of 1 MiB", "ACS ACR83U 01", listed + kMiB, "", {"80200010"}, 0},
      {"a listed reader with its list and 1 MiB after it", "Vendor Pad 7", listed + kMiB, "",
       {"0020001008FFFFFFFFFFFFFFFF"}, 0},
      {"a list of Chinese text", kReader, Times(z, 600), "123456", {"0020001008123456FFFFFFFFFF"}, 0},
  };
  for (const VerifyCase& c : verifyCases) {
    for (const char* method : {"VerifyPIN", "VerifyPINEx2"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + method);
      FreshScene();
      ConnectOn(kT1, c.name.size() >= 6 && c.name.size() < 64 && c.name.find('\0') == std::string::npos
                         ? c.name.c_str()
                         : kReader);
      Reply(kSelectAidT1, kOk);
      Reply({}, kOk);
      ExpectInt(Call(method, {Arg::String(c.name), Arg::String(c.list), Arg::String(c.pin)}), c.result);
      ExpectSentAfterSelection(c.sent);
    }
  }

  const std::string keypad = "ACS APG8201 Z";
  const std::vector<std::string> keypadChange = {kSelectAidT1Hex, "00A402000200C2", "0020001008F0F0F0F0F0F0F0F0"};
  const std::string pin20(20, '1');
  struct ChangeCase {
    const char* what;
    std::string name, oldPin, newPin, fifth;
    std::vector<std::string> sent;
    std::int32_t result;
    bool connects;
  };
  const std::vector<ChangeCase> changeCases = {
      {"name of 64 characters: no such reader", name64, "", "", "", {}, status::kScardUnknownReader, true},
      {"name of 65 characters", name64 + "0", "", "", "", {}, status::kBadLength, false},
      {"name of 1 MiB of Chinese text", Times(z, 1 << 18), "", "", "", {}, status::kBadLength, false},
      {"old PIN of 20 characters, ignored on the keypad", keypad, pin20, "", "", keypadChange, 0, true},
      {"old PIN of 21 characters", keypad, pin20 + "1", "", "", {}, status::kBadLength, false},
      {"old PIN of 20 characters and a letter", keypad, pin20 + "A", "", "", {}, status::kBadLength, false},
      {"old PIN of 1 MiB", keypad, pin20 + kMiB, "", "", {}, status::kBadLength, false},
      {"old PIN of 10 Chinese characters, ignored", keypad, Times(z, 10), "", "", keypadChange, 0, true},
      {"old PIN of 11 Chinese characters", keypad, Times(z, 11), "", "", {}, status::kBadLength, false},
      {"old PIN of 19 characters and a Chinese one", keypad, pin20.substr(0, 19) + z, "", "", {},
       status::kBadLength, false},
      {"old PIN of 18 characters and a Chinese one, ignored", keypad, pin20.substr(0, 18) + z, "", "",
       keypadChange, 0, true},
      {"new PIN of 20 characters, ignored", keypad, "", pin20, "", keypadChange, 0, true},
      {"new PIN of 21 characters", keypad, "", pin20 + "1", "", {}, status::kBadLength, false},
      {"new PIN of 1 MiB of Chinese text", keypad, "", Times(z, 1 << 18), "", {}, status::kBadLength, false},
      {"new PIN of 20 characters on an ordinary reader", kReader, "123456", pin20, "", {}, status::kBadLength,
       true},
      {"a fifth text of 1 MiB of Chinese text", keypad, "", "", Times(z, 1 << 18), keypadChange, 0, true},
  };
  for (const ChangeCase& c : changeCases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    CardIn(kT1, c.name == kReader ? kReader : keypad.c_str());
    Reply({}, kOk);
    ExpectInt(Call("ChangePIN", {Arg::String(c.name), Arg::String(""), Arg::String(c.oldPin), Arg::String(c.newPin),
                                 Arg::String(c.fifth), Arg::Int(0)}),
              c.result);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
    EXPECT_EQ(!Trace().empty(), c.connects);
    if (c.fifth.empty()) {
      FreshScene();
      CardIn(kT1, c.name == kReader ? kReader : keypad.c_str());
      Reply({}, kOk);
      ExpectInt(Call("ChangePINEx2",
                     {Arg::String(c.name), Arg::String(""), Arg::String(c.oldPin), Arg::String(c.newPin)}),
                c.result);
      EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
    }
  }
  // The fifth text is still an argument that must be a string.
  ExpectInt(Call("ChangePIN", {Arg::String(keypad), Arg::String(""), Arg::String(""), Arg::String(""), Arg::Int(5),
                               Arg::Int(0)}),
            -1);
}

}  // namespace
}  // namespace card_test
