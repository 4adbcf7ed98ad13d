// LoginAuthen against the scripted PC/SC library: the card is connected
// first, as the page does; the login reads the transaction data, verifies
// the PIN where the reader has no keypad, writes the login record and hands
// back SNUM, the TAC and the acquirer data under the session key.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "pcsc/session.h"
#include "tests/pcsc/fake_scene.h"
#include "tests/status/status_matchers.h"
#include "tests/txn/bank.h"
#include "txn/login.h"

namespace {

using status::Status;
using txn_test::Bytes;

constexpr char kPlain[] = "Plain Reader 01";
constexpr char kPad1[] = "ACS APG8201 Z";
const std::vector<unsigned char> kAtr = {0x3B, 0x02, 0x14, 0x50};
const Bytes kAcquirer = {'A', 'C', 'Q', '0', '0', '0', '0', '1', 'x', 'y'};
const Bytes kTac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

// EF 10 01 as one read: issuer (10), remark (32) and account (18) records.
Bytes Records() {
  Bytes r(60, 0);
  const std::string issuer = "BANK0001";
  std::copy(issuer.begin(), issuer.end(), r.begin() + 2);
  for (int i = 0; i < 30; ++i) r[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string account = "0031234567891234";
  std::copy(account.begin(), account.end(), r.begin() + 44);
  return r;
}

class LoginFake : public pcsc_test::FakeScene {
 protected:
  void FreshScene() override {
    FakeScene::FreshScene();
    for (const char* r : {kPlain, kPad1}) {
      Reader(r);
      Card(r, kAtr, 2);
    }
    Reply({}, {0x90, 0x00});
  }

  void Connect(const char* reader) {
    std::int32_t slot = 0;
    std::int32_t count = 1;
    std::int32_t n = 0;
    std::string atr;
    ASSERT_EQ(pcsc::ConnectCard(reader, slot, count, n, atr), 0);
    Forget();
  }

  void CardHolds(const Bytes& records) {
    Bytes reply = records;
    reply.insert(reply.end(), {0x90, 0x00});
    Reply({0x00, 0xB2, 0x01, 0x05, 0x00, 0x00, 0x00}, reply);
  }

  // The write of the login record for this account answers SNUM and TAC.
  void WriteAnswers(const std::string& cardAccount) {
    std::vector<unsigned char> cmd = {0x00, 0xE2, 0x10, 0x80, 28, '2', '5', '0', '0'};
    cmd.insert(cmd.end(), kAcquirer.begin(), kAcquirer.begin() + 8);
    Bytes field(16, 0);
    std::copy(cardAccount.begin(), cardAccount.end(), field.begin());
    cmd.insert(cmd.end(), field.begin(), field.end());
    cmd.push_back(0x00);
    Bytes a = {0x01, '8', '7', '6', '5', '4', '3', '2', '1', 0, 0};
    a.insert(a.end(), kTac.begin(), kTac.end());
    a.insert(a.end(), {0x90, 0x00});
    Reply(cmd, a);
  }

  Status Login(const char* reader, std::optional<std::string> pin, const Bytes& acquirer = kAcquirer) {
    const std::string acq = bank.Encrypt(acquirer);
    std::optional<std::string_view> pinArg;
    if (pin) pinArg = *pin;
    return txn::LoginAuthen(0, bank.wrapped, bank.digest, acq, out, reader, "", pinArg);
  }

  // The card commands sent, as hex.
  std::vector<std::string> Commands() const {
    std::vector<std::string> cmds;
    for (const std::string& t : Trace()) {
      if (t.rfind("SCardTransmit(", 0) != 0) continue;
      const std::size_t a = t.find(", ", t.find(", ") + 2) + 2;
      cmds.push_back(t.substr(a, t.find(',', a) - a));
    }
    return cmds;
  }

  txn_test::Bank bank;
  std::string enc, sha, snum, tac, issuer, remark, account;
  const txn::LoginOutputs out{enc, sha, snum, tac, {issuer, remark, account}};
};

TEST_F(LoginFake, OrdinaryReaderReadsVerifiesWritesAndAnswersUnderTheSessionKey) {
  Connect(kPlain);
  CardHolds(Records());
  WriteAnswers("0031234567891234");
  ASSERT_STATUS(Login(kPlain, std::string("123456")), 0);
  EXPECT_EQ(issuer, "BANK0001");
  EXPECT_EQ(remark, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D");
  EXPECT_EQ(account, "0031234567891234");
  const std::vector<std::string> cmds = Commands();
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds[0], "00A4040008A00000017295000100");
  EXPECT_EQ(cmds[1], "00A40200021001");
  EXPECT_EQ(cmds[2], "00B20105000000");
  EXPECT_EQ(cmds[3], "0020001008123456FFFFFFFFFF");
  EXPECT_EQ(cmds[4].substr(0, 10), "00E210801C");

  EXPECT_EQ(snum, "87654321");
  ASSERT_EQ(tac.size(), 32u);
  ASSERT_EQ(enc.size(), 48u);
  ASSERT_EQ(sha.size(), 40u);
  EXPECT_EQ(enc.substr(0, 16), tac.substr(0, 16));
  EXPECT_EQ(bank.Decrypt(tac), kTac);
  Bytes ta = kTac;
  ta.insert(ta.end(), kAcquirer.begin(), kAcquirer.begin() + 8);
  EXPECT_EQ(bank.Decrypt(enc), ta);
  std::uint8_t d[crypto::kSha1DigestBytes];
  crypto::Sha1Digest(16, ta.data(), d);
  EXPECT_EQ(sha, txn_test::ToHex(Bytes(d, d + sizeof d)));
}

TEST_F(LoginFake, PinRulesByReaderClass) {
  struct Case {
    const char* name;
    const char* reader;
    std::optional<std::string> pin;
    Status result;
    bool verifies;
  };
  const Case cases[] = {
      {"ordinary, PIN missing", kPlain, std::nullopt, status::kNoPin, false},
      {"ordinary, PIN empty: no VERIFY", kPlain, std::string(), 0, false},
      {"ordinary, PIN too short", kPlain, std::string("12345"), status::kPinLengthBeforeWrite, false},
      {"ordinary, PIN not hex", kPlain, std::string("12345:"), status::kPinNotHex, false},
      {"PIN pad 1 whatever the PIN", kPad1, std::string("x"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScene();
    Connect(c.reader);
    CardHolds(Records());
    WriteAnswers("0031234567891234");
    EXPECT_STATUS(Login(c.reader, c.pin), c.result);
    bool verified = false;
    bool wrote = false;
    for (const std::string& cmd : Commands()) {
      verified = verified || cmd.rfind("0020", 0) == 0;
      wrote = wrote || cmd.rfind("00E2", 0) == 0;
    }
    EXPECT_EQ(verified, c.verifies);
    EXPECT_EQ(wrote, c.result == 0);
    ResetModule();
  }
}

TEST_F(LoginFake, RefusalsBeforeAnyCardCommand) {
  struct Case {
    const char* name;
    Bytes acquirer;
    std::string reader;
    Status result;
  };
  const Case cases[] = {
      {"acquirer data of 7 bytes", Bytes(7, 'a'), kPlain, status::kSessionCrypt},
      {"acquirer data over 256 characters", Bytes(130, 'a'), kPlain, status::kBadLength},
      {"reader name over 127 characters", kAcquirer, std::string(128, 'R'), status::kBadLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScene();
    Connect(kPlain);
    EXPECT_STATUS(Login(c.reader.c_str(), std::string("123456"), c.acquirer), c.result);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(snum.empty());
    ResetModule();
  }
  EXPECT_STATUS(txn::LoginAuthen(0, std::nullopt, bank.digest, "00", out, kPlain, "", ""), status::kArgumentMissing);
  EXPECT_STATUS(txn::LoginAuthen(0, bank.wrapped, bank.digest, "0:", out, kPlain, "", ""), status::kBadHex);
}

// A reader without a name has no class: the login stops before the PIN and
// the write, whatever the PIN.
TEST_F(LoginFake, AnUnnamedReaderIsUnclassifiedAndNothingIsWritten) {
  Connect(kPlain);
  CardHolds(Records());
  WriteAnswers("0031234567891234");
  EXPECT_STATUS(Login("", std::string("123456")), status::kReaderUnclassified);
  for (const std::string& cmd : Commands()) {
    EXPECT_NE(cmd.substr(0, 4), "0020") << "no VERIFY";
    EXPECT_NE(cmd.substr(0, 4), "00E2") << "no write";
  }
  EXPECT_TRUE(snum.empty() && tac.empty() && enc.empty() && sha.empty());
}

TEST_F(LoginFake, WithoutTheApplicationTheFieldsStayEmptyAndTheAccountIsZeroBytes) {
  Connect(kPlain);
  Reply({0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01, 0x00}, {0x6A, 0x82});
  WriteAnswers("");
  EXPECT_STATUS(Login(kPlain, std::string()), 0);
  EXPECT_TRUE(issuer.empty() && remark.empty() && account.empty());
  EXPECT_EQ(snum, "87654321");
}

TEST_F(LoginFake, RecordByRecordWhenTheBulkReadFails) {
  Connect(kPlain);
  Reply({0x00, 0xB2, 0x01, 0x05, 0x00, 0x00, 0x00}, {0x67, 0x00});
  Bytes r1 = {0x01, 0x08, 'B', 'A', 'N', 'K', 0, 0, 0, 0, 0x90, 0x00};
  Reply({0x00, 0xB2, 0x01, 0x04, 0x0A}, r1);
  Bytes r2(32, 0xAB);
  r2.insert(r2.end(), {0x90, 0x00});
  Reply({0x00, 0xB2, 0x02, 0x04, 0x20}, r2);
  Bytes r3 = {0x03, 0x10};
  for (char ch : std::string("1234567890123456")) r3.push_back(static_cast<std::uint8_t>(ch));
  r3.insert(r3.end(), {0x90, 0x00});
  Reply({0x00, 0xB2, 0x03, 0x04, 0x12}, r3);
  WriteAnswers("1234567890123456");
  EXPECT_STATUS(Login(kPlain, std::string()), 0);
  EXPECT_EQ(issuer, "BANK");
  EXPECT_EQ(remark, txn_test::ToHex(Bytes(30, 0xAB)));
  EXPECT_EQ(account, "1234567890123456");
}

}  // namespace

namespace {

// The PC/SC failures the sweeps inject: the service lost the reader; the
// card was removed (which sets the recovery steps going).
constexpr long kSweepFailures[] = {static_cast<long>(static_cast<std::int32_t>(0x80100013u)),
                                   static_cast<long>(static_cast<std::int32_t>(0x80100069u))};

// Each PC/SC call of a login (after the page's connection) fails in turn.
TEST_F(LoginFake, SweepEveryPcscCallOfALoginFailingInTurn) {
  const auto scene = [&] {
    FreshScene();
    for (std::string* s : {&enc, &sha, &snum, &tac, &issuer, &remark, &account}) s->clear();
    Connect(kPlain);
    CardHolds(Records());
    WriteAnswers("0031234567891234");
  };
  scene();
  const unsigned before = fakepcsc_log_size();
  ASSERT_STATUS(Login(kPlain, std::string("123456")), 0);
  const unsigned calls = fakepcsc_log_size();
  ResetModule();
  int runs = 0;
  for (unsigned k = before + 1; k <= calls; ++k) {
    for (long failure : kSweepFailures) {
      SCOPED_TRACE("call " + std::to_string(k) + " answers " + std::to_string(failure));
      scene();
      fakepcsc_fail_call(k, failure);
      const Status st = Login(kPlain, std::string("123456"));
      EXPECT_EQ(st == 0, !tac.empty());
      EXPECT_EQ(st == 0, !enc.empty() && !sha.empty());
      if (st != 0) EXPECT_TRUE(enc.empty() && sha.empty());
      ++runs;
      ResetModule();
    }
  }
  RecordProperty("runs", runs);
  std::printf("login sweep: %d runs\n", runs);
}

}  // namespace
