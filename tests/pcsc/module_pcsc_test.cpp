// The reader and card methods through the built module, as a page calls them
// in a browser, with the scripted PC/SC library found on the search path.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "script/methods.h"
#include "tests/fakepcsc/fake_pcsc.h"
#include "tests/host/host_fixture.h"

namespace {

using nphost::JsValue;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kReader = "Lumo Reader 00 00";

class ModulePcsc : public nphost::ModuleTest {
 protected:
  void SetUp() override {
    fakepcsc_reset();
    ModuleTest::SetUp();
  }
  static void CardIn(const char* reader = kReader) {
    fakepcsc_add_reader(reader);
    const unsigned char atr[] = {0x3B, 0x8A, 0x80, 0x01, 0x80, 0x31, 0x80, 0x65, 0xB0, 0x85};
    fakepcsc_insert_card(reader, atr, sizeof atr, 3);
  }
  static std::vector<std::string> Log(unsigned from = 0) {
    std::vector<std::string> out;
    for (unsigned i = from; i < fakepcsc_log_size(); ++i) {
      const std::string t = fakepcsc_log_text(i);
      out.push_back(t.substr(0, t.find('(')));
    }
    return out;
  }
};

TEST_F(ModulePcsc, ThePageListsAndNamesTheReaders) {
  fakepcsc_add_reader("Reader one");
  fakepcsc_add_reader("Reader two");
  auto& obj = ElementObject();
  EXPECT_TRUE(obj.Invoke("GetReaderNumber").IsInt(-1));
  EXPECT_TRUE(obj.Invoke("ListReaders").IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetReaderNumber").IsInt(2));
  EXPECT_TRUE(obj.Invoke("GetReaderName", {JsValue::Str("1")}).IsString("Reader two"));
  EXPECT_TRUE(obj.Invoke("GetReaderName", {JsValue::Double(0.7)}).IsString("Reader one"));
  EXPECT_TRUE(obj.Invoke("ListReadersString").IsString("Reader one;Reader two;"));
  EXPECT_TRUE(obj.Invoke("GetReaderName", {JsValue::Int(5)}).IsString(""));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(4099));
}

TEST_F(ModulePcsc, ReaderNamesReachTheServiceInCodePage950) {
  // "讀卡機 00 00" as the service names it (Big5) and as the page passes it (UTF-8).
  CardIn("\xC5\xAA\xA5\x64\xBE\xF7 00 00");
  auto& obj = ElementObject();
  EXPECT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str("\xE8\xAE\x80\xE5\x8D\xA1\xE6\xA9\x9F 00 00")}).IsInt(0));
  // A character without a Big5 form (a Hangul syllable) becomes a space.
  CardIn("Lumo Reader 00 01");
  EXPECT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str("Lumo\xED\x95\x9CReader 00 01")}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetCardStatus").IsString("3B8A800180318065B085"));
}

TEST_F(ModulePcsc, ThePageSeesPcscCodesAsThe32BitValues) {
  auto& obj = ElementObject();
  EXPECT_TRUE(obj.Invoke("ListReaders").IsInt(33558785));
  EXPECT_TRUE(obj.Invoke("ListReadersString").IsString(""));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(-2146435026));  // 0x8010002E
  fakepcsc_add_reader(kReader);
  EXPECT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(-2146435060));  // 0x8010000C
  fakepcsc_fail("SCardConnect", 0, static_cast<long>(0x80100069ul));
  EXPECT_TRUE(obj.Invoke("ConnectReader", {JsValue::Str(kReader)}).IsInt(-2146434967));
}

TEST_F(ModulePcsc, ASessionFromReaderToDisconnection) {
  CardIn();
  auto& obj = ElementObject();
  EXPECT_TRUE(obj.Invoke("ConnectReader", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("ConnectReader", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetCardStatus").IsString("3B8A800180318065B085"));
  EXPECT_TRUE(obj.Invoke("CheckCardInsert", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("ReConnectCard", {JsValue::Str(kReader), JsValue::Int(0)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetCardStatus").IsString("3B8A800180318065B085"));
  const unsigned mark = fakepcsc_log_size();
  EXPECT_TRUE(obj.Invoke("DisconnectCard", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_THAT(Log(mark), ElementsAre("SCardDisconnect"));
  EXPECT_TRUE(obj.Invoke("GetCardStatus").IsString(""));
  // No card handle left: the binding lets the library go.
  EXPECT_TRUE(obj.Invoke("DisconnectCard", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_THAT(Log(mark), ElementsAre("SCardDisconnect", "SCardReleaseContext"));
}

TEST_F(ModulePcsc, DisconnectingAReaderNoSlotHoldsLeavesTheCardAlone) {
  CardIn();
  auto& obj = ElementObject();
  ASSERT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  const unsigned mark = fakepcsc_log_size();
  EXPECT_TRUE(obj.Invoke("DisconnectCard", {JsValue::Str("Not A Reader")}).IsInt(-2146435063));  // 0x80100009
  EXPECT_TRUE(obj.Invoke("DisconnectReader", {JsValue::Str("Not A Reader")}).IsInt(-2146435063));
  EXPECT_THAT(Log(mark), ElementsAre());
  EXPECT_TRUE(obj.Invoke("DisconnectCard", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_THAT(Log(mark), ElementsAre("SCardDisconnect"));
}

TEST_F(ModulePcsc, ReaderInformation) {
  CardIn();
  const unsigned char version[] = {0x0A, 0x00, 0x02, 0x01};
  fakepcsc_set_attrib(0x00010102u, version, 4, 0);
  auto& obj = ElementObject();
  EXPECT_TRUE(obj.Invoke("GetReaderStatus", {JsValue::Str(kReader), JsValue::Int(2)}).IsString("01.02.000a"));
  EXPECT_TRUE(obj.Invoke("GetReaderStatus", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(4099));
  EXPECT_TRUE(obj.Invoke("GetReaderStatus", {JsValue::Str(std::string(65, 'r')), JsValue::Int(0)}).IsString(""));
  EXPECT_TRUE(obj.Invoke("GetLastError").IsInt(16781314));
  EXPECT_TRUE(obj.Invoke("ListWinscardInfo").IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetWinscardProperty", {JsValue::Int(0)}).IsString(FAKEPCSC_INFO_VERSION));
  EXPECT_TRUE(obj.Invoke("GetWinscardProperty").IsString(""));
}

// A second element of the bank's page goes: the first keeps its card; the
// card layer goes with the last admitted instance, whatever else is left.
TEST_F(ModulePcsc, TheCardLayerGoesWithTheLastAdmittedInstance) {
  CardIn();
  auto& page = OpenPage();
  auto& first = page.AddElement();
  auto& second = page.AddElement();
  auto& foreignPage = OpenPage("https://evil.example/");
  foreignPage.AddElement();
  objects.push_back(first.Scriptable());
  auto& obj = *objects.back();
  ASSERT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  unsigned mark = fakepcsc_log_size();
  ASSERT_EQ(second.Destroy(), NPERR_NO_ERROR);
  EXPECT_THAT(Log(mark), ElementsAre()) << "no PC/SC call";
  EXPECT_TRUE(obj.Invoke("GetCardStatus").IsString("3B8A800180318065B085"));

  mark = fakepcsc_log_size();
  ASSERT_EQ(first.Destroy(), NPERR_NO_ERROR);
  EXPECT_THAT(Log(mark), ElementsAre("SCardReleaseContext")) << "the foreign page keeps nothing open";
}

TEST_F(ModulePcsc, ARemovedCardIsRecoveredWithinTheCall) {
  CardIn();
  auto& obj = ElementObject();
  ASSERT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  fakepcsc_remove_card(kReader);
  const unsigned char atr[] = {0x3B, 0x0A, 0x00, 0x65};
  fakepcsc_insert_card(kReader, atr, sizeof atr, 1);
  EXPECT_TRUE(obj.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  EXPECT_TRUE(obj.Invoke("GetCardStatus").IsString("3B0A0065"));
  EXPECT_THAT(Log(), Contains("SCardReleaseContext"));
}

// Arguments that pass a row's checks: a reader name for every text, the
// smallest value for every integer.
std::vector<JsValue> ArgumentsFor(const script::MethodRow& row) {
  std::vector<JsValue> args;
  for (std::size_t k = 0; k < row.argCount; ++k) {
    const script::ArgRule& a = row.args[k];
    args.push_back(a.kind == script::ArgKind::S ? JsValue::Str(kReader) : JsValue::Int(a.min));
  }
  return args;
}

// A foreign page beside the bank's, in both orders of creation.
class TwoPages : public ModulePcsc, public ::testing::WithParamInterface<bool> {
 protected:
  nphost::ScriptObject& Element(const std::string& href) {
    objects.push_back(OpenPage(href).AddElement().Scriptable());
    return *objects.back();
  }
  // Every guarded method refuses the page in its own form, with no PC/SC call.
  void ExpectRefusedEverywhere(nphost::ScriptObject& foreign) {
    for (const script::MethodRow& row : script::MethodTable()) {
      if (row.guard == script::Guard::None) continue;
      SCOPED_TRACE(std::string(row.name));
      const unsigned mark = fakepcsc_log_size();
      const JsValue v = foreign.Invoke(std::string(row.name), ArgumentsFor(row));
      if (row.form == script::ResultForm::String) {
        EXPECT_TRUE(v.IsString("")) << nphost::Describe(v);
        EXPECT_TRUE(foreign.Invoke("GetLastError").IsInt(5633));
      } else {
        EXPECT_TRUE(v.IsInt(5633)) << nphost::Describe(v);
      }
      EXPECT_EQ(fakepcsc_log_size(), mark) << "no PC/SC call: " << ::testing::PrintToString(Log(mark));
    }
  }
  static void ExpectASession(nphost::ScriptObject& bank) {
    EXPECT_TRUE(bank.Invoke("ListReaders").IsInt(0));
    EXPECT_TRUE(bank.Invoke("GetReaderName", {JsValue::Int(0)}).IsString(kReader));
    EXPECT_TRUE(bank.Invoke("ConnectReader", {JsValue::Str(kReader)}).IsInt(0));
    EXPECT_TRUE(bank.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
    EXPECT_TRUE(bank.Invoke("GetCardStatus").IsString("3B8A800180318065B085"));
    EXPECT_TRUE(bank.Invoke("CheckCardInsert", {JsValue::Str(kReader)}).IsInt(0));
    EXPECT_TRUE(bank.Invoke("ReConnectCard", {JsValue::Str(kReader), JsValue::Int(1)}).IsInt(0));
    EXPECT_TRUE(bank.Invoke("DisconnectCard", {JsValue::Str(kReader)}).IsInt(0));
  }
};

TEST_P(TwoPages, TheForeignPageIsRefusedAndTheBanksWorksThroughout) {
  CardIn();
  const bool bankFirst = GetParam();
  const std::string bankHref = LUMO_ADMITTED_PAGE;
  const std::string foreignHref = "https://evil.example/";
  nphost::ScriptObject& first = Element(bankFirst ? bankHref : foreignHref);
  nphost::ScriptObject& second = Element(bankFirst ? foreignHref : bankHref);
  nphost::ScriptObject& bank = bankFirst ? first : second;
  nphost::ScriptObject& foreign = bankFirst ? second : first;

  ExpectASession(bank);
  ASSERT_TRUE(bank.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  ExpectRefusedEverywhere(foreign);
  EXPECT_TRUE(bank.Invoke("GetCardStatus").IsString("3B8A800180318065B085")) << "the bank's session stands";

  // The foreign page goes and another comes: still refused, the bank's page
  // goes on, its card untouched by the foreign page's end.
  ASSERT_TRUE(bank.Invoke("ConnectCard", {JsValue::Str(kReader)}).IsInt(0));
  const unsigned mark = fakepcsc_log_size();
  pages[bankFirst ? 1 : 0].reset();
  EXPECT_EQ(fakepcsc_log_size(), mark) << "no PC/SC call: " << ::testing::PrintToString(Log(mark));
  EXPECT_TRUE(bank.Invoke("GetCardStatus").IsString("3B8A800180318065B085"));
  ExpectASession(bank);
  ExpectRefusedEverywhere(Element(foreignHref));
  ExpectASession(bank);
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoPages, ::testing::Bool(),
                         [](const auto& order) { return order.param ? "BankFirst" : "ForeignFirst"; });

}  // namespace
