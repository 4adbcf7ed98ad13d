// LoginAuthen against the scripted PC/SC library: the card is connected
// first, as the page does; the login reads the transaction data, verifies
// the PIN where the reader has no keypad, writes the login record and hands
// back SNUM, the TAC and the acquirer data under the session key.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "pcsc/session.h"
#include "script/methods.h"
#include "tests/card/sealed_list.h"
#include "tests/pcsc/fake_scene.h"
#include "tests/status/status_matchers.h"
#include "tests/support/edge_texts.h"
#include "tests/support/method_call.h"
#include "tests/txn/bank.h"
#include "txn/authorise.h"
#include "txn/login.h"

namespace {

using status::Status;
using test_support::Padded;
using test_support::Times;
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

// LoginAuthen's texts as the page gives them, at the edges of the rules
// its operation checks them by: the reader name (127 characters), the list
// (its first 1023 are classified), the PIN (6 to 12, before its digits),
// the wrapped key (128), the digest (40, before its digits) and the
// acquirer data (256, before its digits). ASCII and Chinese text (two
// bytes a character), a refused character just past each edge, a text far
// past it.
TEST_F(LoginFake, MethodTextsAtTheEdgesOfTheirLengthRules) {
  const std::string z = "\xE4\xB8\xAD";
  const std::string nul(1, '\0');
  const std::string mib(1 << 20, '0');
  const std::string acquirer = bank.Encrypt(kAcquirer);
  const std::string listed = card_test::SealReaderList("Plain Reader;");
  const std::string listed1023 = card_test::SealedListOfLength("Plain Reader;", txn::kListChars, kPlain);
  ASSERT_EQ(listed1023.size(), txn::kListChars);
  // The commands of a login, by their first bytes.
  const std::vector<std::string> read = {"00A4040008A00000017295000100", "00A40200021001", "00B20105000000"};
  const auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = read;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<std::string> logs = then({"0020001008123456FFFFFFFFFF", "00E210801C"});
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    std::string name, list, pin, wrapped, digest, acquirer;
    Status result;
    std::vector<std::string> commands;
  };
  const Case base{"", kPlain, "", "123456", bank.wrapped, bank.digest, acquirer, 0, logs};
  const auto with = [&](const char* what, auto change, Status result, std::vector<std::string> commands) {
    Case c = base;
    c.what = what;
    change(c);
    c.result = result;
    c.commands = std::move(commands);
    return c;
  };
  const std::vector<Case> cases = {
      with("as it is", [](Case&) {}, 0, logs),
      with("name of 127 characters", [&](Case& c) { c.name = Padded(kPlain, 127); }, 0, logs),
      with("name of 128 characters", [&](Case& c) { c.name = Padded(kPlain, 128); }, status::kBadLength, none),
      with("name of 1 MiB", [&](Case& c) { c.name = Padded(kPlain, 127) + mib; }, status::kBadLength, none),
      with("name of 63 Chinese characters and a digit", [&](Case& c) { c.name = Times(z, 63) + "0"; }, 0, logs),
      with("name of 64 Chinese characters", [&](Case& c) { c.name = Times(z, 64); }, status::kBadLength, none),
      with("name of 126 characters and a Chinese one", [&](Case& c) { c.name = Padded(kPlain, 126) + z; },
           status::kBadLength, none),
      with("name ending at a NUL after 127", [&](Case& c) { c.name = Padded(kPlain, 127) + nul + mib; }, 0, logs),
      with("list of 1023 characters naming the reader", [&](Case& c) { c.list = listed1023, c.pin = "x"; }, 0,
           then({"00E210801C"})),
      with("list of 1023 characters naming the reader, then 1 MiB",
           [&](Case& c) { c.list = listed1023 + mib, c.pin = "x"; }, 0, then({"00E210801C"})),
      with("list of 1023 characters naming the reader, then a Chinese character",
           [&](Case& c) { c.list = listed1023 + z, c.pin = "x"; }, 0, then({"00E210801C"})),
      with("list of Chinese text", [&](Case& c) { c.list = Times(z, 1 << 18), c.pin = "x"; },
           status::kPinLengthBeforeWrite, read),
      with("list naming the reader only after 1023 characters",
           [&](Case& c) { c.list = std::string(1023, '0') + listed, c.pin = "x"; }, status::kPinLengthBeforeWrite,
           read),
      with("PIN of 12 digits", [&](Case& c) { c.pin = "123456789012"; }, 0,
           then({"0020001008123456789012FFFF", "00E210801C"})),
      with("PIN of 13 digits", [&](Case& c) { c.pin = "1234567890123"; }, status::kPinLengthBeforeWrite, read),
      with("PIN of 12 digits and a colon", [&](Case& c) { c.pin = "123456789012:"; }, status::kPinLengthBeforeWrite,
           read),
      with("PIN of 1 MiB", [&](Case& c) { c.pin = "123456789012" + mib; }, status::kPinLengthBeforeWrite, read),
      with("PIN of 6 Chinese characters", [&](Case& c) { c.pin = Times(z, 6); }, status::kPinNotHex, read),
      with("PIN of 7 Chinese characters", [&](Case& c) { c.pin = Times(z, 7); }, status::kPinLengthBeforeWrite,
           read),
      with("PIN of 11 digits and a Chinese character", [&](Case& c) { c.pin = "12345678901" + z; },
           status::kPinLengthBeforeWrite, read),
      with("PIN of 10 digits and a Chinese character", [&](Case& c) { c.pin = "1234567890" + z; },
           status::kPinNotHex, read),
      // (a longer ciphertext's last block is no longer the key's padding)
      with("wrapped key of 128 characters", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 128); },
           status::kSessionKeyUnwrap, none),
      with("wrapped key of 129 characters", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 129); },
           status::kBadLength, none),
      with("wrapped key of 128 characters and a colon", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 128) + ":"; },
           status::kBadLength, none),
      with("wrapped key of 1 MiB", [&](Case& c) { c.wrapped = bank.wrapped + mib; }, status::kBadLength, none),
      with("wrapped key of 64 Chinese characters", [&](Case& c) { c.wrapped = Times(z, 64); },
           status::kSessionKeyUnwrap, none),
      with("wrapped key of 65 Chinese characters", [&](Case& c) { c.wrapped = Times(z, 65); }, status::kBadLength,
           none),
      with("wrapped key of 127 characters and a Chinese one", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 127) + z; },
           status::kBadLength, none),
      with("wrapped key ending at a NUL", [&](Case& c) { c.wrapped = bank.wrapped + nul + mib; }, 0, logs),
      with("digest of 41 characters", [&](Case& c) { c.digest = bank.digest + "0"; }, status::kBadLength, none),
      with("digest and a G", [&](Case& c) { c.digest = bank.digest + "G"; }, status::kBadLength, none),
      with("digest of 1 MiB", [&](Case& c) { c.digest = bank.digest + mib; }, status::kBadLength, none),
      with("digest of 20 Chinese characters", [&](Case& c) { c.digest = Times(z, 20); }, status::kDigestMismatch,
           none),
      with("digest of 21 Chinese characters", [&](Case& c) { c.digest = Times(z, 21); }, status::kBadLength, none),
      with("digest of 39 characters and a Chinese one", [&](Case& c) { c.digest = bank.digest.substr(0, 39) + z; },
           status::kBadLength, none),
      with("digest ending at a NUL", [&](Case& c) { c.digest = bank.digest + nul + mib; }, 0, logs),
      with("acquirer data of 256 characters", [&](Case& c) { c.acquirer = Padded(acquirer, 256); },
           status::kSessionCrypt, none),
      with("acquirer data of 257 characters", [&](Case& c) { c.acquirer = Padded(acquirer, 257); },
           status::kBadLength, none),
      with("acquirer data of 256 characters and a colon", [&](Case& c) { c.acquirer = Padded(acquirer, 256) + ":"; },
           status::kBadLength, none),
      with("acquirer data of 1 MiB", [&](Case& c) { c.acquirer = acquirer + mib; }, status::kBadLength, none),
      with("acquirer data of 128 Chinese characters", [&](Case& c) { c.acquirer = Times(z, 128); },
           status::kBadHex, none),
      with("acquirer data of 129 Chinese characters", [&](Case& c) { c.acquirer = Times(z, 129); },
           status::kBadLength, none),
      with("acquirer data of 255 characters and a Chinese one", [&](Case& c) { c.acquirer = Padded(acquirer, 255) + z; },
           status::kBadLength, none),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    Connect(kPlain);
    CardHolds(Records());
    WriteAnswers("0031234567891234");
    script::Registers reg;
    using script::Arg;
    const script::Result r =
        test_support::CallMethod(reg, "LoginAuthen",
                                 {Arg::String(c.name), Arg::String(c.list), Arg::String(c.pin), Arg::String(c.wrapped),
                                  Arg::String(c.digest), Arg::String(c.acquirer)});
    test_support::ExpectInt(r, c.result);
    const std::vector<std::string> sent = Commands();
    ASSERT_EQ(sent.size(), c.commands.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].rfind(c.commands[i], 0), 0u) << sent[i];
    EXPECT_EQ(reg.m_respSNUM, c.result == 0 ? "87654321" : "");
    EXPECT_EQ(reg.m_respTAC.size(), c.result == 0 ? 32u : 0u);
    ResetModule();
  }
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
