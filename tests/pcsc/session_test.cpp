// The card session: connection with its recovery steps, disconnection and
// the dialog's presence polls, each checked call by call and wait by wait.
#include <gmock/gmock.h>

#include "fake_scene.h"
#include "pcsc/exchange.h"
#include "pcsc/session.h"
#include "tests/status/status_matchers.h"
#include "tests/support/case_name.h"

namespace pcsc_test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kReader = "Lumo Reader 00 00";
const std::vector<unsigned char> kAtrT1 = {0x3B, 0x8A, 0x80, 0x01, 0x80, 0x31, 0x80, 0x65, 0xB0, 0x85};
const std::vector<unsigned char> kAtrT0 = {0x3B, 0x0A, 0x00, 0x65, 0xB0, 0x85, 0x03, 0x00, 0x11, 0x22};

class Session : public FakeScene {
 protected:
  status::Status Connect(const char* name = kReader) {
    std::int32_t count = 0;
    m_atrText.clear();
    return pcsc::ConnectCard(name, m_slot, count, m_textLength, m_atrText);
  }
  std::int32_t m_slot = -5;
  std::int32_t m_textLength = 0;
  std::string m_atrText;
};

TEST_F(Session, AFirstConnectionEstablishesListsConnectsExclusivelyAndReadsTheAtr) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardEstablishContext(scope=0) = 0 ctx=1",
                                   "SCardListReaders(ctx=1, len=1024) = 0 len=19",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0 h=1 p=2",
                                   "SCardStatus(h=1, name=64, atr=256) = 0"));
  EXPECT_EQ(m_slot, 0);
  EXPECT_EQ(m_atrText, "3B8A800180318065B085");
  EXPECT_EQ(m_textLength, 20);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 1u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 1u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].sendProtocol, pcsc::g_pcsc.functions.t1Pci);
  EXPECT_EQ(pcsc::g_pcsc.contextReady, 1);
}

TEST_F(Session, TheProtocolTheServiceChoseBecomesTheSendProtocol) {
  Reader(kReader);
  Card(kReader, kAtrT0, 1);
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_EQ(pcsc::g_pcsc.activeProtocol, 1u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].sendProtocol, pcsc::g_pcsc.functions.t0Pci);
}

TEST_F(Session, AReaderBeyondTheEighthSlotConnectsButReportsSlotZero) {
  for (int i = 0; i < 9; ++i) Reader(("Other reader " + std::to_string(i)).c_str());
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_EQ(m_slot, 0);
  // Not among slots 0-7: the names are listed a second time.
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardListReaders", "SCardConnect",
                                   "SCardStatus"));
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, pcsc::g_pcsc.currentCard);
}

// The length rule, 6 to 64 characters, at both ends: a name that passes it
// goes to PC/SC (whose status call then has no room for a name this long),
// one that does not is refused before.
TEST_F(Session, TheNameLengthRuleIsSixToSixtyFourCharacters) {
  const struct {
    std::size_t chars;
    bool passes;
  } cases[] = {{5, false}, {6, true}, {63, true}, {64, true}, {65, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chars);
    const std::string name(c.chars, 'R');
    Reader(name.c_str());
    Card(name.c_str(), kAtrT1, 3);
    const status::Status st = Connect(name.c_str());
    if (c.passes) {
      EXPECT_THAT(st, ::testing::Not(status_test::IsStatus(status::kBadLength)));
    } else {
      EXPECT_STATUS(st, status::kBadLength);
    }
  }
}

TEST_F(Session, ANameOfBadLengthOrNoNameTouchesNothing) {
  Reader("Short");
  EXPECT_STATUS(Connect("Short"), status::kBadLength);
  EXPECT_STATUS(Connect(std::string(65, 'x').c_str()), status::kBadLength);
  EXPECT_STATUS(Connect(nullptr), status::kArgumentMissing);
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::Disconnect("Short", count), status::kBadLength);
  EXPECT_STATUS(pcsc::Disconnect(nullptr, count), status::kArgumentMissing);
  EXPECT_EQ(m_slot, 0);
  EXPECT_THAT(Trace(), ElementsAre());
}

TEST_F(Session, ARemovedCardRenewsTheContextOnceAndConnectsAgain) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  fakepcsc_fail("SCardConnect", 1, Code(status::kScardRemovedCard));
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardEstablishContext(scope=0) = 0 ctx=1",
                                   "SCardListReaders(ctx=1, len=1024) = 0 len=19",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x80100069",
                                   "wait 20", "SCardReleaseContext(ctx=1) = 0", "wait 20",
                                   "SCardEstablishContext(scope=0) = 0 ctx=2",
                                   "SCardConnect(ctx=2, \"Lumo Reader 00 00\", share=1, proto=3) = 0 h=1 p=2",
                                   "SCardBeginTransaction(h=1) = 0", "SCardStatus(h=1, name=64, atr=256) = 0"));
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 1u);
  EXPECT_EQ(pcsc::g_pcsc.context, 2u);
}

TEST_F(Session, ACardStillRemovedAfterTheRenewalIsTriedSharedByTheSlotsName) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  fakepcsc_fail("SCardConnect", 1, Code(status::kScardRemovedCard));
  fakepcsc_fail("SCardConnect", 2, Code(status::kScardRemovedCard));
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardEstablishContext(scope=0) = 0 ctx=1",
                                   "SCardListReaders(ctx=1, len=1024) = 0 len=19",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x80100069",
                                   "wait 20", "SCardReleaseContext(ctx=1) = 0", "wait 20",
                                   "SCardEstablishContext(scope=0) = 0 ctx=2",
                                   "SCardConnect(ctx=2, \"Lumo Reader 00 00\", share=1, proto=3) = 0x80100069",
                                   "SCardConnect(ctx=2, \"Lumo Reader 00 00\", share=2, proto=3) = 0 h=1 p=2",
                                   "SCardBeginTransaction(h=1) = 0", "SCardStatus(h=1, name=64, atr=256) = 0"));
}

TEST_F(Session, ACardGoneForGoodGivesTheLastConnectionsAnswer) {
  Reader(kReader);
  fakepcsc_fail("SCardConnect", 1, Code(status::kScardRemovedCard));
  EXPECT_STATUS(Connect(), status::kScardNoSmartcard);
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect", "wait 20",
                                   "SCardReleaseContext", "wait 20", "SCardEstablishContext", "SCardConnect"));
}

TEST_F(Session, AnUnresponsiveCardRenewsTheContextWithShorterFirstWait) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  fakepcsc_fail("SCardConnect", 1, Code(status::kScardUnresponsiveCard));
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect", "wait 10",
                                   "SCardReleaseContext", "wait 20", "SCardEstablishContext", "SCardConnect",
                                   "SCardBeginTransaction", "SCardStatus"));
}

TEST_F(Session, ACardPulledOutAndPutBackIsRecoveredThroughASharedConnection) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  fakepcsc_remove_card(kReader);
  Card(kReader, kAtrT1, 3);
  Forget();
  // Our exclusive handle still holds the reader; it answers "removed".
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Trace(),
              ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x8010000B",
                          "SCardBeginTransaction(h=1) = 0x80100069", "SCardStatus(h=1, name=64, atr=256) = 0x80100069",
                          "SCardBeginTransaction(h=1) = 0x80100069", "SCardStatus(h=1, name=64, atr=256) = 0x80100069",
                          "wait 10", "SCardReleaseContext(ctx=1) = 0", "wait 20",
                          "SCardEstablishContext(scope=0) = 0 ctx=2",
                          "SCardConnect(ctx=2, \"Lumo Reader 00 00\", share=2, proto=3) = 0 h=2 p=2",
                          "SCardBeginTransaction(h=2) = 0", "SCardStatus(h=2, name=64, atr=256) = 0"));
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 2u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 2u);
}

TEST_F(Session, AnExistingHandleThatStillAnswersIsKept) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  Forget();
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Steps(), ElementsAre("SCardConnect", "SCardBeginTransaction", "SCardStatus"));
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 1u);
  EXPECT_EQ(m_atrText, "3B8A800180318065B085");
}

TEST_F(Session, ACardHeldByAnotherProgramWithoutHandleOfOursReportsSharingViolation) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  fakepcsc_hold_card(kReader, 1);
  EXPECT_STATUS(Connect(), status::kScardSharingViolation);
  EXPECT_THAT(Trace(), ElementsAre("SCardEstablishContext(scope=0) = 0 ctx=1",
                                   "SCardListReaders(ctx=1, len=1024) = 0 len=19",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x8010000B",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=2, proto=3) = 0x8010000B"));
  EXPECT_TRUE(m_atrText.empty());
}

TEST_F(Session, ASharedConnectionSucceedsOnceTheOtherProgramShares) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  fakepcsc_fail("SCardConnect", 1, Code(status::kScardSharingViolation));
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect", "SCardConnect",
                                   "SCardBeginTransaction", "SCardStatus"));
}

TEST_F(Session, AnotherConnectErrorReconnectsTheSlotsHandleWithAReset) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  Forget();
  fakepcsc_fail("SCardConnect", 2, Code(0x80100017u));  // reader unavailable
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x80100017",
                                   "wait 20", "SCardReconnect(h=1, share=1, proto=3, init=1) = 0 p=2",
                                   "SCardBeginTransaction(h=1) = 0", "SCardStatus(h=1, name=64, atr=256) = 0"));
}

TEST_F(Session, AnotherConnectErrorWithoutAHandleIsTheAnswer) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  fakepcsc_fail("SCardConnect", 1, Code(0x80100017u));
  EXPECT_STATUS(Connect(), status::ToStatus(0x80100017u));
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect"));
}

TEST_F(Session, AnAtrLongerThanFortyBytesIsCutInItsText) {
  std::vector<unsigned char> atr(45);
  for (std::size_t i = 0; i < atr.size(); ++i) atr[i] = static_cast<unsigned char>(i);
  Reader(kReader);
  Card(kReader, atr, 3);
  EXPECT_STATUS(Connect(), status::kOk);
  EXPECT_EQ(m_textLength, 80);
  EXPECT_EQ(m_atrText.size(), 80u);
  EXPECT_EQ(m_atrText.substr(76), "2627");
}

TEST_F(Session, CheckCardInsertKeepsNothingOfTheConnection) {
  Reader(kReader);
  EXPECT_STATUS(pcsc::CheckCardInsert(kReader), status::kScardNoSmartcard);
  Card(kReader, kAtrT1, 3);
  EXPECT_STATUS(pcsc::CheckCardInsert(kReader), status::kOk);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 1u);
}

TEST_F(Session, DisconnectResetsTheCardOrReleasesTheWholeBinding) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  pcsc::g_pcsc.readerSlots[0].registered = 1;
  Forget();
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::Disconnect(kReader, count), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardDisconnect(h=1, disp=1) = 0", "wait 200"));
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 0u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].registered, 0);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);
  EXPECT_NE(pcsc::g_pcsc.library, nullptr);

  // No card handle left: the context is released and the library unloaded.
  Forget();
  EXPECT_STATUS(pcsc::Disconnect(kReader, count), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardReleaseContext(ctx=1) = 0", "wait 200"));
  EXPECT_EQ(pcsc::g_pcsc.library, nullptr);
  EXPECT_EQ(pcsc::g_pcsc.contextReady, 0);
}

// A name that no slot holds touches no card: not the one in slot 0, and not
// the context when slot 0 has none.
TEST_F(Session, DisconnectingAReaderNoSlotHoldsChangesNothing) {
  Reader(kReader);
  Reader("Other Reader 01");
  Card(kReader, kAtrT1, 3);
  std::int32_t count = 0;
  EXPECT_STATUS(pcsc::Disconnect(kReader, count), status::kScardUnknownReader) << "nothing listed yet";
  EXPECT_EQ(pcsc::g_pcsc.library, nullptr) << "not even the library is loaded";
  ASSERT_STATUS(Connect(), status::kOk);
  Forget();
  for (const char* name : {"No Such Reader", "Lumo Reader 00 0", "Lumo Reader 00 001"}) {
    EXPECT_STATUS(pcsc::Disconnect(name, count), status::kScardUnknownReader) << name;
    EXPECT_STATUS(pcsc::DisconnectReaderSlot(name, 2), status::kScardUnknownReader) << name;
  }
  EXPECT_THAT(Trace(), ElementsAre());
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 1u);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 1u);

  // A listed reader without a card is known: its disconnection releases the
  // binding as before.
  EXPECT_STATUS(pcsc::Disconnect("Other Reader 01", count), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardReleaseContext(ctx=1) = 0", "wait 200"));
}

struct DispositionCase {
  const char* name;
  int selector;
  const char* disposition;
  friend void PrintTo(const DispositionCase& c, std::ostream* os) { *os << c.name; }
};

class Disposition : public Session, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(Disposition, ComesFromTheSelector) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  Forget();
  pcsc::DisconnectReaderSlot(kReader, GetParam().selector);
  EXPECT_EQ(Trace()[0], std::string("SCardDisconnect(h=1, ") + GetParam().disposition + ") = 0");
}

INSTANTIATE_TEST_SUITE_P(Session, Disposition,
                         ::testing::Values(DispositionCase{"Eject", 0, "disp=3"}, DispositionCase{"Leave", 1, "disp=0"},
                                           DispositionCase{"Reset", 2, "disp=1"},
                                           DispositionCase{"UnpowerForAnyOther", 7, "disp=2"}),
                         test_support::CaseName());

TEST_F(Session, PollsNeedAContext) {
  std::uint32_t atrLength = 99;
  pcsc::AtrBuffer atr{};
  EXPECT_STATUS(pcsc::PollStatus(atrLength, atr, 0), status::kNoContext);
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kNoContext);
  EXPECT_EQ(atrLength, 99u);
  EXPECT_THAT(Trace(), ElementsAre());
}

TEST_F(Session, PollStatusWithoutAnyHandleAnswersZeroAndNoAtr) {
  Reader(kReader);
  ASSERT_STATUS(pcsc::OpenReaderRegistry(), status::kOk);
  Forget();
  std::uint32_t atrLength = 99;
  pcsc::AtrBuffer atr{};
  EXPECT_STATUS(pcsc::PollStatus(atrLength, atr, 0), status::kOk);
  EXPECT_EQ(atrLength, 99u);
  EXPECT_THAT(Trace(), ElementsAre());
}

TEST_F(Session, PollStatusFollowsTheCardOutAndPollConnectBackIn) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  Forget();
  EXPECT_STATUS(pcsc::PollStatus(atrLength, atr, 0), status::kOk);
  EXPECT_EQ(atrLength, kAtrT1.size());
  fakepcsc_remove_card(kReader);
  EXPECT_STATUS(pcsc::PollStatus(atrLength, atr, 0), status::kScardRemovedCard);
  EXPECT_THAT(Steps(), ElementsAre("SCardStatus", "SCardStatus"));

  // Card out: the connect finds no card; the remembered handle is reset.
  Forget();
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kScardNoSmartcard);
  EXPECT_THAT(Trace(), ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x8010000C",
                                   "wait 150", "SCardReconnect(h=1, share=1, proto=3, init=1) = 0x8010000C"));
  // The failed connect wrote 0 into the current card; the slot keeps its own.
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 1u);

  // Card back: our old handle still holds the reader exclusively (as on
  // pcsc-lite), so both connects are refused, a transaction is begun on no
  // handle, and the slot's old handle answers the status call as removed.
  // That handle is let go (left, not reset) and the removal reported.
  Card(kReader, kAtrT1, 3);
  Forget();
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kScardRemovedCard);
  EXPECT_THAT(Trace(), ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x8010000B",
                                   "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=2, proto=3) = 0x8010000B",
                                   "SCardBeginTransaction(h=0) = 0x80100003",
                                   "SCardStatus(h=1, name=64, atr=256) = 0x80100069",
                                   "SCardDisconnect(h=1, disp=0) = 0"));
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 0u);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);

  // The next poll connects afresh.
  Forget();
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0 h=2 p=2",
                                   "SCardStatus(h=2, name=64, atr=256) = 0"));
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 2u);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 2u);
}

// The dialog's polls on a card put back before the service noticed it (as
// pcsc-lite does for up to one polling period): the old handle is let go at
// once, the card counts as absent until the service holds it, and the
// protocol negotiated then is the one the card's commands go with.
TEST_F(Session, ACardBackBeforeTheServiceNoticedItIsConnectedOnlyOnceNoticed) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  Reply({}, {0x90, 0x00});
  ASSERT_STATUS(Connect(), status::kOk);
  fakepcsc_remove_card(kReader);
  fakepcsc_put_back_unnoticed(kReader, kAtrT1.data(), static_cast<unsigned>(kAtrT1.size()), 3);
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  Forget();
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kScardRemovedCard);
  EXPECT_THAT(Steps(), ElementsAre("SCardConnect", "SCardStatus", "SCardDisconnect"));
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kScardNoSmartcard);
  fakepcsc_notice_card(kReader);
  Forget();
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kOk);
  EXPECT_THAT(Steps(), ElementsAre("SCardConnect", "SCardStatus"));
  std::array<std::uint8_t, pcsc::kShortResponseBytes> out{};
  pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xA4, 0x04, 0x00).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, apdu), status::kOk);
}

// A handle whose card was reset under it (another program's reset) is
// reconnected, so the protocol is negotiated again.
TEST_F(Session, AHandleAnsweringResetIsReconnectedWithAReset) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  fakepcsc_fail("SCardStatus", 2, Code(status::kScardResetCard));
  Forget();
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x8010000B",
                                   "SCardStatus(h=1, name=64, atr=256) = 0x80100068",
                                   "SCardReconnect(h=1, share=1, proto=3, init=1) = 0 p=2",
                                   "SCardStatus(h=1, name=64, atr=256) = 0"));
  EXPECT_EQ(pcsc::g_pcsc.readerSlots[0].card, 1u);
  EXPECT_EQ(pcsc::g_pcsc.currentCard, 1u);
}

TEST_F(Session, PollConnectWithoutRememberedHandleReconnectsTheSlotsOwnAfter100ms) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(Connect(), status::kOk);
  pcsc::g_pcsc.currentCard = 0;
  fakepcsc_fail("SCardConnect", 2, Code(0x80100017u));
  Forget();
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kOk);
  EXPECT_THAT(Trace(), ElementsAre("SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=1, proto=3) = 0x80100017",
                                   "wait 100", "SCardReconnect(h=1, share=1, proto=3, init=1) = 0 p=2",
                                   "SCardStatus(h=1, name=64, atr=256) = 0"));
}

TEST_F(Session, PollConnectOnACardSharedElsewhereConnectsSharedAndBeginsATransaction) {
  Reader(kReader);
  Card(kReader, kAtrT1, 3);
  ASSERT_STATUS(pcsc::OpenReaderRegistry(), status::kOk);
  fakepcsc_fail("SCardConnect", 1, Code(status::kScardSharingViolation));
  Forget();
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  EXPECT_STATUS(pcsc::PollConnect(atrLength, atr, 0, 1), status::kOk);
  EXPECT_THAT(Steps(), ElementsAre("SCardConnect", "SCardConnect", "SCardBeginTransaction", "SCardStatus"));
  EXPECT_EQ(Trace()[1], "SCardConnect(ctx=1, \"Lumo Reader 00 00\", share=2, proto=3) = 0 h=1 p=2");
}

}  // namespace
}  // namespace pcsc_test
