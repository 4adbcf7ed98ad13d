// The real-stack infrastructure through the real PC/SC client: the private
// pcscd lists its readers, the virtual cards answer through vpcd on T=1 and
// T=0, removal and exclusive holds show as PC/SC errors.
#include <winscard.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/realstack/fixture.h"
#include "tests/vcard/card_process.h"
#include "tests/vcard/profile.h"
#include "tests/vcard/tac.h"

namespace {

using realstack::RealStackTest;
using vcard::Bytes;

constexpr std::uint32_t kRemovedCard = 0x80100069;
constexpr std::uint32_t kNoSmartcard = 0x8010000C;
constexpr std::uint32_t kSharingViolation = 0x8010000B;
constexpr std::uint32_t kNotTransacted = 0x80100016;

Bytes Hex(const std::string& text) { return vcard::ParseBytes(text).value_or(Bytes{}); }

std::uint32_t Code(LONG rv) { return static_cast<std::uint32_t>(rv); }

class Client {
 public:
  Client() { m_rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_ctx); }
  ~Client() {
    if (m_card) SCardDisconnect(m_card, SCARD_LEAVE_CARD);
    if (m_ctx) SCardReleaseContext(m_ctx);
  }
  LONG EstablishResult() const { return m_rv; }

  std::vector<std::string> Readers() {
    DWORD size = 0;
    std::vector<std::string> names;
    if (SCardListReaders(m_ctx, nullptr, nullptr, &size) != SCARD_S_SUCCESS) return names;
    std::vector<char> buffer(size);
    if (SCardListReaders(m_ctx, nullptr, buffer.data(), &size) != SCARD_S_SUCCESS) return names;
    for (const char* p = buffer.data(); *p; p += std::string(p).size() + 1) names.emplace_back(p);
    return names;
  }

  LONG Connect(const std::string& reader, DWORD share = SCARD_SHARE_SHARED,
               DWORD protocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1) {
    if (m_card) SCardDisconnect(m_card, SCARD_LEAVE_CARD);
    m_card = 0;
    LONG rv = SCardConnect(m_ctx, reader.c_str(), share, protocols, &m_card, &m_protocol);
    if (rv != SCARD_S_SUCCESS) m_card = 0;
    return rv;
  }

  LONG Status(Bytes* atr = nullptr) {
    char name[256];
    DWORD nameLen = sizeof name;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE buffer[MAX_ATR_SIZE];
    DWORD atrLen = sizeof buffer;
    LONG rv = SCardStatus(m_card, name, &nameLen, &state, &protocol, buffer, &atrLen);
    if (rv == SCARD_S_SUCCESS && atr) atr->assign(buffer, buffer + atrLen);
    return rv;
  }

  // The response APDU as hex, or "rv=0x..." for a PC/SC error.
  std::string Transmit(const std::string& command) {
    Bytes apdu = Hex(command);
    BYTE reply[1024];
    DWORD replyLen = sizeof reply;
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    LONG rv = SCardTransmit(m_card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, reply, &replyLen);
    if (rv != SCARD_S_SUCCESS) {
      char text[32];
      std::snprintf(text, sizeof text, "rv=0x%08X", Code(rv));
      return text;
    }
    return vcard::ToHex(Bytes(reply, reply + replyLen));
  }

  DWORD Protocol() const { return m_protocol; }

 private:
  LONG m_rv = 0;
  SCARDCONTEXT m_ctx = 0;
  SCARDHANDLE m_card = 0;
  DWORD m_protocol = 0;
};

TEST_F(RealStackTest, ListsBothReadersOfTheReaderFile) {
  Client client;
  ASSERT_EQ(client.EstablishResult(), SCARD_S_SUCCESS);
  EXPECT_EQ(client.Readers(), (std::vector<std::string>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
}

TEST_F(RealStackTest, ConnectGetsTheProtocolTheAtrOffers) {
  struct Case {
    realstack::VirtualSlot* slot;
    DWORD protocol;
  } cases[] = {{&T1(), SCARD_PROTOCOL_T1}, {&T0(), SCARD_PROTOCOL_T0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot->Reader());
    Client client;
    ASSERT_EQ(client.Connect(c.slot->Reader()), SCARD_S_SUCCESS);
    EXPECT_EQ(client.Protocol(), c.protocol);
    Bytes atr;
    ASSERT_EQ(client.Status(&atr), SCARD_S_SUCCESS);
    EXPECT_EQ(atr, c.slot->Card().Atr());
  }
}

TEST_F(RealStackTest, T1CardAnswersTheBankCommands) {
  Client client;
  ASSERT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
  EXPECT_EQ(client.Transmit("00A4040008A00000017295000100"),
            "6F1A8408A000000172950001A50E500C42414E4B2041544D204150509000");
  EXPECT_EQ(client.Transmit("00B0000010"), "1234567890ABCDEF00000000000000019000");
  EXPECT_EQ(client.Transmit("00A40200021001"), "9000");
  EXPECT_EQ(client.Transmit("00B2030412"), "0310303031323334353637383930313233349000");
  std::string all = client.Transmit("00B2030500" "0000");
  EXPECT_EQ(all.size(), (8u * 18 + 2) * 2) << all;
  EXPECT_EQ(client.Transmit("0020001008111111FFFFFFFFFF"), "63C2");
  EXPECT_EQ(client.Transmit("0020001008123456FFFFFFFFFF"), "9000");

  std::string record = "32353030010203040506070830303132333435363738393031323334";
  std::string answer = client.Transmit("00E210801C" + record + "00");
  ASSERT_EQ(answer.size(), 42u) << answer;
  EXPECT_EQ(answer.substr(38), "9000");
  Bytes data = Hex(answer);
  Bytes snum(data.begin() + 1, data.begin() + 9);
  Bytes tac(data.begin() + 11, data.begin() + 19);
  EXPECT_EQ(std::string(snum.begin(), snum.end()), "00000101");
  EXPECT_EQ(tac, vcard::ComputeTac(T1().Card().State().profile.cardKey, snum, 0x10, 0x80, Hex(record)));

  // The card logged the exchanges as they crossed the wire, untouched.
  auto exchanges = T1().Card().Exchanges();
  ASSERT_EQ(exchanges.size(), 8u);
  EXPECT_EQ(vcard::ToHex(exchanges[0].command), "00A4040008A00000017295000100");
  EXPECT_EQ(vcard::ToHex(exchanges[5].response), "63C2");
}

TEST_F(RealStackTest, T0CardAnswers61And6C) {
  Client client;
  ASSERT_EQ(client.Connect(T0().Reader()), SCARD_S_SUCCESS);
  EXPECT_EQ(client.Transmit("00A4040008A000000172950001"), "611C");
  EXPECT_EQ(client.Transmit("00C000001C"), "6F1A8408A000000172950001A50E500C42414E4B2041544D204150509000");
  EXPECT_EQ(client.Transmit("00A40200021001"), "6110");
  EXPECT_EQ(client.Transmit("00B20104FE"), "6C0A");
  EXPECT_EQ(client.Transmit("00B201040A"), "0108543042414E4B20209000");
  EXPECT_EQ(client.Transmit("00B2030500" "0000"), "6700");
}

TEST_F(RealStackTest, PullOutAndPutBackShowAsRemovalAndNoCard) {
  Client client;
  ASSERT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
  ASSERT_EQ(client.Transmit("00A4040008A00000017295000100").substr(56), "9000");
  ASSERT_TRUE(T1().PullOut());
  EXPECT_EQ(client.Transmit("00B0000010"), "rv=0x80100069");
  EXPECT_EQ(Code(client.Status()), kRemovedCard);
  Client other;
  EXPECT_EQ(Code(other.Connect(T1().Reader())), kNoSmartcard);

  ASSERT_TRUE(T1().PutBack());
  ASSERT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
  // A new insertion: powered afresh, nothing selected.
  EXPECT_EQ(client.Transmit("00B0000010"), "6986");
  auto events = T1().Card().Events();
  bool removed = false;
  bool inserted = false;
  for (const auto& e : events) {
    removed = removed || e.kind == vcard::Event::Kind::kRemoved;
    inserted = inserted || (removed && e.kind == vcard::Event::Kind::kInserted);
  }
  EXPECT_TRUE(removed && inserted) << T1().Card().LogText();
}

// Between a pull-out and the next presence poll, and while the card is
// still working on the command, the exchange fails as not transacted. Both
// cases hang on timing: where a busy machine let the poll come first (the
// card then reads as removed) or let the card answer before the pull-out,
// the case did not happen and is tried again, a few times at most.
TEST_F(RealStackTest, PullOutAroundAnExchange) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "rv=0x%08X", kNotTransacted);
  char removed[32];
  std::snprintf(removed, sizeof removed, "rv=0x%08X", kRemovedCard);
  constexpr int kTries = 5;
  Client client;
  ASSERT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
  std::string answer;
  for (int attempt = 1;; ++attempt) {
    std::size_t polls = T1().Card().AtrRequests();
    while (T1().Card().AtrRequests() == polls) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    T1().PullOutNow();
    answer = client.Transmit("00B0000010");
    ASSERT_TRUE(T1().PutBack());
    ASSERT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
    if (answer != removed || attempt == kTries) break;
  }
  EXPECT_EQ(answer, expected) << "before the next presence poll";

  constexpr auto kWorking = std::chrono::milliseconds(1500);
  for (int attempt = 1;; ++attempt) {
    T1().Card().InjectDelay(0xB0, kWorking);
    answer = "none";
    const auto start = std::chrono::steady_clock::now();
    std::thread exchange([&] { answer = client.Transmit("00B0000010"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    T1().PullOutNow();
    const bool whileWorking = std::chrono::steady_clock::now() - start < kWorking - std::chrono::milliseconds(200);
    exchange.join();
    if (whileWorking || attempt == kTries) break;
    ASSERT_TRUE(T1().PutBack());
    ASSERT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
  }
  EXPECT_EQ(answer, expected) << "while the card works on the command";
}

TEST_F(RealStackTest, SecondProcessHoldingTheCardExclusively) {
  realstack::ExclusiveHolder holder;
  ASSERT_EQ(holder.Hold(T1().Reader()), "held T=1");
  Client client;
  EXPECT_EQ(Code(client.Connect(T1().Reader())), kSharingViolation);
  EXPECT_EQ(client.Connect(T0().Reader()), SCARD_S_SUCCESS);  // the other reader is free
  holder.Release();
  EXPECT_EQ(client.Connect(T1().Reader()), SCARD_S_SUCCESS);
}

TEST_F(RealStackTest, ReaderWithoutCard) {
  ASSERT_TRUE(T0().PullOut());
  Client client;
  EXPECT_EQ(Code(client.Connect(T0().Reader())), kNoSmartcard);
  EXPECT_EQ(client.Readers().size(), 2u);  // the reader stays listed
}

TEST_F(RealStackTest, CardAsAChildProcess) {
  ASSERT_TRUE(T0().PullOut());
  vcard::CardProcess card;
  std::string log = Stack().Pcsc().Dir() + "/child-card.log";
  ASSERT_TRUE(card.Start(realstack::CardProgramPath(), realstack::ProfilePath("t1_bank.card"), T0().Port(), log));
  ASSERT_TRUE(realstack::WaitReaderState(T0().Reader(), "present"));
  {
    Client client;
    ASSERT_EQ(client.Connect(T0().Reader()), SCARD_S_SUCCESS);
    EXPECT_EQ(client.Protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(client.Transmit("00B0000010"), "6986");
  }
  EXPECT_NE(card.Log().find("> 00B0000010\n< 6986"), std::string::npos) << card.Log();
  ASSERT_TRUE(card.PullOut());
  EXPECT_TRUE(realstack::WaitReaderState(T0().Reader(), "empty"));
  EXPECT_EQ(card.Stop(), 0);
}

}  // namespace
