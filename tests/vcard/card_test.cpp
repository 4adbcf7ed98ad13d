// The card engine on its own, without a reader: its answers to the commands
// the module sends, in both protocols, and its TAC against OpenSSL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vcard/card.h"
#include "tests/vcard/profile.h"
#include "tests/vcard/tac.h"

namespace {

using vcard::Bytes;

Bytes Hex(const std::string& text) {
  auto b = vcard::ParseBytes(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b.value_or(Bytes{});
}

vcard::Profile Load(const std::string& file) {
  std::string error;
  auto p = vcard::LoadProfile(std::string(LUMO_VCARD_PROFILES) + "/" + file, &error);
  EXPECT_TRUE(p.has_value()) << error;
  return p.value_or(vcard::Profile{});
}

// A command and the answer expected: full hex, or "*SW" for any data
// followed by that status word.
struct Step {
  const char* command;
  const char* answer;
};

void Exchange(vcard::Card& card, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    std::string got = vcard::ToHex(card.Process(Hex(step.command)));
    std::string want = step.answer;
    if (!want.empty() && want[0] == '*') {
      want = want.substr(1);
      EXPECT_TRUE(got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0)
          << step.command << " answered " << got << ", wanted ..." << want;
    } else {
      EXPECT_EQ(got, want) << "command " << step.command;
    }
  }
}

const char* kSelectAidT1 = "00A4040008A00000017295000100";
const char* kSelectAidT0 = "00A4040008A000000172950001";
const char* kFci = "6F1A8408A000000172950001A50E500C42414E4B2041544D20415050";

TEST(VirtualCardProfile, BothProfilesLoadAndPickTheirProtocol) {
  vcard::Profile t1 = Load("t1_bank.card");
  vcard::Profile t0 = Load("t0_bank.card");
  EXPECT_FALSE(t1.IsT0());
  EXPECT_TRUE(t0.IsT0());
  EXPECT_EQ(vcard::ToHex(t1.File(0x00C2)->records.at(1)), "123456FFFFFFFFFF");
  EXPECT_EQ(t1.File(0x1001)->records.size(), 10u);
  EXPECT_EQ(t1.File(0x1002)->records.size(), 8u);
  vcard::Profile keypad = Load("t1_keypad.card");
  EXPECT_TRUE(keypad.keypad);
  EXPECT_EQ(keypad.e2UnverifiedSw, 0x6610);
}

TEST(VirtualCardProfile, RejectsBadLinesWithTheirNumber) {
  const std::string base = "atr 3B 0A 00\ncard-key 00112233445566778899AABBCCDDEEFF\nbinary 0001 00\npin 1234\n";
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {"atr 3", "line 5: atr"},
      {"record 1001 0 00", "line 5: record"},
      {"record 1001 1 \"open", "line 5: record"},
      {"pin 12a4", "line 5: pin"},
      {"card-key 0011", "line 5: card-key"},
      {"records 1001 read=sometimes", "line 5: access"},
      {"frobnicate 1", "line 5: unknown key frobnicate"},
      {"default-file 1001\nrecords 1001", "line 0: default-file"},
  };
  std::string error;
  ASSERT_TRUE(vcard::ParseProfile(base, &error).has_value()) << error;
  for (const auto& c : cases) {
    EXPECT_FALSE(vcard::ParseProfile(base + c.line + "\n", &error).has_value()) << c.line;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line << " gave " << error;
  }
  EXPECT_FALSE(vcard::ParseProfile("atr 3B 00\n", &error).has_value());
}

TEST(VirtualCardProfile, PinBlockPacksDigitsWithFFill) {
  EXPECT_EQ(vcard::ToHex(vcard::PinBlock("123456")), "123456FFFFFFFFFF");
  EXPECT_EQ(vcard::ToHex(vcard::PinBlock("1234567")), "1234567FFFFFFFFF");
  EXPECT_EQ(vcard::ToHex(vcard::PinBlock("")), "FFFFFFFFFFFFFFFF");
  EXPECT_TRUE(vcard::PinBlock("12a456").empty());
}

TEST(VirtualCardT1, ReadsTheFilesTheModuleReads) {
  vcard::Card card(Load("t1_bank.card"));
  card.PowerOn();
  Exchange(card, {
      {"00A40200021001", "6A82"},                     // no EF before the application
      {"00B0000010", "6986"},                         // no current file
      {kSelectAidT1, std::string(kFci).append("9000").c_str()},
      {"00B0000010", "1234567890ABCDEF00000000000000019000"},
      {"00A40200021001", "9000"},                     // no Le: no FCP on T=1
      {"00A4020002100110", "620E82010483021001800200BA8A01059000"},
      {"00B201040A", "01085445535442414E4B9000"},
      {"00B2030412", "0310303031323334353637383930313233349000"},
      {"00B2020420", "*9000"},
      {"00B20304FE", "0310303031323334353637383930313233349000"},  // Le above the record: what it has
      {"00B2030410", "03103030313233343536373839303132"
                     "9000"},                          // below: truncated
      {"00B20B0412", "6A83"},
      {"00B2030412", "0310303031323334353637383930313233349000"},
      {"00B2000412", "6A83"},
      {"00B2030312", "6A86"},
      {"00B203040C12", "6700"},                       // data in a read
      {"00B20304", "6700"},                           // no Le
      {"00B0000010", "6981"},                         // binary read on a record file
      {"00A4020002AAAA", "6A82"},
      {"00A40200021002", "9000"},
      {"00B201041A", "0118303030303030303132333435363738393031323334353637"
                     "9000"},
  });
}

TEST(VirtualCardT1, ExtendedReadOfAllRecords) {
  vcard::Card card(Load("t1_bank.card"));
  Exchange(card, {{kSelectAidT1, "*9000"}, {"00A40200021001", "9000"}});
  Bytes all = card.Process(Hex("00B2030500 0000"));
  ASSERT_EQ(all.size(), 8u * 18 + 2);
  EXPECT_EQ(vcard::ToHex(Bytes(all.end() - 2, all.end())), "9000");
  EXPECT_EQ(vcard::ToHex(Bytes(all.begin() + 18, all.begin() + 20)), "0410");
  // Extended Le smaller than the data.
  EXPECT_EQ(card.Process(Hex("00B20305000012")).size(), 18u + 2);
  // Short Lc with a three-byte Le fits no case.
  Exchange(card, {{"00B2030501AA000000", "6700"}});
}

TEST(VirtualCardT0, AnswersWith61And6C) {
  vcard::Card card(Load("t0_bank.card"));
  card.PowerOn();
  Exchange(card, {
      {kSelectAidT0, "611C"},
      {"00C000001C", std::string(kFci).append("9000").c_str()},
      {"00C000001C", "6985"},                         // nothing pending
      {kSelectAidT0, "611C"},
      {"00C0000010", "6F1A8408A000000172950001A50E500C610C"},  // part, rest follows
      {"00C0000010", "6C0C"},
      {"00C000000C", "42414E4B2041544D204150509000"},
      {"00A40200021001", "6110"},                     // FCP waits even without Le
      {"00C0000010", "620E82010483021001800200BA8A01059000"},
      {"00B2010412", "6C0A"},
      {"00B201040A", "0108543042414E4B20209000"},
      {"00B20104FE", "6C0A"},
      {"00B20305000000", "6700"},                     // no extended length on T=0
      {"00B2030500", "6C90"},                         // records 3 to 10, 144 bytes
      {"00B2030590", "*9000"},
      {kSelectAidT0, "611C"},
      {"00B0000010", "8765432109BADCFE00000000000000029000"},  // any command drops the pending answer
      {"00C000001C", "6985"},
  });
}

TEST(VirtualCardPin, CountsDownBlocksAndUnblocks) {
  vcard::Card card(Load("t1_bank.card"));
  Exchange(card, {
      {"00200010", "63C3"},
      {"0020001008111111FFFFFFFFFF", "63C2"},
      {"0020001008123456FFFFFFFFFF", "9000"},          // right PIN restores the count
      {"00200010", "9000"},
      {"0020001008111111FFFFFFFFFF", "63C2"},
      {"0020001008111111FFFFFFFFFF", "63C1"},
      {"0020001008111111FFFFFFFFFF", "63C0"},
      {"0020001008123456FFFFFFFFFF", "6983"},          // blocked
      {"00200010", "6983"},
      {"0020001108123456FFFFFFFFFF", "6A88"},
      {"0020011008123456FFFFFFFFFF", "6A86"},
      {"0020001004123456FF", "6700"},
      {"002C0000021234", "6982"},                      // unblocking needs terminal authentication
  });
  Bytes challenge = card.Process(Hex("0086000008"));
  ASSERT_EQ(challenge.size(), 10u);
  challenge.resize(8);
  Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
  Bytes cryptogram = vcard::TripleDesEcb(key, challenge);
  Bytes wrong = cryptogram;
  wrong[0] ^= 1;
  Bytes ext = Hex("0082000108");
  Bytes bad = ext;
  bad.insert(bad.end(), wrong.begin(), wrong.end());
  EXPECT_EQ(vcard::ToHex(card.Process(bad)), "6300");
  Exchange(card, {{"0084000008", "*9000"}});
  challenge = card.State().challenge;
  cryptogram = vcard::TripleDesEcb(key, challenge);
  ext.insert(ext.end(), cryptogram.begin(), cryptogram.end());
  EXPECT_EQ(vcard::ToHex(card.Process(ext)), "9000");
  EXPECT_EQ(vcard::ToHex(card.Process(ext)), "6985");   // one authentication per challenge
  Exchange(card, {
      {"002C0000025678", "6300"},
      {"002C0000021234", "9000"},
      {"0020001008123456FFFFFFFFFF", "9000"},
  });
}

TEST(VirtualCardPin, StandardChangeWritesThePinRecord) {
  vcard::Card card(Load("t1_bank.card"));
  Exchange(card, {
      {kSelectAidT1, "*9000"},
      {"00A402000200C2", "9000"},
      {"00B2010408", "6982"},                          // the PIN record is never read
      {"00D2010408654321FFFFFFFFFF", "6982"},          // nor written before VERIFY
      {"0020001008123456FFFFFFFFFF", "9000"},
      {"00D2010404654321FF", "6700"},
      {"00D2010408654321FFFFFFFFFF", "9000"},
      {"0020001008123456FFFFFFFFFF", "63C2"},
      {"0020001008654321FFFFFFFFFF", "9000"},
  });
}

TEST(VirtualCardPin, KeypadFormsTakeWhatTheCustomerTyped) {
  vcard::Profile profile = Load("t1_bank.card");
  vcard::Card plain(profile);
  Exchange(plain, {
      {"80200010", "6E00"},                            // no keypad: the class is unknown
      {"0020001008F0F0F0F0F0F0F0F0", "63C2"},          // an ordinary wrong PIN
      {"0020001008FFFFFFFFFFFFFFFF", "63C1"},
  });
  profile.keypad = true;
  vcard::Card keypad(profile);
  Exchange(keypad, {
      {"80200010", "9000"},
      {"802000100100", "6700"},
      {"0020001008FFFFFFFFFFFFFFFF", "9000"},
      {"0020001008F0F0F0F0F0F0F0F0", "9000"},          // change: old typed, new typed
      {"0020001008654321FFFFFFFFFF", "9000"},
  });
  keypad.Edit([](vcard::CardState& s) { s.profile.keypadPin = "999999"; });
  Exchange(keypad, {{"80200010", "63C2"}});
}

TEST(VirtualCardE2, AnswersSnumAndATacOverTheRecord) {
  struct Case {
    const char* profile;
    bool t0;
  } cases[] = {{"t1_bank.card", false}, {"t0_bank.card", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    vcard::Profile profile = Load(c.profile);
    vcard::Card card(profile);
    Bytes record = Hex("32353030 0102030405060708 30303132333435363738393031323334");
    Bytes write = Hex("00E21080");
    write.push_back(static_cast<std::uint8_t>(record.size()));
    write.insert(write.end(), record.begin(), record.end());
    if (!c.t0) write.push_back(0x00);
    EXPECT_EQ(vcard::ToHex(card.Process(write)), "6985");  // application not selected
    Exchange(card, {{c.t0 ? kSelectAidT0 : kSelectAidT1, c.t0 ? "611C" : "*9000"}});
    EXPECT_EQ(vcard::ToHex(card.Process(write)), "6982");  // PIN not verified
    Exchange(card, {{"0020001008123456FFFFFFFFFF", "9000"}});
    Bytes answer = card.Process(write);
    if (c.t0) {
      ASSERT_EQ(vcard::ToHex(answer), "6113");
      answer = card.Process(Hex("00C0000013"));
    }
    ASSERT_EQ(answer.size(), 21u);
    EXPECT_EQ(vcard::ToHex(Bytes(answer.end() - 2, answer.end())), "9000");
    std::string snum(answer.begin() + 1, answer.begin() + 9);
    EXPECT_EQ(snum, c.t0 ? "00000501" : "00000101");
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(vcard::ToHex(Bytes(answer.begin() + 9, answer.begin() + 11)), "0101");

    // The TAC as documented: CBC-MAC with 80-padding, computed here block by
    // block from the ECB primitive.
    Bytes input(snum.begin(), snum.end());
    input.push_back(0x10);
    input.push_back(0x80);
    input.insert(input.end(), record.begin(), record.end());
    input.push_back(0x80);
    while (input.size() % 8) input.push_back(0);
    Bytes chain(8, 0);
    for (std::size_t off = 0; off < input.size(); off += 8) {
      for (int i = 0; i < 8; ++i) chain[static_cast<std::size_t>(i)] ^= input[off + static_cast<std::size_t>(i)];
      chain = vcard::TripleDesEcb(profile.cardKey, chain);
    }
    EXPECT_EQ(vcard::ToHex(Bytes(answer.begin() + 11, answer.begin() + 19)), vcard::ToHex(chain));
    ASSERT_EQ(card.State().writes.size(), 1u);
    EXPECT_EQ(card.State().writes[0].record, record);

    // The next write counts on.
    answer = card.Process(write);
    if (c.t0) answer = card.Process(Hex("00C0000013"));
    EXPECT_EQ(std::string(answer.begin() + 1, answer.begin() + 9), c.t0 ? "00000502" : "00000102");
  }
}

TEST(VirtualCardE2, TripleDesMatchesTheDesKnownAnswer) {
  // FIPS 81 ECB example; with K1 = K2 two-key triple DES is single DES.
  Bytes key = Hex("0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(vcard::ToHex(vcard::TripleDesEcb(key, Hex("4E6F772069732074"))), "3FA40E8A984D4815");
}

TEST(VirtualCardErrors, AnswersIsoStatusWords) {
  vcard::Card card(Load("t1_bank.card"));
  Exchange(card, {
      {"00FF000000", "6D00"},
      {"90A4040008A00000017295000100", "6E00"},
      {"01A4040008A00000017295000100", "6881"},
      {"00A4", "6700"},
      {"00A40400", "6700"},
      {"00A4040005A000000172", "6A82"},                // only the whole AID selects
      {"00A4080002100100", "6A86"},
      {"00A40401", "6A86"},
      {"00A4040C08A000000172950001", "9000"},          // no FCI asked
      {"00C0000010", "6985"},
      {"0084000108", "6A86"},
      {"0082000208" "0000000000000000", "6A88"},
      {kSelectAidT1, "*9000"},
      {"00B0100010", "6B00"},
      {"00E2108000", "6700"},
  });
  card.InjectStatus(0xB0, 0x6A82, 2);
  Exchange(card, {{"00B0000010", "6A82"}, {"00B0000010", "6A82"}, {"00B0000010", "*9000"}});
}

TEST(VirtualCardLog, RecordsEveryExchangeAndPowerEvent) {
  vcard::Card card(Load("t1_bank.card"));
  card.PowerOn();
  card.Process(Hex(kSelectAidT1));
  card.Reset();
  auto events = card.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, vcard::Event::Kind::kPowerOn);
  EXPECT_EQ(vcard::ToHex(events[1].command), kSelectAidT1);
  EXPECT_EQ(card.ExchangeCount(), 1u);
  EXPECT_EQ(card.LogText(), std::string("power on\n> ") + kSelectAidT1 + "\n< " + kFci + "9000\nreset\n");
  // Reset forgets the selection.
  Exchange(card, {{"00B0000010", "6986"}});
}

}  // namespace
