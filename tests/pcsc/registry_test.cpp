// The binding and the reader registry: listing, registering, releasing.
#include <gmock/gmock.h>

#include "fake_scene.h"
#include "pcsc/session.h"
#include "pcsc/teardown.h"
#include "tests/status/status_matchers.h"
#include "tests/support/case_name.h"

namespace pcsc_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kR1 = "Lumo Reader 00 00";
constexpr const char* kR2 = "Lumo Reader 00 01";
const std::vector<unsigned char> kAtr = {0x3B, 0x8A, 0x80, 0x01, 0x80, 0x31, 0x80, 0x65, 0xB0, 0x85};

class Registry : public FakeScene {};

TEST_F(Registry, LoadsTheLibraryByItsNameAndFindsTheProtocolRecords) {
  ASSERT_STATUS(pcsc::LoadPcsc(), status::kOk);
  // The library loaded by name is the scripted one.
  EXPECT_NE(plat::FindSymbol(pcsc::g_pcsc.library, "fakepcsc_reset"), nullptr);
  ASSERT_NE(pcsc::g_pcsc.functions.t0Pci, nullptr);
  ASSERT_NE(pcsc::g_pcsc.functions.t1Pci, nullptr);
  EXPECT_EQ(pcsc::g_pcsc.functions.t0Pci->protocol, 1u);
  EXPECT_EQ(pcsc::g_pcsc.functions.t1Pci->protocol, 2u);
  const auto module = pcsc::g_pcsc.library;
  EXPECT_STATUS(pcsc::LoadPcsc(), status::kOk);
  EXPECT_EQ(pcsc::g_pcsc.library, module);
  EXPECT_THAT(Trace(), IsEmpty());
}

TEST_F(Registry, ConnectReaderProvesTheReaderWithAnExclusiveConnectionAndClosesIt) {
  Reader(kR1);
  Card(kR1, kAtr, 3);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardEstablishContext(scope=0) = 0 ctx=1",
                                   "SCardListReaders(ctx=1, len=1024) = 0 len=19",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0 h=1 p=2",
                                   "SCardDisconnect(h=1, disp=1) = 0", "wait 100"));
  // The listing filled slot 0; the registration took the first free slot.
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(pcsc::g_pcsc.readerSlots[1].name.data(), kR1);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[1].registered, 1);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].registered, 0);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);
  EXPECT_EQ(pcsc::g_pcsc.contextReady, 1);

  // A second one drops the context (released, since no card handle can
  // depend on it), establishes a new one and registers the reader in slot 0.
  Forget();
  count = 5;
  EXPECT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardReleaseContext(ctx=1) = 0", "SCardEstablishContext(scope=0) = 0 ctx=2",
                                   "SCardConnect(ctx=2, \"Lumo Reader 00 00\", share=1, proto=3) = 0 h=2 p=2",
                                   "SCardDisconnect(h=2, disp=1) = 0", "wait 100"));
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(count, 5);
}

TEST_F(Registry, AContextDroppedUnderAnOpenCardIsReleasedWithTheLibrary) {
  Reader(kR1);
  Card(kR1, kAtr, 3);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  ASSERT_STATUS(pcsc::ConnectCardSlot(kR1, slot, atrLength, atr, 1), status::kOk);
  // Repeated openings keep the card's context until the release.
  for (int i = 0; i < 3; ++i) ASSERT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kOk);
  ASSERT_NE(pcsc::g_pcsc.readerSlots[0].card, 0u);
  Forget();
  pcsc::ReleaseCardLayer();
  EXPECT_THAT(Trace(), ElementsAre("SCardReleaseContext(ctx=1) = 0", "SCardReleaseContext(ctx=2) = 0",
                                   "SCardReleaseContext(ctx=3) = 0", "SCardReleaseContext(ctx=4) = 0"));
}

TEST_F(Registry, RepeatedOpeningsHoldOneContextAtATime) {
  Reader(kR1);
  Card(kR1, kAtr, 3);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  for (int i = 0; i < 40; ++i) ASSERT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kOk);
  std::size_t established = 0;
  std::size_t released = 0;
  for (const std::string& line : Trace()) {
    established += line.rfind("SCardEstablishContext", 0) == 0;
    released += line.rfind("SCardReleaseContext", 0) == 0;
  }
  EXPECT_EQ(established, released + 1);
}

struct ExclusiveCase {
  const char* name;
  long forced;  // 0: the scene decides
  bool cardIn;
  bool heldElsewhere;
  status::Status result;
  bool registered;
  friend void PrintTo(const ExclusiveCase& c, std::ostream* os) { *os << c.name; }
};

class ExclusiveConnection : public Registry, public ::testing::WithParamInterface<ExclusiveCase> {};

TEST_P(ExclusiveConnection, DecidesWhatConnectReaderAnswers) {
  const ExclusiveCase& c = GetParam();
  Reader(kR1);
  if (c.cardIn) Card(kR1, kAtr, 3);
  fakepcsc_hold_card(kR1, c.heldElsewhere);
  if (c.forced != 0) fakepcsc_fail("SCardConnect", 1, c.forced);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::ConnectReader(kR1, slot, count), c.result);
  EXPECT_EQ(slot, c.registered ? 2 : 0);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[1].registered, c.registered ? 1 : 0);
  // Without a handle nothing is disconnected and nothing waits.
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect"));
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ExclusiveConnection,
    ::testing::Values(
        ExclusiveCase{"RemovedCard", Code(status::kScardRemovedCard), true, false, status::kScardRemovedCard, true},
        ExclusiveCase{"UnresponsiveCard", Code(status::kScardUnresponsiveCard), true, false,
                      status::kScardUnresponsiveCard, true},
        ExclusiveCase{"HeldByAnotherProgram", 0, true, true, status::kOk, true},
        ExclusiveCase{"NoCard", 0, false, false, status::kScardNoSmartcard, false},
        ExclusiveCase{"UnknownReader", Code(status::kScardUnknownReader), true, false, status::kScardUnknownReader,
                      false}),
    test_support::CaseName());

TEST_F(Registry, PcscCodesReachCallersAsThe32BitValue) {
  Reader(kR1);
  fakepcsc_fail("SCardConnect", 1, Code(0x80100069u));
  std::int32_t slot = 0;
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::ConnectReader(kR1, slot, count), -2146434967);
}

// A result that is no 32-bit code is a failure: its low 32 bits (0, or a
// code the callers recover from) would say something the library did not.
TEST_F(Registry, ALibraryResultBeyond32BitsIsAnInternalError) {
  if (sizeof(plat::scard::Long) <= 4) GTEST_SKIP() << "the library's LONG has 32 bits here";
  const long beyond[] = {static_cast<long>(0x100000000LL), static_cast<long>(0x180100069LL),
                         static_cast<long>(-0x100000000LL)};
  for (const long result : beyond) {
    SCOPED_TRACE(result);
    FreshScene();
    Reader(kR1);
    fakepcsc_fail("SCardEstablishContext", 1, result);
    std::int32_t slot = 0;
    std::int32_t count = 0;
    std::int32_t textLength = 0;
    std::string atr;
    EXPECT_STATUS(pcsc::ConnectCard(kR1, slot, count, textLength, atr), status::kScardInternalError);
    EXPECT_EQ(pcsc::g_pcsc.contextReady, 0) << "no context is taken for established";
  }
  // Both 32-bit forms of a code still read as that code.
  for (const long result : {Code(0x80100069u), static_cast<long>(static_cast<std::int32_t>(0x80100069u))}) {
    FreshScene();
    Reader(kR1);
    fakepcsc_fail("SCardConnect", 1, result);
    std::int32_t slot = 0;
    std::int32_t count = 0;
    EXPECT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kScardRemovedCard);
  }
}

TEST_F(Registry, ConnectReaderReportsARegisteredSlotAboveTheCount) {
  Reader(kR1);
  Card(kR1, kAtr, 3);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  ASSERT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kOk);
  // RegisterReader alone finds the registered slot, 1-based, without a call.
  Forget();
  bool known = false;
  slot = 0;
  EXPECT_STATUS(pcsc::RegisterReader(kR1, slot, known), status::kOk);
  EXPECT_EQ(slot, 2);
  EXPECT_TRUE(known);
  EXPECT_THAT(Steps(), ElementsAre());

  // Through ConnectReader only the empty name finds it (the opening empties
  // the names, not the flags), and the page is answered with the slot.
  count = 1;
  EXPECT_STATUS(pcsc::ConnectReader("", slot, count), 2);
  EXPECT_EQ(count, 1);
}

TEST_F(Registry, AFailedContextFailsTheRegistryAndLeavesItNotReady) {
  Reader(kR1);
  fakepcsc_fail("SCardEstablishContext", 0, Code(0x8010001Du));
  std::int32_t slot = 0;
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::ConnectReader(kR1, slot, count), status::kRegistryOpenFailed);
  EXPECT_EQ(pcsc::g_pcsc.contextReady, 0);
  EXPECT_EQ(pcsc::g_pcsc.context, 0u);
  std::string text = "old";
  EXPECT_STATUS(pcsc::ListReadersString(text), status::ToStatus(0x8010001Du));
  EXPECT_EQ(text, "");
}

TEST_F(Registry, ListingFillsTheCallersTableAndLeavesTheRegistryAlone) {
  Reader("R1 reader");
  Reader("R2 reader");
  pcsc::NameTable names{};
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::ListReaders(count, names), status::kOk);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(names[0].data(), "R1 reader");
  EXPECT_STREQ(names[1].data(), "R2 reader");
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].name[0], '\0');
  std::string text;
  EXPECT_STATUS(pcsc::ListReadersString(text), status::kOk);
  EXPECT_EQ(text, "R1 reader;R2 reader;");
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardListReaders"));
}

TEST_F(Registry, ListingWithoutReadersReportsTheServiceCode) {
  pcsc::NameTable names{};
  std::int32_t count = 7;
  EXPECT_STATUS(pcsc::ListReaders(count, names), -1);
  EXPECT_EQ(count, 7);
  std::string text;
  EXPECT_STATUS(pcsc::ListReadersString(text), status::kScardNoReadersAvailable);
  EXPECT_EQ(text, "");
}

TEST_F(Registry, ASeventeenthReaderAndANameThatDoesNotFitAreLeftOutOfTheListings) {
  const std::string longName(64, 'L');
  std::vector<std::string> names;
  for (int i = 1; i <= 17; ++i) names.push_back("Reader " + std::to_string(100 + i));
  Reader(names[0].c_str());
  Reader(longName.c_str());
  for (int i = 1; i < 17; ++i) Reader(names[static_cast<std::size_t>(i)].c_str());

  // The registry's own listing on a fresh module, then a caller's table.
  ASSERT_STATUS(pcsc::OpenReaderRegistry(), status::kOk);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(pcsc::g_pcsc.readerSlots[i].name.data(), names[i]);
  pcsc::NameTable table{};
  std::int32_t count = 0;
  ASSERT_STATUS(pcsc::ListReaders(count, table), status::kOk);
  EXPECT_EQ(count, 16);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(table[i].data(), names[i]);
}

TEST_F(Registry, ANameThatCannotBeHeldWholeIsNotRegisteredThoughItConnects) {
  const std::string longName(64, 'L');
  Reader(longName.c_str());
  Card(longName.c_str(), kAtr, 3);
  std::int32_t slot = 0;
  bool known = true;
  EXPECT_STATUS(pcsc::RegisterReader(longName.c_str(), slot, known), status::kOk);
  EXPECT_EQ(slot, 0);
  EXPECT_FALSE(known);
  for (const auto& s : pcsc::g_pcsc.readerSlots) EXPECT_EQ(s.registered, 0);
}

TEST_F(Registry, FindReaderSlotLooksOnlyAtTheFirstEightSlots) {
  for (int i = 0; i < 10; ++i) Reader(("Reader " + std::to_string(i)).c_str());
  ASSERT_STATUS(pcsc::OpenReaderRegistry(), status::kOk);
  EXPECT_EQ(pcsc::FindReaderSlot("Reader 9"), 0);
  EXPECT_EQ(pcsc::FindReaderSlot("Reader 7"), 7);
  EXPECT_EQ(pcsc::FindReaderSlot("Reader 2"), 2);
  EXPECT_EQ(pcsc::FindReaderSlot("Reader"), 0);
}

TEST_F(Registry, ReleaseEndsCardAccessForTheWholeModule) {
  Reader(kR1);
  Card(kR1, kAtr, 3);
  std::int32_t slot = 0;
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  ASSERT_STATUS(pcsc::ConnectCardSlot(kR1, slot, atrLength, atr, 1), status::kOk);
  pcsc::g_pcsc.readerSlots[0].registered = 1;
  Forget();
  pcsc::ReleaseCardLayer();
  EXPECT_THAT(Trace(), ElementsAre("SCardReleaseContext(ctx=1) = 0"));
  EXPECT_EQ(pcsc::g_pcsc.library, nullptr);
  EXPECT_EQ(pcsc::g_pcsc.contextReady, 0);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 0u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].name[0], '\0');
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].registered, 1);  // only card and name are cleared

  // The next operation loads the library and establishes a context again.
  Forget();
  ASSERT_STATUS(pcsc::ConnectCardSlot(kR1, slot, atrLength, atr, 1), status::kOk);
  EXPECT_NE(pcsc::g_pcsc.library, nullptr);
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect", "SCardStatus"));
}

}  // namespace
}  // namespace pcsc_test
