// Login and transaction authorisation against the scripted PC/SC library:
// the sequences of card commands, the refusals before the card write, the
// dialog's answer, and the disconnection on every path.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pcsc/registry.h"
#include "platform/headless.h"
#include "script/methods.h"
#include "ui/headless/dialog.h"
#include "tests/card/sealed_list.h"
#include "tests/pcsc/fake_scene.h"
#include "tests/status/status_matchers.h"
#include "tests/support/edge_texts.h"
#include "tests/support/method_call.h"
#include "tests/txn/bank.h"
#include "txn/authorise.h"
#include "txn/login.h"
#include "ui/try_firm.h"

namespace {

using status::Status;
using test_support::Padded;
using test_support::Times;
using txn_test::Bytes;

constexpr char kPlain[] = "Plain Reader 01";
constexpr char kPad3[] = "Todos eCode Connectable 0";
constexpr char kPad1[] = "ACS APG8201 Z";
const std::vector<unsigned char> kAtr = {0x3B, 0x02, 0x14, 0x50};

const Bytes kSnum = {'1', '2', '3', '4', '5', '6', '7', '8'};
const Bytes kTac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

std::string Account(std::size_t at);

// A record of the given code and length: the amount 123.45 at bytes 4 to 17,
// and the accounts of its code (the account at byte k reads Account(k)).
Bytes Record(const std::string& code, std::size_t length) {
  std::string r(length, '0');
  r.replace(0, code.size(), code);
  if (length >= 18) r.replace(4, 14, "00000000012345");
  std::vector<std::size_t> accounts = {48};
  if (code == "252") accounts = {48, 64};
  if (code == "253") accounts = {53};
  if (code == "254") accounts = {78};
  for (std::size_t at : accounts) {
    if (at + 16 <= length) r.replace(at, 16, Account(at));
  }
  return Bytes(r.begin(), r.end());
}

std::string Account(std::size_t at) { return "00312345678912" + std::to_string(at); }

std::string Content(const std::string& tag2, const std::string& tag4, const std::string& tag6 = "") {
  return "<Title>T</Title><Confirm>OK</Confirm><Cancel>NO</Cancel><Content>H</Content><Remind>R</Remind>"
         "<Tag1>From</Tag1><Tag2>" +
         tag2 + "</Tag2><Tag3>To</Tag3><Tag4>" + tag4 + "</Tag4><Tag5>Sum</Tag5><Tag6>" + tag6 + "</Tag6>";
}

// The card's answer to the write: one byte, SNUM, two bytes, TAC.
Bytes Answer() {
  Bytes a;
  // Room for the whole answer first: GCC 12 at -O2 misreads growing a
  // one-byte vector by insert as a copy past its end (-Warray-bounds).
  a.reserve(1 + kSnum.size() + 2 + kTac.size());
  a.push_back(0x01);
  a.insert(a.end(), kSnum.begin(), kSnum.end());
  a.insert(a.end(), {0x00, 0x00});
  a.insert(a.end(), kTac.begin(), kTac.end());
  return a;
}

std::vector<unsigned char> WithSw(Bytes data, unsigned sw) {
  data.push_back(static_cast<std::uint8_t>(sw >> 8));
  data.push_back(static_cast<std::uint8_t>(sw));
  return data;
}

// The write command on T=1: 00 E2 10 80 Lc data Le=00.
std::vector<unsigned char> WriteCommand(const Bytes& data) {
  std::vector<unsigned char> c = {0x00, 0xE2, 0x10, 0x80, static_cast<unsigned char>(data.size())};
  c.insert(c.end(), data.begin(), data.end());
  c.push_back(0x00);
  return c;
}

class TxnFake : public pcsc_test::FakeScene {
 protected:
  void FreshScene() override {
    FakeScene::FreshScene();
    for (const char* r : {kPlain, kPad3, kPad1}) {
      Reader(r);
      Card(r, kAtr, 2);
    }
    Reply({}, {0x90, 0x00});  // every command nothing else answers
  }

  void CardAnswers(const Bytes& record, std::vector<unsigned> sws, const Bytes& answer = Answer()) {
    for (unsigned sw : sws) Reply(WriteCommand(record), WithSw(sw == 0x9000 ? answer : Bytes{}, sw));
  }

  // The customer pulls the card out, puts it back and answers the dialog.
  void Customer(bool confirms) {
    ui::headless::Get().beforeTick = [confirms](std::uint64_t t) {
      if (t == 200) fakepcsc_remove_card(kPlain);
      if (t == 600) fakepcsc_insert_card(kPlain, kAtr.data(), static_cast<unsigned>(kAtr.size()), 2);
      if (t == 1000) ui::headless::ClickButton(confirms ? ui::dlg::kConfirm : ui::dlg::kCancel);
    };
  }

  Status Authorise(const Bytes& record, std::optional<std::string> pin, const std::string& content,
                   const char* reader = kPlain) {
    const std::string enc = bank.Encrypt(record);
    const std::optional<std::string_view> pinArg = pin ? std::optional<std::string_view>(*pin) : std::nullopt;
    return txn::WriteRecordWithSnumTacProcEx3(reader, "", 0, static_cast<std::int32_t>(enc.size()), enc, pinArg,
                                              content, bank.wrapped, bank.digest, lastError, readerError, snum, tac);
  }

  // A library call of the trace that answered 0 (not a code that begins
  // with 0, as 0x80100009 does).
  static bool Succeeded(const std::string& call) {
    const std::size_t at = call.find(") = ");
    if (at == std::string::npos) return false;
    const std::string result = call.substr(at + 4, call.find(' ', at + 4) - (at + 4));
    return result == "0";
  }

  // The card commands sent, by name.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const std::string& t : Trace()) {
      if (t.rfind("SCardTransmit(", 0) != 0 || !Succeeded(t)) continue;
      const std::size_t a = t.find(", ", t.find(", ") + 2) + 2;
      const std::string hex = t.substr(a, t.find(',', a) - a);
      if (hex.rfind("00A40400", 0) == 0)
        out.push_back("SELECT AID");
      else if (hex.rfind("00A40200", 0) == 0)
        out.push_back("SELECT EF");
      else if (hex.rfind("0020001008", 0) == 0)
        out.push_back("VERIFY " + hex.substr(10));
      else if (hex.rfind("00E21080", 0) == 0)
        out.push_back("WRITE");
      else if (hex.rfind("00B2", 0) == 0)
        out.push_back("READ " + hex.substr(4, 4));
      else
        out.push_back(hex);
    }
    return out;
  }

  // No handle left open in the module, and the library saw the last one go.
  void ExpectDisconnected() const {
    for (const auto& s : pcsc::g_pcsc.readerSlots) EXPECT_EQ(s.card, 0u);
    EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);
    int connects = 0;
    int disconnects = 0;
    bool released = false;
    for (const std::string& t : Trace()) {
      if (t.rfind("SCardConnect(", 0) == 0 && Succeeded(t)) ++connects;
      if (t.rfind("SCardDisconnect(", 0) == 0) ++disconnects;
      if (t.rfind("SCardReleaseContext(", 0) == 0) released = true;
    }
    EXPECT_TRUE(connects == 0 || disconnects >= 1 || released);
  }

  txn_test::Bank bank;
  std::int32_t lastError = 0;
  std::int32_t readerError = 0;
  std::string snum;
  std::string tac;
};

const std::string kPinDigits = "123456";
const std::string kPinBlock = "123456FFFFFFFFFF";
const std::string kNoPinBlock = "FFFFFFFFFFFFFFFF";

TEST_F(TxnFake, OrdinaryReaderVerifiesAfterEveryFailedWriteAndWritesAtMostThreeTimes) {
  const Bytes record = Record("2565", 40);  // no checks, no dialog
  CardAnswers(record, {0x6982});
  EXPECT_STATUS(Authorise(record, kPinDigits, ""), 0x6982);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"SELECT AID", "VERIFY " + kPinBlock, "WRITE", "VERIFY " + kPinBlock,
                                                  "WRITE", "VERIFY " + kPinBlock, "WRITE", "VERIFY " + kPinBlock}));
  EXPECT_STATUS(lastError, 0x6982);
  EXPECT_EQ(readerError, 0);
  EXPECT_TRUE(snum.empty());
  EXPECT_TRUE(tac.empty());
  ExpectDisconnected();
}

TEST_F(TxnFake, RetryRuleByReaderClassAndStatus) {
  struct Case {
    const char* name;
    const char* reader;
    std::optional<std::string> pin;
    std::vector<unsigned> writes;
    Status result;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"PIN pad 3 answered 6610 without PIN",
       kPad3,
       std::nullopt,
       {0x6610, 0x9000},
       0,
       {"SELECT AID", "WRITE", "VERIFY " + kNoPinBlock, "WRITE", "SELECT AID"}},
      {"PIN pad 3 answered 6610 with a PIN",
       kPad3,
       kPinDigits,
       {0x6610, 0x9000},
       0,
       {"SELECT AID", "WRITE", "VERIFY " + kPinBlock, "WRITE", "SELECT AID"}},
      {"PIN pad 3, another word is returned at once", kPad3, std::nullopt, {0x6982}, 0x6982, {"SELECT AID", "WRITE"}},
      {"PIN pad 1 never verifies", kPad1, kPinDigits, {0x6610}, 0x6610, {"SELECT AID", "WRITE"}},
      {"ordinary without PIN verifies with FF after a failure",
       kPlain,
       std::string(),
       {0x6982, 0x9000},
       0,
       {"SELECT AID", "WRITE", "VERIFY " + kNoPinBlock, "WRITE", "SELECT AID"}},
      {"a non-digit PIN stops the retry",
       kPlain,
       std::string("12345A"),
       {0x6982},
       status::kValueOutOfRange,
       {"SELECT AID", "VERIFY 12345AFFFFFFFFFF", "WRITE"}},
      {"a failed VERIFY in the retry is returned",
       kPlain,
       kPinDigits,
       {0x6982},
       0x63C1,
       {"SELECT AID", "VERIFY " + kPinBlock, "WRITE", "VERIFY " + kPinBlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScene();
    snum.clear();
    tac.clear();
    lastError = readerError = 0;
    const Bytes record = Record("2565", 40);
    CardAnswers(record, c.writes);
    if (c.result == 0x63C1) {
      // The first VERIFY passes, the one after the failed write does not.
      const std::vector<unsigned char> verify = {0x00, 0x20, 0x00, 0x10, 0x08, 0x12, 0x34,
                                                 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      Reply(verify, {0x90, 0x00});
      Reply(verify, {0x63, 0xC1});
    }
    EXPECT_STATUS(Authorise(record, c.pin, "", c.reader), c.result);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(!snum.empty(), c.result == 0);
    if (c.result == 0) EXPECT_EQ(bank.Decrypt(tac), kTac);
    ExpectDisconnected();
    ResetModule();
  }
}

// WriteRecordWithSNUMTACProcEx3's texts as the page gives them, at the
// edges of the rules its operation checks them by: the reader name (64
// characters, refused before the connection), the list (its first 1023 are
// classified), the encrypted record (as long as the page's length, at most
// 1024), the PIN (6 to 12, before its digits), the wrapped key (128) and the
// digest (40, before its digits). ASCII and Chinese text (two bytes a
// character), a refused character just past each edge, a text far past it.
TEST_F(TxnFake, MethodTextsAtTheEdgesOfTheirLengthRules) {
  const std::string z = "\xE4\xB8\xAD";
  const std::string nul(1, '\0');
  const std::string mib(1 << 20, '0');
  const Bytes record = Record("2565", 40);  // no checks, no dialog
  const std::string enc = bank.Encrypt(record);
  const std::string listed1023 = card_test::SealedListOfLength("Plain Reader;", txn::kListChars, kPlain);
  ASSERT_EQ(listed1023.size(), txn::kListChars);
  const std::vector<std::string> writes = {"SELECT AID", "VERIFY " + kPinBlock, "WRITE", "SELECT AID"};
  const std::vector<std::string> listedWrites = {"SELECT AID", "WRITE", "SELECT AID"};
  const std::vector<std::string> selects = {"SELECT AID"};
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    std::string name, list;
    std::int32_t n;
    std::string record, pin, wrapped, digest;
    Status result;
    std::int32_t lastError;
    std::vector<std::string> commands;
  };
  const Case base{"", kPlain, "", static_cast<std::int32_t>(enc.size()), enc, kPinDigits, bank.wrapped,
                  bank.digest, 0, 0, writes};
  const auto with = [&](const char* what, auto change, Status result, std::int32_t last,
                        std::vector<std::string> commands) {
    Case c = base;
    c.what = what;
    change(c);
    c.result = result;
    c.lastError = last;
    c.commands = std::move(commands);
    return c;
  };
  std::string name64 = kPlain;
  name64.resize(64, '0');
  const std::vector<Case> cases = {
      with("as it is", [](Case&) {}, 0, 0, writes),
      with("name of 64 characters: no such reader", [&](Case& c) { c.name = name64; }, status::kScardUnknownReader, 0,
           none),
      with("name of 65 characters", [&](Case& c) { c.name = name64 + "0"; }, status::kBadLength, 0, none),
      with("name of 1 MiB", [&](Case& c) { c.name = name64 + mib; }, status::kBadLength, 0, none),
      with("name of 32 Chinese characters: no such reader", [&](Case& c) { c.name = Times(z, 32); },
           status::kScardUnknownReader, 0, none),
      with("name of 33 Chinese characters", [&](Case& c) { c.name = Times(z, 33); }, status::kBadLength, 0, none),
      with("name of 63 characters and a Chinese one", [&](Case& c) { c.name = name64.substr(0, 63) + z; },
           status::kBadLength, 0, none),
      with("name ending at a NUL", [&](Case& c) { c.name = std::string(kPlain) + nul + mib; }, 0, 0, writes),
      with("list of 1023 characters naming the reader", [&](Case& c) { c.list = listed1023, c.pin = "x"; }, 0, 0,
           listedWrites),
      with("list of 1023 characters naming the reader, then 1 MiB",
           [&](Case& c) { c.list = listed1023 + mib, c.pin = "x"; }, 0, 0, listedWrites),
      with("list of 1023 characters naming the reader, then a Chinese character",
           [&](Case& c) { c.list = listed1023 + z, c.pin = "x"; }, 0, 0, listedWrites),
      with("list naming the reader only after 1023 characters",
           [&](Case& c) { c.list = std::string(1023, '0') + card_test::SealReaderList("Plain Reader;"), c.pin = "x"; },
           status::kPinLengthBeforeWrite, 0, selects),
      // (the longer ciphertext's last block is no longer the record's padding)
      with("record of 1024 characters", [&](Case& c) { c.n = 1024, c.record = Padded(enc, 1024); },
           status::kSessionCrypt, status::kSessionCrypt, none),
      with("record of 512 Chinese characters", [&](Case& c) { c.n = 1024, c.record = Times(z, 512); },
           status::kBadHex, status::kBadHex, none),
      with("record of 513 Chinese characters", [&](Case& c) { c.n = 1024, c.record = Times(z, 513); },
           status::kValueOutOfRange, status::kValueOutOfRange, none),
      with("record of 1022 characters and a Chinese one", [&](Case& c) { c.n = 1024, c.record = Padded(enc, 1022) + z; },
           status::kBadHex, status::kBadHex, none),
      with("record of 1023 characters and a Chinese one", [&](Case& c) { c.n = 1024, c.record = Padded(enc, 1023) + z; },
           status::kValueOutOfRange, status::kValueOutOfRange, none),
      with("record of 1024 characters and a G", [&](Case& c) { c.n = 1024, c.record = Padded(enc, 1024) + "G"; },
           status::kValueOutOfRange, status::kValueOutOfRange, none),
      with("record of 1 MiB", [&](Case& c) { c.n = 1024, c.record = enc + mib; }, status::kValueOutOfRange,
           status::kValueOutOfRange, none),
      with("record ending at a NUL", [&](Case& c) { c.record = enc + nul + mib; }, 0, 0, writes),
      with("PIN of 12 digits", [&](Case& c) { c.pin = "123456789012"; }, 0, 0,
           {"SELECT AID", "VERIFY 123456789012FFFF", "WRITE", "SELECT AID"}),
      with("PIN of 13 digits", [&](Case& c) { c.pin = "1234567890123"; }, status::kPinLengthBeforeWrite, 0, selects),
      with("PIN of 12 digits and a colon", [&](Case& c) { c.pin = "123456789012:"; }, status::kPinLengthBeforeWrite, 0,
           selects),
      with("PIN of 1 MiB", [&](Case& c) { c.pin = "123456789012" + mib; }, status::kPinLengthBeforeWrite, 0, selects),
      with("PIN of 6 Chinese characters", [&](Case& c) { c.pin = Times(z, 6); }, status::kPinNotHex, 0, selects),
      with("PIN of 7 Chinese characters", [&](Case& c) { c.pin = Times(z, 7); }, status::kPinLengthBeforeWrite, 0,
           selects),
      with("PIN of 11 digits and a Chinese character", [&](Case& c) { c.pin = "12345678901" + z; },
           status::kPinLengthBeforeWrite, 0, selects),
      with("PIN of 10 digits and a Chinese character", [&](Case& c) { c.pin = "1234567890" + z; },
           status::kPinNotHex, 0, selects),
      with("wrapped key of 128 characters", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 128); },
           status::kSessionKeyUnwrap, status::kSessionKeyUnwrap, none),
      with("wrapped key of 129 characters", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 129); },
           status::kBadLength, status::kBadLength, none),
      with("wrapped key of 128 characters and a colon", [&](Case& c) { c.wrapped = Padded(bank.wrapped, 128) + ":"; },
           status::kBadLength, status::kBadLength, none),
      with("wrapped key of 1 MiB", [&](Case& c) { c.wrapped = bank.wrapped + mib; }, status::kBadLength,
           status::kBadLength, none),
      with("wrapped key of 65 Chinese characters", [&](Case& c) { c.wrapped = Times(z, 65); }, status::kBadLength,
           status::kBadLength, none),
      with("wrapped key of 127 characters and a Chinese one",
           [&](Case& c) { c.wrapped = Padded(bank.wrapped, 127) + z; }, status::kBadLength, status::kBadLength, none),
      with("digest of 41 characters", [&](Case& c) { c.digest = bank.digest + "0"; }, status::kBadLength,
           status::kBadLength, none),
      with("digest and a G", [&](Case& c) { c.digest = bank.digest + "G"; }, status::kBadLength, status::kBadLength,
           none),
      with("digest of 1 MiB", [&](Case& c) { c.digest = bank.digest + mib; }, status::kBadLength,
           status::kBadLength, none),
      with("digest of 20 Chinese characters", [&](Case& c) { c.digest = Times(z, 20); }, status::kDigestMismatch,
           status::kDigestMismatch, none),
      with("digest of 21 Chinese characters", [&](Case& c) { c.digest = Times(z, 21); }, status::kBadLength,
           status::kBadLength, none),
      with("digest of 39 characters and a Chinese one", [&](Case& c) { c.digest = bank.digest.substr(0, 39) + z; },
           status::kBadLength, status::kBadLength, none),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshScene();
    CardAnswers(record, {0x9000});
    script::Registers reg;
    reg.m_lastError = 5;
    using script::Arg;
    const script::Result r = test_support::CallMethod(
        reg, "WriteRecordWithSNUMTACProcEx3",
        {Arg::String(c.name), Arg::String(c.list), Arg::Int(c.n), Arg::String(c.record), Arg::String(c.pin),
         Arg::String(""), Arg::String(c.wrapped), Arg::String(c.digest)});
    test_support::ExpectInt(r, c.result);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(reg.m_lastError, c.lastError);
    EXPECT_EQ(reg.m_respSNUM, c.result == 0 ? "12345678" : "");
    if (c.result == 0) EXPECT_EQ(bank.Decrypt(reg.m_respTAC), kTac);
    ExpectDisconnected();
    ResetModule();
  }
}

TEST_F(TxnFake, RefusalsBeforeTheCardWrite) {
  struct Case {
    const char* name;
    Bytes record;
    std::optional<std::string> pin;
    std::string content;
    Status result;
    bool connects;
  };
  const Case cases[] = {
      {"252 one byte short", Record("252", 79), kPinDigits, Content(Account(64), Account(48), "00000000012345"),
       status::kValueOutOfRange, true},
      {"251 without <Tag2>", Record("251", 64), std::nullopt, "<Tag4>00000000012345</Tag4>", status::kAccountMismatch,
       true},
      {"251 with another amount", Record("251", 64), std::nullopt, Content(Account(48), "00000000012346"),
       status::kAmountMismatch, true},
      {"PIN of five characters", Record("2561", 64), std::string("12345"), Content(Account(48), "00000000012345"),
       status::kPinLengthBeforeWrite, true},
      {"PIN not hex", Record("2561", 64), std::string("12345:"), Content(Account(48), "00000000012345"),
       status::kPinNotHex, true},
      {"a record of 256 bytes", Record("2565", 256), std::nullopt, "", status::kValueOutOfRange, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScene();
    lastError = 0;
    EXPECT_STATUS(Authorise(c.record, c.pin, c.content), c.result);
    for (const std::string& cmd : Commands()) EXPECT_NE(cmd, "WRITE");
    EXPECT_EQ(fakepcsc_log_size() > 0, c.connects);
    EXPECT_TRUE(snum.empty());
    EXPECT_TRUE(tac.empty());
    ExpectDisconnected();
    ResetModule();
  }
}

TEST_F(TxnFake, SessionKeyFailuresTouchNoCard) {
  const Bytes record = Record("2565", 40);
  const std::string enc = bank.Encrypt(record);
  std::string digest = bank.digest;
  digest[0] = digest[0] == 'A' ? 'B' : 'A';
  EXPECT_STATUS(txn::WriteRecordWithSnumTacProcEx3(kPlain, "", 0, static_cast<std::int32_t>(enc.size()), enc, "", "",
                                               bank.wrapped, digest, lastError, readerError, snum, tac),
            status::kDigestMismatch);
  EXPECT_STATUS(lastError, status::kDigestMismatch);
  EXPECT_STATUS(txn::WriteRecordWithSnumTacProcEx3(kPlain, "", 0, static_cast<std::int32_t>(enc.size()) - 2, enc, "", "",
                                               bank.wrapped, bank.digest, lastError, readerError, snum, tac),
            status::kValueOutOfRange);
  EXPECT_EQ(fakepcsc_log_size(), 0u);
}

TEST_F(TxnFake, TheDialogDecidesWhetherSnumAndTacAreDelivered) {
  struct Case {
    const char* name;
    bool createFails;
    bool confirms;
    Status result;
  };
  const Case cases[] = {
      {"confirmed", false, true, 0},
      {"cancelled", false, false, status::kNotConfirmed},
      {"no dialog can be shown", true, true, status::kNotConfirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScene();
    snum.clear();
    tac.clear();
    const Bytes record = Record("2563", 64);
    CardAnswers(record, {0x9000});
    Customer(c.confirms);
    ui::headless::Get().createFails = c.createFails;
    EXPECT_STATUS(Authorise(record, kPinDigits, Content(Account(48), "00000000012345")), c.result);
    EXPECT_EQ(ui::headless::Get().runs, 1);
    if (c.result == 0) {
      EXPECT_EQ(snum, "12345678");
      EXPECT_EQ(bank.Decrypt(tac), kTac);
      EXPECT_EQ(Commands().back(), "SELECT AID");  // after the dialog, on the card put back
    } else {
      EXPECT_TRUE(snum.empty());
      EXPECT_TRUE(tac.empty());
      // The refusal resets the card.
      bool reset = false;
      for (const std::string& t : Trace()) {
        reset = reset || (t.rfind("SCardDisconnect(", 0) == 0 && t.find("disp=1") != std::string::npos);
      }
      EXPECT_TRUE(reset);
    }
    ExpectDisconnected();
    ResetModule();
  }
}

// pcsc-lite notices a card put back up to one polling period late, and the
// dialog's polls can fall in that gap. The card must not count as back, nor
// be taken through the old handle, before the service holds it: once the
// service powers it up afresh, a protocol negotiated earlier is gone and the
// selection after the confirmation would be refused.
TEST_F(TxnFake, ACardBackBeforeTheServiceNoticedItTakesTheConfirmation) {
  const Bytes record = Record("2563", 64);
  CardAnswers(record, {0x9000});
  bool enabledUnnoticed = false;
  ui::headless::Get().beforeTick = [&](std::uint64_t t) {
    const auto& d = ui::headless::Get();
    if (t == 200) fakepcsc_remove_card(kPlain);
    if (t == 600) fakepcsc_put_back_unnoticed(kPlain, kAtr.data(), static_cast<unsigned>(kAtr.size()), 2);
    if (t > 600 && t <= 1000) enabledUnnoticed = enabledUnnoticed || d.enabled.at(ui::dlg::kConfirm);
    if (t == 1000) fakepcsc_notice_card(kPlain);
    if (t >= 1000) ui::headless::ClickButton(ui::dlg::kConfirm);  // refused while disabled
  };
  EXPECT_STATUS(Authorise(record, kPinDigits, Content(Account(48), "00000000012345")), 0);
  EXPECT_EQ(ui::headless::Get().result, ui::kIdOk);
  EXPECT_FALSE(enabledUnnoticed);
  EXPECT_EQ(snum, "12345678");
  EXPECT_EQ(bank.Decrypt(tac), kTac);
  EXPECT_EQ(Commands().back(), "SELECT AID");
  ExpectDisconnected();
}

TEST_F(TxnFake, AWriteAnswerWithoutSnumAndTacIsRefusedWithoutTheDialog) {
  for (const Bytes& answer : {Bytes{}, Bytes(18, 0x11)}) {
    SCOPED_TRACE(answer.size());
    FreshScene();
    const Bytes record = Record("2563", 64);
    CardAnswers(record, {0x9000}, answer);
    Customer(true);
    EXPECT_STATUS(Authorise(record, kPinDigits, Content(Account(48), "00000000012345")), status::kFailed);
    EXPECT_EQ(ui::headless::Get().runs, 0);
    EXPECT_TRUE(snum.empty());
    EXPECT_TRUE(tac.empty());
    ExpectDisconnected();
    ResetModule();
  }
}

TEST(CheckRecord, ByTransactionCode) {
  struct Case {
    const char* name;
    Bytes record;
    std::string content;
    Status result;
    bool dialog;
  };
  const std::string amount = "00000000012345";
  const Case cases[] = {
      {"252", Record("252", 80), Content(Account(64), Account(48), amount), 0, true},
      {"252 too short", Record("252", 79), Content(Account(64), Account(48), amount), status::kValueOutOfRange, false},
      {"252 second account", Record("252", 80), Content(Account(64), Account(53), amount), status::kAccountMismatch,
       false},
      {"252 amount in <Tag6>", Record("252", 80), Content(Account(64), Account(48), "00000000012340"),
       status::kAmountMismatch, false},
      {"253", Record("253", 85), Content(Account(53), amount), 0, true},
      {"253 long", Record("253", 86), Content(Account(53), amount), status::kValueOutOfRange, false},
      {"254", Record("254", 94), Content(Account(78), amount), 0, true},
      {"2564", Record("2564", 64), Content(Account(48), amount), 0, true},
      {"2563 account differs only in case", Record("2563abcdef", 64), "", 0, true},
      {"2566 any length, no checks", Record("2566", 20), "", 0, true},
      {"251", Record("251", 64), Content(Account(48), amount), 0, true},
      {"258 no checks", Record("258", 10), "", 0, true},
      {"mv20 lower case, any length", Record("mv20", 70), Content(Account(48), amount), 0, true},
      {"FX01 amount in <Tag2>", Record("FX01", 30), Content(amount, ""), 0, true},
      {"FX01 other amount", Record("FX01", 30), Content("00000000012344", ""), status::kAmountMismatch, false},
      {"2565 not listed", Record("2565", 64), "", 0, false},
      {"value beyond the width is not compared", Record("251", 64), Content(Account(48) + "XYZ", amount + "99"), 0,
       true},
      {"a shorter value differs", Record("251", 64), Content(Account(48).substr(0, 15), amount),
       status::kAccountMismatch, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, txn::kRecordBufferBytes> buffer{};
    std::copy(c.record.begin(), c.record.end(), buffer.begin());
    std::string content = c.content;
    if (std::string(c.name).find("only in case") != std::string::npos) {
      // Letters in the account field: the record's upper case against the
      // content's lower case.
      std::string field(reinterpret_cast<const char*>(buffer.data()) + 48, 16);
      for (char& ch : field) ch = static_cast<char>(ch == '0' ? 'A' : ch);
      std::copy(field.begin(), field.end(), buffer.begin() + 48);
      for (char& ch : field) ch = static_cast<char>(ch == 'A' ? 'a' : ch);
      content = Content(field, "00000000012345");
    }
    bool dialog = false;
    EXPECT_STATUS(txn::CheckRecord(buffer.data(), c.record.size(), content.c_str(), dialog), c.result);
    EXPECT_EQ(dialog, c.dialog);
  }
  const std::uint8_t field[16] = {};
  EXPECT_STATUS(txn::CheckTaggedValue(field, nullptr, "<Tag2>", "</Tag2>", 1), status::kArgumentMissing);
  EXPECT_STATUS(txn::CheckTaggedValue(field, "<Tag2></Tag2>", "<Tag2>", nullptr, 1), status::kArgumentMissing);
  EXPECT_STATUS(txn::CheckTaggedValue(field, "<tag2></TAG2>", "<Tag2>", "</Tag2>", 1), 0);  // empty matches empty
}

}  // namespace

namespace {

// The PC/SC failures the sweeps inject: the service lost the reader; the
// card was removed (which sets the recovery steps going).
constexpr long kSweepFailures[] = {static_cast<long>(static_cast<std::int32_t>(0x80100013u)),
                                   static_cast<long>(static_cast<std::int32_t>(0x80100069u))};

// Each PC/SC call of a confirmed transfer fails in turn, by its number.
TEST_F(TxnFake, SweepEveryPcscCallOfATransferFailingInTurn) {
  const Bytes record = Record("2563", 64);
  const std::string content = Content(Account(48), "00000000012345");
  const auto scene = [&] {
    FreshScene();
    snum.clear();
    tac.clear();
    lastError = readerError = 0;
    CardAnswers(record, {0x9000});
    Customer(true);
  };
  scene();
  ASSERT_STATUS(Authorise(record, kPinDigits, content), 0);
  const unsigned calls = fakepcsc_log_size();
  ResetModule();
  ASSERT_GT(calls, 10u);
  int runs = 0;
  for (unsigned k = 1; k <= calls; ++k) {
    for (long failure : kSweepFailures) {
      SCOPED_TRACE("call " + std::to_string(k) + " answers " + std::to_string(failure));
      scene();
      fakepcsc_fail_call(k, failure);
      const Status st = Authorise(record, kPinDigits, content);
      const auto& d = ui::headless::Get();
      EXPECT_FALSE(d.stalled);
      // SNUM only after a confirmation, the TAC only with success.
      if (!snum.empty()) EXPECT_EQ(d.result, ui::kIdOk);
      EXPECT_EQ(st == 0, !tac.empty());
      if (st == 0) EXPECT_FALSE(snum.empty());
      ExpectDisconnected();
      ++runs;
      ResetModule();
    }
  }
  RecordProperty("runs", runs);
  std::printf("transfer sweep: %d runs\n", runs);
}

}  // namespace
