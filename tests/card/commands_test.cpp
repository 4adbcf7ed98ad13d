// The card's command set on the scripted PC/SC library: the bytes of every
// builder's command on T=0 and T=1, the lengths it reports, and the statuses
// it passes on.
#include <functional>

#include "card/commands.h"
#include "card_scene.h"

namespace card_test {
namespace {

using ::testing::ElementsAreArray;
using status::Status;

constexpr std::int32_t kUntouched = -99;

struct BuilderCase {
  const char* what;
  unsigned protocol;
  std::vector<Exchange> replies;  // the rest answer 6D 00
  // Runs the builder on the slot; reported receives the length it reports.
  std::function<Status(std::int32_t slot, std::int32_t& reported, card::Response& out)> run;
  std::vector<std::string> sent;
  Status result;
  std::int32_t reported;  // kUntouched: the length is not written
  Bytes data = {};        // the start of the output buffer
};

// Adapters from the builders' length types to one int.
template <typename Fn>
Status Byte(std::int32_t& reported, Fn&& fn) {
  std::uint8_t n = 0xEE;
  const Status st = fn(n);
  if (n != 0xEE) reported = n;
  return st;
}

const Bytes kAidBytes = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
const Bytes kSelectAid = Cat({0x00, 0xA4, 0x04, 0x00, 0x08}, kAidBytes);
const Bytes kFci = Cat(Data(28, 0x40), kOk);

std::vector<BuilderCase> Cases() {
  using card::Response;
  const card::FileId ef1001 = card::kEfAccounts16;
  return {
      {"select application, T=0: no Le, the FCI fetched and discarded", kT0,
       {{kSelectAid, {0x61, 0x1C}}, {{0x00, 0xC0, 0x00, 0x00, 0x1C}, kFci}},
       [](std::int32_t s, std::int32_t&, Response&) { return card::SelectFinancialApplication(s); },
       {"00A4040008A000000172950001", "00C000001C"}, 0, kUntouched},
      {"select application, T=1: a trailing Le 00", kT1, {{Cat(kSelectAid, {0x00}), kFci}},
       [](std::int32_t s, std::int32_t&, Response&) { return card::SelectFinancialApplication(s); },
       {"00A4040008A00000017295000100"}, 0, kUntouched},
      {"select by name reports the FCI's length", kT1, {{Cat(kSelectAid, {0x00}), kFci}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::SelectApplicationByName(s, card::kFinancialAid, n, o); });
       },
       {"00A4040008A00000017295000100"}, 0, 28, Data(28, 0x40)},
      {"select by name refuses an AID of 33 bytes before sending", kT1, {},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         const Bytes aid(33, 0xA0);
         return Byte(r, [&](std::uint8_t& n) { return card::SelectApplicationByName(s, aid, n, o); });
       },
       {}, status::kBadLength, kUntouched},
      {"verify passes the card's word for a wrong PIN", kT1,
       {{{0x00, 0x20, 0x00, 0x10, 0x08, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x63, 0xC2}}},
       [](std::int32_t s, std::int32_t&, Response&) {
         card::PinBlock block;
         const Bytes b = {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         std::copy(b.begin(), b.end(), block.data());
         return card::VerifyPinBlock(s, block.span());
       },
       {"0020001008123456FFFFFFFFFF"}, 0x63C2, kUntouched},
      {"write record, T=0", kT0, {{{0x00, 0xD2, 0x01, 0x04, 0x03, 0xAA, 0xBB, 0xCC}, kOk}},
       [](std::int32_t s, std::int32_t&, Response&) {
         const Bytes data = {0xAA, 0xBB, 0xCC};
         return card::WriteRecord(s, 1, data);
       },
       {"00D2010403AABBCC"}, 0, kUntouched},
      {"read binary: Le 10", kT0, {{{0x00, 0xB0, 0x00, 0x00, 0x10}, Cat(Data(16), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::ReadBinary16(s, n, o); });
       },
       {"00B0000010"}, 0, 16, Data(16)},
      {"read record with Le 18 answered 90 00 alone reports 18", kT1, {{{0x00, 0xB2, 0x03, 0x04, 0x12}, kOk}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::ReadRecord(s, 3, 18, n, o); });
       },
       {"00B2030412"}, 0, 18, Bytes(4, 0x00)},
      {"read record, T=0: 6C10 sends it again with the card's Le", kT0,
       {{{0x00, 0xB2, 0x03, 0x04, 0x12}, {0x6C, 0x10}}, {{0x00, 0xB2, 0x03, 0x04, 0x10}, Cat(Data(16), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::ReadRecord(s, 3, 18, n, o); });
       },
       {"00B2030412", "00B2030410"}, 0, 16, Data(16)},
      {"a failed read leaves the length alone", kT1, {{{0x00, 0xB2, 0x0B, 0x04, 0x12}, {0x6A, 0x83}}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::ReadRecord(s, 11, 18, n, o); });
       },
       {"00B20B0412"}, 0x6A83, kUntouched},
      {"select EF without response, T=1: 7 bytes", kT1, {{{0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01}, kOk}},
       [ef1001](std::int32_t s, std::int32_t&, Response&) { return card::SelectEf(s, ef1001); },
       {"00A40200021001"}, 0, kUntouched},
      {"select EF without response, data in the answer fails", kT1,
       {{{0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01}, Cat(Data(16), kOk)}},
       [ef1001](std::int32_t s, std::int32_t&, Response&) { return card::SelectEf(s, ef1001); },
       {"00A40200021001"}, status::kFailed, kUntouched},
      {"select EF with response, T=1: Le 10", kT1,
       {{{0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x01, 0x10}, Cat(Data(16), kOk)}},
       [ef1001](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::SelectEf(s, ef1001, n, o); });
       },
       {"00A4020002100110"}, 0, 16, Data(16)},
      {"select DF with response, T=0: 61 10 and GET RESPONSE", kT0,
       {{{0x00, 0xA4, 0x01, 0x00, 0x02, 0xDF, 0x01}, {0x61, 0x10}},
        {{0x00, 0xC0, 0x00, 0x00, 0x10}, Cat(Data(16), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::SelectDf(s, {0xDF, 0x01}, n, o); });
       },
       {"00A4010002DF01", "00C0000010"}, 0, 16, Data(16)},
      {"select DF without response passes 6A82", kT0, {{{0x00, 0xA4, 0x01, 0x00, 0x02, 0xDF, 0x02}, {0x6A, 0x82}}},
       [](std::int32_t s, std::int32_t&, Response&) { return card::SelectDf(s, {0xDF, 0x02}); },
       {"00A4010002DF02"}, 0x6A82, kUntouched},
      {"records from record 1, Le FF, on T=1", kT1, {{{0x00, 0xB2, 0x01, 0x05, 0xFF}, Cat(Data(52), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) { return card::ReadRecordsFrom(s, 1, 0xFF, r, o); },
       {"00B20105FF"}, 0, 52, Data(52)},
      {"records from: a length byte of 0 reports 256", kT0,
       {{{0x00, 0xB2, 0x01, 0x05, 0xFF}, {0x61, 0x00}}, {{0x00, 0xC0, 0x00, 0x00, 0xFF}, kOk}},
       [](std::int32_t s, std::int32_t& r, Response& o) { return card::ReadRecordsFrom(s, 1, 0xFF, r, o); },
       {"00B20105FF", "00C00000FF"}, 0, 256},
      {"extended records from record 3: three Le bytes 00 00 00", kT1,
       {{{0x00, 0xB2, 0x03, 0x05, 0x00, 0x00, 0x00}, Cat(Data(144), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response&) {
         std::array<std::uint8_t, card::kExtendedReadBufferBytes> all{};
         return card::ReadRecordsFromExtended(s, 3, 0, r, all);
       },
       {"00B20305000000"}, 0, 144},
      {"extended records on T=0: the card's refusal passes", kT0,
       {{{0x00, 0xB2, 0x01, 0x05, 0x00, 0x04, 0x00}, {0x67, 0x00}}},
       [](std::int32_t s, std::int32_t& r, Response&) {
         std::array<std::uint8_t, card::kExtendedReadBufferBytes> all{};
         return card::ReadRecordsFromExtended(s, 1, 1024, r, all);
       },
       {"00B20105000400"}, 0x6700, kUntouched},
      {"random: Le 08", kT0, {{{0x00, 0x86, 0x00, 0x00, 0x08}, Cat(Data(8), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         return Byte(r, [&](std::uint8_t& n) { return card::GetRandom8(s, n, o); });
       },
       {"0086000008"}, 0, 8, Data(8)},
      {"external authenticate with key reference 01", kT1, {},
       [](std::int32_t s, std::int32_t&, Response&) {
         const std::array<std::uint8_t, 8> data = {1, 2, 3, 4, 5, 6, 7, 8};
         return card::ExternalAuthenticate(s, 0x01, data);
       },
       {"00820001080102030405060708"}, 0x6D00, kUntouched},
      {"reset retry counter", kT0, {{{0x00, 0x2C, 0x00, 0x00, 0x02, 0x12, 0x34}, kOk}},
       [](std::int32_t s, std::int32_t&, Response&) {
         const std::array<std::uint8_t, 2> code = {0x12, 0x34};
         return card::ResetRetryCounter(s, code);
       },
       {"002C0000021234"}, 0, kUntouched},
      {"keypad VERIFY: four bytes, no Le even on T=1", kT1, {{{0x80, 0x20, 0x00, 0x10}, kOk}},
       [](std::int32_t s, std::int32_t&, Response&) { return card::VerifyOnKeypad(s); }, {"80200010"}, 0,
       kUntouched},
      {"keypad change: the F0 block", kT0, {},
       [](std::int32_t s, std::int32_t&, Response&) { return card::ChangePinOnKeypad(s); },
       {"0020001008F0F0F0F0F0F0F0F0"}, 0x6D00, kUntouched},
      {"write with TAC, T=1: Le 00 after the data", kT1,
       {{{0x00, 0xE2, 0x10, 0x80, 0x03, 0xAA, 0xBB, 0xCC, 0x00}, Cat(Data(19), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         const Bytes data = {0xAA, 0xBB, 0xCC};
         return Byte(r, [&](std::uint8_t& n) { return card::WriteWithTac(s, 0x10, 0x80, data, n, o); });
       },
       {"00E2108003AABBCC00"}, 0, 19, Data(19)},
      {"write with TAC, T=0: the answer through GET RESPONSE", kT0,
       {{{0x00, 0xE2, 0x10, 0x80, 0x03, 0xAA, 0xBB, 0xCC}, {0x61, 0x13}},
        {{0x00, 0xC0, 0x00, 0x00, 0x13}, Cat(Data(19), kOk)}},
       [](std::int32_t s, std::int32_t& r, Response& o) {
         const Bytes data = {0xAA, 0xBB, 0xCC};
         return Byte(r, [&](std::uint8_t& n) { return card::WriteWithTac(s, 0x10, 0x80, data, n, o); });
       },
       {"00E2108003AABBCC", "00C0000013"}, 0, 19, Data(19)},
  };
}

class Builders : public CardScene {};

TEST_F(Builders, SendTheirBytesAndReportTheirLengths) {
  for (const BuilderCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    FreshScene();
    ConnectOn(c.protocol);
    for (const Exchange& e : c.replies) Reply(e.command, e.reply);
    std::int32_t reported = kUntouched;
    card::Response out{};
    EXPECT_EQ(c.run(m_slot, reported, out), c.result);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.data.size())), c.data);
  }
}

TEST_F(Builders, PcscErrorsPassUnchanged) {
  ConnectOn(kT1);
  fakepcsc_remove_card(kReader);
  std::uint8_t length = 0xEE;
  card::Response out{};
  EXPECT_EQ(card::SelectFinancialApplication(m_slot), status::kScardRemovedCard);
  EXPECT_EQ(card::ReadRecord(m_slot, 1, 10, length, out), status::kScardRemovedCard);
  EXPECT_EQ(length, 0xEE);
}

}  // namespace
}  // namespace card_test
