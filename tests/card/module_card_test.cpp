// The card methods through the built module, as a page calls them in a
// browser, on the scripted PC/SC library: the result forms the page sees,
// the commands on the wire and the registers read back through the getters.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "sealed_list.h"
#include "tests/fakepcsc/fake_pcsc.h"
#include "tests/host/host_fixture.h"

namespace {

using nphost::JsValue;
using ::testing::ElementsAre;
using Bytes = std::vector<unsigned char>;

constexpr const char* kReader = "Lumo Reader 00 00";

class ModuleCard : public nphost::ModuleTest {
 protected:
  void SetUp() override {
    fakepcsc_reset();
    ModuleTest::SetUp();
  }
  // A T=1 card answering 90 00 to whatever is not scripted; connected.
  nphost::ScriptObject& Connected(const char* reader = kReader) {
    fakepcsc_add_reader(reader);
    const unsigned char atr[] = {0x3B, 0x8A, 0x80, 0x01, 0x80, 0x31, 0x80, 0x65, 0xB0, 0x85};
    fakepcsc_insert_card(reader, atr, sizeof atr, 2);
    auto& obj = ElementObject();
    EXPECT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(reader)}).IsInt(0));
    m_mark = fakepcsc_log_size();
    return obj;
  }
  static void Reply(Bytes command, Bytes reply) {
    fakepcsc_add_reply(command.data(), static_cast<unsigned>(command.size()), reply.data(),
                       static_cast<unsigned>(reply.size()));
  }
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (unsigned i = m_mark; i < fakepcsc_log_size(); ++i) {
      const std::string t = fakepcsc_log_text(i);
      if (t.rfind("SCardTransmit(", 0) != 0) continue;
      const auto a = t.find(", T");
      out.push_back(t.substr(a + 6, t.find(',', a + 6) - a - 6));
    }
    return out;
  }
  unsigned m_mark = 0;
};

TEST_F(ModuleCard, AccountsAndCardDataReachThePage) {
  Reply({}, {0x90, 0x00});
  const std::string account = "0012345678901234";
  Bytes records = {0x03, 0x10};
  records.insert(records.end(), account.begin(), account.end());
  records.resize(8 * 18, 0x00);
  records.insert(records.end(), {0x90, 0x00});
  Reply({0x00, 0xB2, 0x03, 0x05, 0x00, 0x00, 0x00}, records);
  auto& obj = Connected();
  EXPECT_TRUE(obj.Invoke("ListEF1001Accounts").IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetEF1001TotalAccounts").IsInt(1));
  EXPECT_TRUE(obj.Invoke("ListEF1001AccountString").IsString(account + ";"));
  EXPECT_THAT(Sent(), ElementsAre("00A4040008A00000017295000100", "00A40200021001", "00B20305000000",
                                  "00A4040008A00000017295000100", "00A40200021001", "00B20305000000"));
  // The index arrives as any script number; too few arguments answer the integer 0.
  EXPECT_TRUE(obj.Invoke("GetEF1001Account").IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(4099));
  EXPECT_TRUE(obj.Invoke("GetEF1001Account", {JsValue::Int(9)}).IsString(""));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(-1));
  EXPECT_TRUE(obj.Invoke("GetEF1002TotalAccounts").IsInt(-1));
}

TEST_F(ModuleCard, DirectCommandsFillTheResponseRegisters) {
  Reply({0x00, 0xB2, 0x05, 0x04, 0xFE}, {0x01, 0x02, 0x03, 0x90, 0x00});
  Reply({0x00, 0xB2, 0x06, 0x04, 0xFE}, {0x6A, 0x83});
  auto& obj = Connected();
  EXPECT_TRUE(obj.Invoke("FiscReadRecord", {JsValue::Str("5")}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetRespData").IsString("010203"));
  EXPECT_TRUE(obj.Invoke("GetRespLength").IsInt(3));
  EXPECT_TRUE(obj.Invoke("FiscReadRecord", {JsValue::Str("06")}).IsInt(0x6A83));
  EXPECT_TRUE(obj.Invoke("GetRespData").IsString(""));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(0x6A83));
  EXPECT_TRUE(obj.Invoke("FiscTransmit", {JsValue::Int(257), JsValue::Str("00")}).IsInt(-1));
  EXPECT_TRUE(obj.Invoke("FiscSelectEF", {JsValue::Str("10-1")}).IsInt(4102));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(4102));
  EXPECT_THAT(Sent(), ElementsAre("00B20504FE", "00B20604FE"));
}

TEST_F(ModuleCard, APinPadReaderNamedInTheSealedList) {
  Reply({}, {0x90, 0x00});
  auto& obj = Connected("Vendor Pad 00 00");
  const std::string list = card_test::SealReaderList("Vendor Pad;");
  // A listed reader changes the PIN the standard way; the keypad form of
  // VERIFY belongs to class 2 only.
  EXPECT_TRUE(obj.Invoke("VerifyPIN", {JsValue::Str("Vendor Pad 00 00"), JsValue::Str(list), JsValue::Str("")})
                  .IsInt(0));
  EXPECT_TRUE(obj.Invoke("ChangePINEx2", {JsValue::Str("Vendor Pad 00 00"), JsValue::Str(list),
                                          JsValue::Str("123456"), JsValue::Str("6543210")})
                  .IsInt(0));
  EXPECT_THAT(Sent(), ElementsAre("00A4040008A00000017295000100", "0020001008FFFFFFFFFFFFFFFF",
                                  "00A4040008A00000017295000100", "0020001008123456FFFFFFFFFF", "00A402000200C2",
                                  "00D20104086543210FFFFFFFFF"));
}

}  // namespace
