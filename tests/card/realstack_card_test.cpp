// The card methods through the built module on the real PC/SC stack: a
// private pcscd, virtual readers named after the PIN-pad models, and the
// virtual bank cards answering as the bank's card (and a reader's keypad)
// would.
#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "card/pin.h"
#include "crypto/des.h"
#include "tests/crypto/admitted_page.h"
#include "tests/host/np_host.h"
#include "tests/realstack/module_fixture.h"
#include "tests/vcard/profile.h"
#include "tests/vcard/tac.h"

namespace {

using nphost::JsValue;
using realstack::VirtualSlot;

constexpr std::int32_t kNoSuchAccount = 5378;

class CardOnRealStack : public realstack::ModuleOnStackTest {
 protected:
  static JsValue S(const std::string& s) { return JsValue::Str(s); }
  void Connect(VirtualSlot& slot) {
    ASSERT_TRUE(Call("ConnectCard", {S(slot.Reader())}).IsInt(0)) << slot.Reader();
    slot.Card().ClearLog();
  }
  JsValue Verify(VirtualSlot& slot, const std::string& pin, const std::string& list = "") {
    return Call("VerifyPIN", {S(slot.Reader()), S(list), S(pin)});
  }
  JsValue Change(VirtualSlot& slot, const std::string& oldPin, const std::string& newPin,
                 const std::string& list = "") {
    return Call("ChangePINEx2", {S(slot.Reader()), S(list), S(oldPin), S(newPin)});
  }
  // The commands the card received since the log was last cleared, as hex.
  static std::vector<std::string> Commands(VirtualSlot& slot) {
    std::vector<std::string> out;
    for (const vcard::Event& e : slot.Card().Exchanges()) out.push_back(vcard::ToHex(e.command));
    return out;
  }
  static void SetRecord(VirtualSlot& slot, std::uint16_t fid, int record, const std::string& text) {
    slot.Card().Edit([&](vcard::CardState& s) {
      vcard::Bytes r = {static_cast<std::uint8_t>(record), static_cast<std::uint8_t>(text.size())};
      r.insert(r.end(), text.begin(), text.end());
      s.profile.File(fid)->records[record] = r;
    });
  }

};

TEST_F(CardOnRealStack, CardDataOnBothProtocols) {
  struct Expected {
    VirtualSlot* slot;
    std::string accounts1001;
    std::string accounts1002;
    std::string issuer;
    std::string serial;
    std::size_t listCommands;  // APDUs of one EF 10 01 list
  };
  const Expected cards[] = {
      // T=1 reads the list in one extended command.
      {&T1(), "0012345678901234;0098765432109876;0055500011122233;",
       "000000012345678901234567;000000098765432109876543;", "TESTBANK", "1234567890ABCDEF", 3},
      // T=0 refuses the extended form: record by record, SELECT answers through GET RESPONSE.
      {&T0(), "0011112222333344;0044445555666677;", "000000011112222333344445;000000098765432109876543;",
       "T0BANK  ", "8765432109BADCFE", 0},
  };
  for (const Expected& e : cards) {
    VirtualSlot& slot = *e.slot;
    SCOPED_TRACE(slot.Reader());
    Connect(slot);
    EXPECT_TRUE(Call("ListEF1001Accounts").IsInt(0));
    if (e.listCommands != 0) EXPECT_EQ(Commands(slot).size(), e.listCommands);
    EXPECT_TRUE(Call("GetEF1001TotalAccounts").IsInt(static_cast<std::int32_t>(e.accounts1001.size() / 17)));
    EXPECT_TRUE(Call("ListEF1001AccountString").IsString(e.accounts1001));
    EXPECT_TRUE(Call("ListEF1002Accounts").IsInt(0));
    EXPECT_TRUE(Call("GetEF1002TotalAccounts").IsInt(2));
    EXPECT_TRUE(Call("ListEF1002AccountString").IsString(e.accounts1002));
    EXPECT_TRUE(Call("GetEF1001Account", {JsValue::Int(0)}).IsString(e.accounts1001.substr(0, 16)));
    EXPECT_TRUE(Call("GetEF1002Account", {JsValue::Int(1)}).IsString(e.accounts1002.substr(25, 24)));
    EXPECT_TRUE(Call("GetIssuerBank").IsString(e.issuer));
    EXPECT_EQ(Call("GetICCRemark").s, "1122334455667788" "99AABBCCDDEEFF00" "0102030405060708" "090A0B0C0D0E");
    EXPECT_TRUE(Call("ReadCardSN").IsString(e.serial));

    // An all-zero account and one with a hyphen: no account to read, and
    // left out of the lists.
    SetRecord(slot, 0x1001, 4, "0012-45678901234");
    EXPECT_TRUE(Call("GetEF1001Account", {JsValue::Int(1)}).IsString(""));
    EXPECT_TRUE(Call("GetLastError").IsInt(-1));
    EXPECT_TRUE(Call("GetEF1001Account", {JsValue::Int(4)}).IsString(""));
    EXPECT_TRUE(Call("GetLastError").IsInt(kNoSuchAccount));
    EXPECT_TRUE(Call("ListEF1001AccountString").IsString(e.accounts1001.substr(0, 17) + e.accounts1001.substr(34)));
  }
}

TEST_F(CardOnRealStack, WrongPinsBlockTheCardAndTheTerminalUnblocksIt) {
  for (VirtualSlot* slot : {&T1(), &T0()}) {
    SCOPED_TRACE(slot->Reader());
    Connect(*slot);
    EXPECT_TRUE(Verify(*slot, "111111").IsInt(0x63C2));
    EXPECT_TRUE(Verify(*slot, "111111").IsInt(0x63C1));
    EXPECT_TRUE(Verify(*slot, "111111").IsInt(0x63C0));
    EXPECT_TRUE(Verify(*slot, "123456").IsInt(0x6983));  // blocked: the right PIN no longer helps
    // Unblocking needs the terminal authenticated first.
    EXPECT_TRUE(Call("FiscUnlockPINKey", {S("1234")}).IsInt(0x6982));
    EXPECT_TRUE(Call("GetLastError").IsInt(0x6982));
    // The card's challenge under the terminal key, in two-key triple DES.
    ASSERT_TRUE(Call("FiscGenerateRandomNumber").IsInt(0));
    EXPECT_TRUE(Call("GetRespLength").IsInt(16));
    const std::string challenge = Call("GetRespData").s;
    ASSERT_EQ(challenge.size(), 16u);
    crypto::DesKey key;
    const auto terminalKey = slot->Card().State().profile.terminalKeys.at(0x01);
    std::copy(terminalKey.begin(), terminalKey.end(), key.data());
    std::array<std::uint8_t, 8> in{};
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) in[i] = static_cast<std::uint8_t>(std::stoul(challenge.substr(2 * i, 2), nullptr, 16));
    std::int32_t n = 8;
    ASSERT_EQ(crypto::DesEncrypt(&key, &n, in.data(), out.data(), crypto::kTwoKeyTdes, crypto::kEcb, nullptr), 0);
    const std::string cryptogram = vcard::ToHex(vcard::Bytes(out.begin(), out.end()));
    EXPECT_TRUE(Call("FiscTerminalAuthentication", {S("01"), S(cryptogram)}).IsInt(0));
    EXPECT_TRUE(Call("FiscUnlockPINKey", {S("1234")}).IsInt(0));
    EXPECT_TRUE(Verify(*slot, "123456").IsInt(0));
    EXPECT_EQ(slot->Card().State().profile.pinTriesLeft, 3);
  }
}

TEST_F(CardOnRealStack, APinChangeThenTheNewPinVerifiesAndTheOldOneFails) {
  for (VirtualSlot* slot : {&T1(), &T0()}) {
    SCOPED_TRACE(slot->Reader());
    EXPECT_TRUE(Change(*slot, "123456", "6543210").IsInt(0));
    EXPECT_TRUE(Verify(*slot, "6543210").IsInt(0));
    EXPECT_TRUE(Verify(*slot, "123456").IsInt(0x63C2));
    // A wrong old PIN changes nothing and reports the card's word.
    EXPECT_TRUE(Change(*slot, "123456", "111111").IsInt(0x63C1));
    EXPECT_TRUE(Verify(*slot, "6543210").IsInt(0));
  }
}

TEST_F(CardOnRealStack, DirectCommandsDriveTheCard) {
  for (VirtualSlot* slot : {&T1(), &T0()}) {
    SCOPED_TRACE(slot->Reader());
    Connect(*slot);
    EXPECT_TRUE(Call("FiscSelectEF", {S("1001")}).IsInt(4609));  // no application selected yet
    EXPECT_TRUE(Call("FiscSelectAID").IsInt(0));
    EXPECT_TRUE(Call("FiscSelectEF", {S("1001")}).IsInt(0));
    EXPECT_TRUE(Call("GetLastError").IsInt(0));
    EXPECT_TRUE(Call("FiscReadRecord", {S("3")}).IsInt(0));
    const vcard::Bytes record3 = slot->Card().State().profile.File(0x1001)->records.at(3);
    EXPECT_TRUE(Call("GetRespData").IsString(vcard::ToHex(record3)));
    EXPECT_TRUE(Call("GetRespLength").IsInt(18));
    EXPECT_TRUE(Call("FiscReadRecord", {S("0C")}).IsInt(0x6A83));
    EXPECT_TRUE(Call("GetLastError").IsInt(0x6A83));
    EXPECT_TRUE(Call("GetRespData").IsString(""));

    // All records: in one extended command on T=1, by the short form on T=0.
    EXPECT_TRUE(Call("FiscReadAllRecordS").IsInt(0));
    EXPECT_TRUE(Call("GetRespLength").IsInt(10 + 32 + 8 * 18));
    EXPECT_EQ(Call("GetRespData").s.substr(0, 4), "0108");

    // A raw command, the card's answer as it came.
    EXPECT_TRUE(Call("FiscTransmit", {JsValue::Int(10), S("00B2010400")}).IsInt(slot == &T1() ? 0 : 0x6C0A));
    if (slot == &T1()) EXPECT_TRUE(Call("GetRespData").IsString(vcard::ToHex(slot->Card().State().profile.File(0x1001)->records.at(1))));

    // Update a record after VERIFY, read it back.
    EXPECT_TRUE(Call("FiscUpdateRecord", {S("3"), JsValue::Int(4), S("0310")}).IsInt(0x6982));
    EXPECT_TRUE(Call("FiscVerifyPIN", {S("123456")}).IsInt(0));
    const std::string account = "0099999999999999";
    const std::string newRecord = "0310" + vcard::ToHex(vcard::Bytes(account.begin(), account.end()));
    EXPECT_TRUE(Call("FiscUpdateRecord", {S("3"), JsValue::Int(36), S(newRecord)}).IsInt(0));
    EXPECT_TRUE(Call("FiscReadRecord", {S("03")}).IsInt(0));
    EXPECT_TRUE(Call("GetRespData").IsString(newRecord));

    // The SNUM/TAC write with the page's own bytes as data.
    const std::string data = "2561TRANSFER-RECORD";
    ASSERT_TRUE(Call("FiscWriteRecordWithSNUMTAC", {S("1080"), JsValue::Int(static_cast<int>(data.size())), S(data)})
                    .IsInt(0));
    EXPECT_TRUE(Call("GetRespLength").IsInt(19));
    const auto writes = slot->Card().State().writes;
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].record, vcard::Bytes(data.begin(), data.end()));
    EXPECT_TRUE(Call("GetRespData").IsString(vcard::ToHex(writes[0].response)));
    EXPECT_EQ(writes[0].tac, vcard::ComputeTac(slot->Card().State().profile.cardKey, writes[0].snum, 0x10, 0x80,
                                               vcard::Bytes(data.begin(), data.end())));
  }
}

// A reader named after a built-in PIN-pad model (one reader file a stack:
// the virtual reader driver serves one), the bank card in its slot 00 00
// answering the keypad forms with the PINs its profile says the customer
// types (123456, then 654321 as the new one).
class PinPadModel : public CardOnRealStack {
 protected:
  static void StartModel(const std::string& name) { StartStack({{name, "t1_keypad.card", ""}}); }
  VirtualSlot& Pad() { return Stack().Slot(0, 0); }

  void VerifyOnTheKeypad() {
    VirtualSlot& slot = Pad();
    Connect(slot);
    EXPECT_TRUE(Verify(slot, "").IsInt(0));
    EXPECT_THAT(Commands(slot), ::testing::ElementsAre("00A4040008A00000017295000100", "80200010"));
    // What the customer types decides; a PIN from the page goes the standard way.
    slot.Card().Edit([](vcard::CardState& s) { s.profile.keypadPin = "999999"; });
    EXPECT_TRUE(Verify(slot, "").IsInt(0x63C2));
    EXPECT_TRUE(Verify(slot, "123456").IsInt(0));
    EXPECT_TRUE(Change(slot, "123456", "24681357").IsInt(0));
    EXPECT_TRUE(Verify(slot, "24681357").IsInt(0));
  }
  void ChangeOnTheKeypad() {
    VirtualSlot& slot = Pad();
    Connect(slot);
    EXPECT_TRUE(Verify(slot, "").IsInt(0));
    EXPECT_THAT(Commands(slot), ::testing::ElementsAre("00A4040008A00000017295000100", "0020001008FFFFFFFFFFFFFFFF"));
    slot.Card().ClearLog();
    // The texts are not used: the customer types both PINs on the reader.
    EXPECT_TRUE(Change(slot, "", "").IsInt(0));
    EXPECT_THAT(Commands(slot), ::testing::ElementsAre("00A4040008A00000017295000100", "00A402000200C2",
                                                       "0020001008F0F0F0F0F0F0F0F0"));
    EXPECT_TRUE(Verify(slot, "654321").IsInt(0));
    EXPECT_TRUE(Verify(slot, "123456").IsInt(0x63C2));
  }
};

struct AcsAcr83u : PinPadModel {
  static void SetUpTestSuite() { StartModel("ACS ACR83U"); }
};
struct CastlesEzpad : PinPadModel {
  static void SetUpTestSuite() { StartModel("CASTLES EZpad"); }
};
struct TodosConnectableII : PinPadModel {
  static void SetUpTestSuite() { StartModel("Todos eCode Connectable II"); }
};
struct TodosConnectable : PinPadModel {
  static void SetUpTestSuite() { StartModel("Todos eCode Connectable"); }
};
struct AcsApg8201 : PinPadModel {
  static void SetUpTestSuite() { StartModel("ACS APG8201"); }
};

TEST_F(AcsAcr83u, VerifiesOnTheKeypad) { VerifyOnTheKeypad(); }
TEST_F(CastlesEzpad, VerifiesOnTheKeypad) { VerifyOnTheKeypad(); }
TEST_F(TodosConnectableII, ChangesOnTheKeypad) { ChangeOnTheKeypad(); }
TEST_F(TodosConnectable, ChangesOnTheKeypad) { ChangeOnTheKeypad(); }
TEST_F(AcsApg8201, ChangesOnTheKeypad) { ChangeOnTheKeypad(); }

// A reader the page names in a list sealed by the bank's tool.
struct ListedPinPad : PinPadModel {
  static void SetUpTestSuite() { StartModel("Lumo Secure Pad"); }
  static std::string SealedList(const std::string& readers) {
    const std::string command = std::string("'") + LUMO_BANK_TOOL + "' seal-readers --deployment '" +
                                LUMO_TEST_DEPLOYMENT_FILE + "' --readers '" + readers + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      std::array<char, 256> buffer{};
      while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), p) != nullptr) out += buffer.data();
      pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

TEST_F(ListedPinPad, TheToolsListMakesItAPinPadReaderThatVerifiesTheStandardWay) {
  const std::string list = SealedList("Other Pad;lumo secure pad;");
  ASSERT_FALSE(list.empty());
  VirtualSlot& slot = Pad();
  card::ReaderClass readerClass = card::ReaderClass::kOrdinary;
  ASSERT_EQ(card::ClassifyReader(slot.Reader(), list, readerClass), status::kOk);
  EXPECT_EQ(readerClass, card::ReaderClass::kListed);
  ASSERT_EQ(card::ClassifyReader(slot.Reader(), SealedList("Other Pad;"), readerClass), status::kOk);
  EXPECT_EQ(readerClass, card::ReaderClass::kOrdinary);
  Connect(slot);
  // A listed reader skips the PIN only in transactions; here the empty PIN
  // is the block of FF, which this reader's keypad answers.
  EXPECT_TRUE(Verify(slot, "", list).IsInt(0));
  EXPECT_THAT(Commands(slot), ::testing::ElementsAre("00A4040008A00000017295000100", "0020001008FFFFFFFFFFFFFFFF"));
  EXPECT_TRUE(Change(slot, "123456", "13572468", list).IsInt(0));
  EXPECT_TRUE(Verify(slot, "13572468", list).IsInt(0));
  EXPECT_TRUE(Verify(slot, "123456", list).IsInt(0x63C2));
}

}  // namespace
