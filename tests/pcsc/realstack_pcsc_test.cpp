// The reader and card methods through the built module on a real PC/SC
// stack: a private pcscd, virtual readers and the virtual bank cards.
#include <dlfcn.h>

#include <filesystem>

#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "tests/crypto/admitted_page.h"
#include "tests/host/np_host.h"
#include "tests/realstack/module_fixture.h"
#include "tests/vcard/profile.h"

namespace {

using nphost::JsValue;
using realstack::RealStackTest;

constexpr std::int32_t kRemovedCard = static_cast<std::int32_t>(0x80100069u);
constexpr std::int32_t kNoSmartcard = static_cast<std::int32_t>(0x8010000Cu);
constexpr std::int32_t kSharingViolation = static_cast<std::int32_t>(0x8010000Bu);
// pcsc-lite's number for it (Windows has 0x80100022).
constexpr std::int32_t kUnsupportedFeature = static_cast<std::int32_t>(0x8010001Fu);

bool PcscLibraryLoaded() {
  void* h = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

class ModuleOnRealStack : public realstack::ModuleOnStackTest {
 protected:
  static std::string AtrText(realstack::VirtualSlot& slot) { return vcard::ToHex(slot.Card().Atr()); }
};

TEST_F(ModuleOnRealStack, ListsTheReaders) {
  const std::string r0 = T1().Reader();
  const std::string r1 = T0().Reader();
  EXPECT_TRUE(Call("ListReaders").IsInt(0));
  EXPECT_TRUE(Call("GetReaderNumber").IsInt(2));
  EXPECT_TRUE(Call("GetReaderName", {JsValue::Int(0)}).IsString(r0));
  EXPECT_TRUE(Call("GetReaderName", {JsValue::Int(1)}).IsString(r1));
  EXPECT_TRUE(Call("ListReadersString").IsString(r0 + ";" + r1 + ";"));
}

TEST_F(ModuleOnRealStack, ConnectReaderTwiceForTheSameReader) {
  EXPECT_TRUE(Call("ConnectReader", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_TRUE(Call("ConnectReader", {JsValue::Str(T1().Reader())}).IsInt(0));
  // The proving connection was closed again: another program may take it.
  realstack::ExclusiveHolder holder;
  EXPECT_EQ(holder.Hold(T1().Reader()), "held T=1");
}

// Descriptors the process holds open (each PC/SC context is a socket).
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ModuleOnRealStack, RepeatedOpeningsHoldNoMoreConnectionsToTheService) {
  ASSERT_TRUE(Call("ConnectReader", {JsValue::Str(T1().Reader())}).IsInt(0));
  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(Call("ConnectReader", {JsValue::Str(T1().Reader())}).IsInt(0)) << "opening " << i;
  }
  EXPECT_LE(OpenDescriptors(), before) << "each opening dropped its context without releasing it";
}

TEST_F(ModuleOnRealStack, ConnectCardOnT1AndT0ReportsTheAtr) {
  for (realstack::VirtualSlot* slot : {&T1(), &T0()}) {
    SCOPED_TRACE(slot->Reader());
    EXPECT_TRUE(Call("ConnectCard", {JsValue::Str(slot->Reader())}).IsInt(0));
    EXPECT_TRUE(Call("GetCardStatus").IsString(AtrText(*slot)));
    EXPECT_TRUE(Call("CheckCardInsert", {JsValue::Str(slot->Reader())}).IsInt(0));
    EXPECT_TRUE(Call("ReConnectCard", {JsValue::Str(slot->Reader()), JsValue::Int(1)}).IsInt(0));
    EXPECT_TRUE(Call("GetCardStatus").IsString(AtrText(*slot)));
    // The card is reserved to the module while the session lasts.
    realstack::ExclusiveHolder holder;
    EXPECT_EQ(holder.Hold(slot->Reader()).substr(0, 16), "error 0x8010000B");
  }
}

TEST_F(ModuleOnRealStack, DisconnectCardAndTheReleaseOfTheLibrary) {
  ASSERT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_TRUE(PcscLibraryLoaded());
  EXPECT_TRUE(Call("DisconnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_TRUE(Call("GetCardStatus").IsString(""));
  {
    realstack::ExclusiveHolder holder;
    EXPECT_EQ(holder.Hold(T1().Reader()), "held T=1");
  }
  EXPECT_TRUE(PcscLibraryLoaded());
  // No card handle left: the context is released and the library unloaded.
  EXPECT_TRUE(Call("DisconnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_FALSE(PcscLibraryLoaded());
  // The next operation loads it again.
  EXPECT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_TRUE(PcscLibraryLoaded());
}

TEST_F(ModuleOnRealStack, ARemovedCardIsRecoveredAfterPullOutAndPutBack) {
  ASSERT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  ASSERT_TRUE(T1().PullOut());
  EXPECT_TRUE(Call("CheckCardInsert", {JsValue::Str(T1().Reader())}).IsInt(kNoSmartcard));
  ASSERT_TRUE(T1().PutBack());
  T1().Card().ClearLog();
  EXPECT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_TRUE(Call("GetCardStatus").IsString(AtrText(T1())));
  // Reserved to the module again.
  realstack::ExclusiveHolder holder;
  EXPECT_EQ(holder.Hold(T1().Reader()).substr(0, 16), "error 0x8010000B");
}

TEST_F(ModuleOnRealStack, ASecondProcessHoldingTheCardExclusively) {
  realstack::ExclusiveHolder holder;
  ASSERT_EQ(holder.Hold(T1().Reader()), "held T=1");
  // The reader counts as present; the card cannot be had.
  EXPECT_TRUE(Call("ConnectReader", {JsValue::Str(T1().Reader())}).IsInt(0));
  EXPECT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(kSharingViolation));
  EXPECT_TRUE(Call("GetCardStatus").IsString(""));
  holder.Release();
  EXPECT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
}

TEST_F(ModuleOnRealStack, AReaderWithoutCard) {
  ASSERT_TRUE(T0().PullOut());
  EXPECT_TRUE(Call("ConnectReader", {JsValue::Str(T0().Reader())}).IsInt(kNoSmartcard));
  EXPECT_TRUE(Call("ConnectCard", {JsValue::Str(T0().Reader())}).IsInt(kNoSmartcard));
  EXPECT_TRUE(Call("GetReaderStatus", {JsValue::Str(T0().Reader()), JsValue::Int(0)}).IsString(""));
  EXPECT_TRUE(Call("GetLastError").IsInt(kNoSmartcard));
  EXPECT_TRUE(Call("ListReaders").IsInt(0));
  EXPECT_TRUE(Call("GetReaderNumber").IsInt(2));
}

TEST_F(ModuleOnRealStack, TheVirtualReaderHasNoVendorAttributes) {
  EXPECT_TRUE(Call("GetReaderStatus", {JsValue::Str(T1().Reader()), JsValue::Int(2)}).IsString(""));
  EXPECT_TRUE(Call("GetLastError").IsInt(kUnsupportedFeature)) << nphost::Describe(Call("GetLastError"));
}

TEST_F(ModuleOnRealStack, TheLibraryIsDescribedFromItsPackage) {
  EXPECT_TRUE(Call("ListWinscardInfo").IsInt(0));
  EXPECT_NE(Call("GetWinscardProperty", {JsValue::Int(0)}).s, "");
  EXPECT_NE(Call("GetWinscardProperty", {JsValue::Int(1)}).s, "");
  EXPECT_NE(Call("GetWinscardProperty", {JsValue::Int(2)}).s, "");
}

// The card layer goes with the last admitted instance: a second element
// going leaves the first its card; the first going frees the card and the
// library even while a foreign page stays.
TEST_F(ModuleOnRealStack, TheCardLayerGoesWithTheLastAdmittedInstance) {
  nphost::Instance& second = m_page->AddElement();
  auto other = second.Scriptable();
  ASSERT_NE(other, nullptr);
  auto foreignPage = m_browser->OpenPage(std::string("https://evil.example/"));
  foreignPage->AddElement();
  ASSERT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  other.reset();
  ASSERT_EQ(second.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(PcscLibraryLoaded());
  {
    realstack::ExclusiveHolder holder;
    EXPECT_EQ(holder.Hold(T1().Reader()).substr(0, 16), "error 0x8010000B") << "the first element still holds it";
  }
  EXPECT_TRUE(Call("GetCardStatus").IsString(AtrText(T1())));

  m_object.reset();
  ASSERT_EQ(m_element->Destroy(), NPERR_NO_ERROR);
  EXPECT_FALSE(PcscLibraryLoaded());
  realstack::ExclusiveHolder holder;
  EXPECT_EQ(holder.Hold(T1().Reader()), "held T=1");
}

}  // namespace
