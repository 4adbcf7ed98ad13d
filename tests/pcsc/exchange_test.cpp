// The APDU exchange: Le by protocol, 61xx and 6Cxx on T=0, extended and raw
// commands, and the replies that have no status.
#include <gmock/gmock.h>

#include <array>
#include <string>

#include "fake_scene.h"
#include "pcsc/exchange.h"
#include "pcsc/session.h"
#include "tests/status/status_matchers.h"
#include "tests/support/case_name.h"

namespace pcsc_test {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<unsigned char>;

constexpr const char* kReader = "Lumo Reader 00 00";
const Bytes kAid = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};

Bytes Data(std::size_t n, unsigned char first = 0x10) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Exchange : public FakeScene {
 protected:
  // A card in the reader on T=0 (1) or T=1 (2), connected in slot 0.
  void ConnectOn(unsigned protocol) {
    Reader(kReader);
    Card(kReader, {0x3B, 0x02, 0x14, 0x50}, protocol);
    std::int32_t slot = 0;
    std::uint32_t atrLength = 0;
    pcsc::AtrBuffer atr{};
    ASSERT_STATUS(pcsc::ConnectCardSlot(kReader, slot, atrLength, atr, 1), status::kOk);
    Forget();
  }
  // The command bytes of every exchange, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const std::string& t : Trace()) {
      const auto a = t.find(", T");
      if (a != std::string::npos) out.push_back(t.substr(a + 6, t.find(',', a + 6) - a - 6));
    }
    return out;
  }
  // A short command through the exchange: le, when given, is the expected
  // length in and Apdu::le out; out, when given, the response room.
  static status::Status Short(std::int32_t slot, pcsc::Apdu apdu, std::uint8_t* le, std::uint8_t* out) {
    if (le != nullptr) apdu = apdu.WithLe(*le);
    if (out != nullptr) apdu = apdu.Into({out, pcsc::kShortResponseBytes});
    const status::Status r = pcsc::Transmit(slot, apdu);
    if (le != nullptr) *le = static_cast<std::uint8_t>(apdu.le);
    return r;
  }
  status::Status Select(std::uint8_t* le, std::uint8_t* out) {
    return Short(0, pcsc::Apdu::Command(0x00, 0xA4, 0x04, 0x00).WithData(kAid), le, out);
  }
  status::Status ReadRecord(std::uint8_t* le, std::uint8_t* out, std::int32_t slot = 0) {
    return Short(slot, pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x0C), le, out);
  }
  std::array<std::uint8_t, 300> m_out{};
};

TEST_F(Exchange, OnT0ACaseTwoCommandCarriesLeAndACaseThreeOneDoesNot) {
  ConnectOn(1);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x12}, Cat(Data(18), {0x90, 0x00}));
  std::uint8_t le = 18;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), 0);
  EXPECT_EQ(le, 18);
  EXPECT_EQ(Bytes(m_out.begin(), m_out.begin() + 18), Data(18));

  // SELECT: no Le; 61 1C fetches 28 bytes with GET RESPONSE.
  Forget();
  Reply(Cat({0x00, 0xA4, 0x04, 0x00, 0x08}, kAid), {0x61, 0x1C});
  Reply({0x00, 0xC0, 0x00, 0x00, 0x1C}, Cat(Data(28, 0x40), {0x90, 0x00}));
  le = 0;
  m_out.fill(0xEE);
  EXPECT_STATUS(Select(&le, m_out.data()), 0);
  EXPECT_THAT(Trace(), ElementsAre("SCardTransmit(h=1, T0, 00A4040008A000000172950001, recv=256) = 0 reply=611C",
                                   "SCardTransmit(h=1, T0, 00C000001C, recv=258) = 0 reply=" +
                                       std::string("404142434445464748494A4B4C4D4E4F505152535455565758595A5B") +
                                       "9000"));
  EXPECT_EQ(le, 0x1C);
  EXPECT_EQ(Bytes(m_out.begin(), m_out.begin() + 28), Data(28, 0x40));
  EXPECT_EQ(m_out[28], 0xEE);
}

TEST_F(Exchange, OnT1EveryCommandWithAnLeReferenceCarriesIt) {
  ConnectOn(2);
  Reply({}, {0x90, 0x00});
  std::uint8_t le = 0;
  EXPECT_STATUS(Select(&le, m_out.data()), 0);
  EXPECT_STATUS(Select(nullptr, m_out.data()), 0);
  EXPECT_THAT(Sent(), ElementsAre("00A4040008A00000017295000100", "00A4040008A000000172950001"));
}

TEST_F(Exchange, GetResponseAsksForTheLargerOfLeAndTheAnnouncedLength) {
  ConnectOn(1);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x20}, {0x61, 0x10});
  Reply({0x00, 0xC0, 0x00, 0x00, 0x20}, Cat(Data(16), {0x90, 0x00}));
  std::uint8_t le = 0x20;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), status::kOk);
  EXPECT_THAT(Sent(), ElementsAre("00B2010C20", "00C0000020"));
  EXPECT_EQ(le, 0x10);
  // A failed GET RESPONSE reports its code and a length of 0.
  Forget();
  fakepcsc_fail("SCardTransmit", 4, Code(status::kScardRemovedCard));
  le = 0x20;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), status::kScardRemovedCard);
  EXPECT_EQ(le, 0);
}

// What the card answers to the GET RESPONSE after 61 10: only the announced
// bytes with 90 00 (or 61xx, more to come) are data; anything else is
// reported as it is, with Le 0 and the caller's buffer untouched.
struct GetResponseCase {
  const char* name;
  Bytes reply;
  status::Status result;
  int le;
  friend void PrintTo(const GetResponseCase& c, std::ostream* os) { *os << c.name; }
};

class GetResponseReply : public Exchange, public ::testing::WithParamInterface<GetResponseCase> {};

TEST_P(GetResponseReply, IsDataOnlyWhenWholeAndSuccessful) {
  const GetResponseCase& c = GetParam();
  ConnectOn(1);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x00}, {0x61, 0x10});
  Reply({0x00, 0xC0, 0x00, 0x00, 0x10}, c.reply);
  std::uint8_t le = 0;
  m_out.fill(0xEE);
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), c.result);
  EXPECT_EQ(le, c.le);
  if (c.result == status::kOk) {
    EXPECT_EQ(Bytes(m_out.begin(), m_out.begin() + 16), Data(16));
  } else {
    EXPECT_EQ(m_out[0], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, GetResponseReply,
    ::testing::Values(GetResponseCase{"AllBytesThen9000", Cat(Data(16), {0x90, 0x00}), status::kOk, 0x10},
                      GetResponseCase{"AllBytesThenMoreWaiting", Cat(Data(16), {0x61, 0x08}), status::kOk, 0x10},
                      GetResponseCase{"MoreBytesThanAnnounced", Cat(Data(20), {0x90, 0x00}), status::kOk, 0x10},
                      GetResponseCase{"ErrorWord", {0x6D, 0x00}, 0x6D00, 0},
                      GetResponseCase{"DataThenErrorWord", Cat(Data(16), {0x6A, 0x86}), 0x6A86, 0},
                      GetResponseCase{"FewerBytesThanAnnounced", Cat(Data(15), {0x90, 0x00}), status::kFailed, 0},
                      GetResponseCase{"NoStatusWord", {0x90}, status::kFailed, 0}),
    test_support::CaseName());

TEST_F(Exchange, WrongLengthIsResentOnceWithTheCardsLe) {
  ConnectOn(1);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x00}, {0x6C, 0x12});
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x12}, Cat(Data(18), {0x90, 0x00}));
  std::uint8_t le = 0;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), status::kOk);
  EXPECT_THAT(Sent(), ElementsAre("00B2010C00", "00B2010C12"));
  EXPECT_EQ(le, 0x12);

  // Without an output buffer nothing is resent.
  Forget();
  le = 0;
  EXPECT_STATUS(ReadRecord(&le, nullptr), 0x6C12);
  EXPECT_THAT(Sent(), ElementsAre("00B2010C00"));
}

TEST_F(Exchange, ACardThatAnswersWrongLengthAgainGetsNoThirdCommand) {
  ConnectOn(1);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x00}, {0x6C, 0x12});
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x12}, {0x6C, 0x13});
  std::uint8_t le = 0;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), 0x6C13);
  EXPECT_THAT(Sent(), ElementsAre("00B2010C00", "00B2010C12"));
}

TEST_F(Exchange, OnT1TheResendCarriesNoLe) {
  ConnectOn(2);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x00}, {0x6C, 0x12});
  Reply({0x00, 0xB2, 0x01, 0x0C}, Cat(Data(18), {0x90, 0x00}));
  std::uint8_t le = 0;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), status::kOk);
  EXPECT_THAT(Sent(), ElementsAre("00B2010C00", "00B2010C"));
}

struct ReplyCase {
  const char* name;
  Bytes reply;
  bool withLe;
  status::Status result;
  int le;  // after the call; -1: not looked at
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ShortReply : public Exchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ShortReply, GivesItsStatus) {
  const ReplyCase& c = GetParam();
  ConnectOn(1);
  Reply({}, c.reply);
  std::uint8_t le = 16;
  m_out.fill(0xEE);
  EXPECT_STATUS(ReadRecord(c.withLe ? &le : nullptr, m_out.data()), c.result);
  if (c.le >= 0) {
    EXPECT_EQ(le, c.le);
  }
  if (c.reply.size() == 2) {
    EXPECT_EQ(m_out[0], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ShortReply,
    ::testing::Values(ReplyCase{"FileNotFound", {0x6A, 0x82}, true, 27266, 16},
                      ReplyCase{"SuccessWord", {0x90, 0x00}, true, status::kOk, 16},
                      ReplyCase{"DataThen9000", Cat(Data(8), {0x90, 0x00}), true, status::kOk, 8},
                      ReplyCase{"DataThenAWarning", Cat(Data(3), {0x62, 0x83}), true, 0x6283, 3},
                      ReplyCase{"DataWithoutLeReference", Cat(Data(8), {0x90, 0x00}), false, status::kFailed, -1},
                      ReplyCase{"OneByte", {0x90}, true, status::kFailed, 16},
                      ReplyCase{"Nothing", {}, true, status::kFailed, 16}),
    test_support::CaseName());

TEST_F(Exchange, PcscErrorsPassThroughUnchanged) {
  ConnectOn(1);
  fakepcsc_remove_card(kReader);
  std::uint8_t le = 4;
  EXPECT_STATUS(ReadRecord(&le, m_out.data()), status::kScardRemovedCard);
  std::array<std::uint8_t, pcsc::kExtendedResponseBytes> room{};
  pcsc::Apdu extended = pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x0C).WithExtendedLe(4).Into(room);
  EXPECT_STATUS(pcsc::Transmit(0, extended), status::kScardRemovedCard);
  // A slot never connected has no handle and no protocol record.
  EXPECT_STATUS(ReadRecord(&le, m_out.data(), 5), status::ToStatus(0x80100003u));
  // Slot numbers outside the registry are refused before any call.
  Forget();
  EXPECT_STATUS(ReadRecord(&le, m_out.data(), 16), -1);
  EXPECT_STATUS(ReadRecord(&le, m_out.data(), -1), -1);
  EXPECT_THAT(Trace(), ElementsAre());
}

TEST_F(Exchange, ExtendedCommandsCarryThreeLeBytesAndReturnTheWholeReply) {
  ConnectOn(2);
  Reply({0x00, 0xB2, 0x03, 0x04, 0x00, 0x01, 0x2C}, Cat(Data(300), {0x90, 0x00}));
  Reply({0x00, 0xA4, 0x02, 0x0C, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}, {0x90, 0x00});
  std::array<std::uint8_t, pcsc::kExtendedResponseBytes> out{};
  pcsc::Apdu read = pcsc::Apdu::Command(0x00, 0xB2, 0x03, 0x04).WithExtendedLe(300).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, read), 0);
  EXPECT_EQ(read.le, 300u);
  EXPECT_EQ(Bytes(read.Response().begin(), read.Response().end()), Data(300));
  EXPECT_EQ(read.sw, 0x9000);
  const Bytes fileId = {0x10, 0x01};
  pcsc::Apdu select = pcsc::Apdu::Command(0x00, 0xA4, 0x02, 0x0C).WithData(fileId).WithExtendedLe(0).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, select), 0);
  EXPECT_EQ(select.le, 0u);
  EXPECT_THAT(Trace(), ElementsAre(::testing::HasSubstr("00B2030400012C, recv=512"),
                                   ::testing::HasSubstr("00A4020C021001000000, recv=512")));
}

TEST_F(Exchange, ExtendedCommandsOnT0CarryLeOnlyWithoutData) {
  ConnectOn(1);
  Reply({}, {0x6A, 0x82});
  std::array<std::uint8_t, pcsc::kExtendedResponseBytes> out{};
  const Bytes fileId = {0x10, 0x01};
  pcsc::Apdu read = pcsc::Apdu::Command(0x00, 0xB2, 0x03, 0x04).WithExtendedLe(0x10).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, read), 0x6A82);
  pcsc::Apdu select = pcsc::Apdu::Command(0x00, 0xA4, 0x02, 0x0C).WithData(fileId).WithExtendedLe(read.le).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, select), 0x6A82);
  EXPECT_THAT(Sent(), ElementsAre("00B2030400001" "0", "00A4020C021001"));
}

TEST_F(Exchange, RawCommandsMayFillTheCallersWholeBuffer) {
  ConnectOn(1);
  Reply({0x80, 0xCA, 0x9F, 0x7F, 0x00}, Cat(Data(40), {0x90, 0x00}));
  std::array<std::uint8_t, 2048> out{};
  const Bytes command = {0x80, 0xCA, 0x9F, 0x7F, 0x00};
  std::uint32_t length = 77;
  EXPECT_STATUS(pcsc::TransmitRaw(0, 5, command.data(), length, out.data(), out.size()), 0);
  EXPECT_EQ(length, 40u);
  EXPECT_THAT(Trace(), ElementsAre(::testing::HasSubstr("80CA9F7F00, recv=2048")));
  // A bare status word leaves the length alone.
  Forget();
  Reply({}, {0x69, 0x85});
  length = 77;
  const Bytes other = {0x00, 0x84, 0x00, 0x00, 0x08};
  EXPECT_STATUS(pcsc::TransmitRaw(0, 5, other.data(), length, out.data(), out.size()), 0x6985);
  EXPECT_EQ(length, 77u);
}

// The command value: the same bytes as the field forms, the response data
// without the status word, and the status word itself.
TEST_F(Exchange, AnApduValueCarriesItsAnswer) {
  ConnectOn(1);
  Reply({0x00, 0xB2, 0x01, 0x0C, 0x12}, Cat(Data(18), {0x90, 0x00}));
  std::array<std::uint8_t, pcsc::kShortResponseBytes> out{};
  pcsc::Apdu read = pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x0C).WithLe(18).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, read), status::kOk);
  EXPECT_EQ(Bytes(read.Response().begin(), read.Response().end()), Data(18));
  EXPECT_EQ(read.sw, 0x9000);
  EXPECT_EQ(read.le, 18u);

  // A bare error word: no data, the word in sw and as the status.
  Reply(Cat({0x00, 0xA4, 0x04, 0x00, 0x08}, kAid), {0x6A, 0x82});
  pcsc::Apdu select = pcsc::Apdu::Command(0x00, 0xA4, 0x04, 0x00).WithData(kAid).WithLe(0).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, select), 0x6A82);
  EXPECT_EQ(select.sw, 0x6A82);
  EXPECT_TRUE(select.Response().empty());
  EXPECT_THAT(Sent(), ElementsAre("00B2010C12", "00A4040008A000000172950001"));
}

TEST_F(Exchange, AnExtendedApduValueGivesTheDataWithoutTheStatusWord) {
  ConnectOn(2);
  Reply({0x00, 0xB2, 0x03, 0x05, 0x00, 0x01, 0x2C}, Cat(Data(300), {0x62, 0x82}));
  std::array<std::uint8_t, pcsc::kExtendedResponseBytes> out{};
  pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0xB2, 0x03, 0x05).WithExtendedLe(300).Into(out);
  EXPECT_STATUS(pcsc::Transmit(0, apdu), 0x6282);
  EXPECT_EQ(apdu.le, 300u);
  EXPECT_EQ(Bytes(apdu.Response().begin(), apdu.Response().end()), Data(300));
  EXPECT_EQ(apdu.sw, 0x6282);
}

// Values no card command can be made of are refused before the library.
TEST_F(Exchange, AnApduValueThatCannotBeSentIsRefused) {
  ConnectOn(2);
  const Bytes tooLong(256, 0x00);
  std::array<std::uint8_t, 16> small{};
  std::array<std::uint8_t, pcsc::kShortResponseBytes> room{};
  struct Case {
    const char* what;
    pcsc::Apdu apdu;
  };
  Case cases[] = {
      {"256 data bytes", pcsc::Apdu::Command(0x00, 0xD2, 0x01, 0x04).WithData(tooLong)},
      {"short room", pcsc::Apdu::Command(0x00, 0xB0, 0x00, 0x00).WithLe(16).Into(small)},
      {"short room for extended", pcsc::Apdu::Command(0x00, 0xB2, 0x01, 0x05).WithExtendedLe(16).Into(room)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(pcsc::Transmit(0, c.apdu), status::kFailed);
  }
  EXPECT_THAT(Trace(), ElementsAre());
}

}  // namespace
}  // namespace pcsc_test
