// The fixture of the end-to-end tests on the real PC/SC stack: the bank-side
// tool making the session key and encrypting records and acquirer data,
// the script methods dispatched as the page calls them, and the headless
// dialog whose polls go through pcscd.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "tests/txn/bank_tool.h"
#include "platform/headless.h"
#include "ui/headless/dialog.h"
#include "script/methods.h"
#include "script/origin.h"
#include "tests/realstack/fixture.h"
#include "tests/status/status_matchers.h"
#include "tests/vcard/tac.h"

namespace txn_test {

using script::Arg;
using script::PageAdmission;
using script::Result;

constexpr std::int32_t kPageRefused = 0x1601;

inline std::string Hex(const vcard::Bytes& b) { return vcard::ToHex(b); }
inline std::string Hex(const std::string& s) { return vcard::ToHex(vcard::Bytes(s.begin(), s.end())); }
inline vcard::Bytes Ascii(const std::string& s) { return vcard::Bytes(s.begin(), s.end()); }

constexpr char kAccount[] = "0098765432109876";
constexpr char kAmount[] = "00000000012345";

// A transfer of 123.45 to kAccount.
inline std::string TransferRecord() {
  std::string r = std::string("2561") + kAmount;
  r += std::string(48 - r.size(), '0');
  r += kAccount;
  return r;
}

inline std::string Content(const std::string& amount) {
  // "轉帳金額" in code page 950 as the amount's label.
  return std::string(
             "<Title>Transfer</Title><Confirm>OK</Confirm><Cancel>Cancel</Cancel><Content>Check</Content>"
             "<Remind>-</Remind><Tag1>To</Tag1><Tag2>") +
         kAccount + "</Tag2><Tag3>\xC2\xE0\xB1\x62\xAA\xF7\xC3\x42</Tag3><Tag4>" + amount + "</Tag4>";
}

class TxnOnRealStack : public realstack::RealStackTest {
 protected:
  void SetUp() override {
    RealStackTest::SetUp();
    if (HasFatalFailure()) return;
    plat::headless::Reset();
    SetDeadline(std::chrono::seconds(90));
    auto key = Bank("wrap-key --deployment " + Quoted(LUMO_TEST_DEPLOYMENT_FILE));
    sessionKey = key["session-key"];
    wrapped = key["wrapped-key"];
    digest = key["digest"];
    ASSERT_EQ(sessionKey.size(), 32u);
  }
  void TearDown() override {
    Call("DisconnectCard", {Arg::String(Stack().Slot(0, 0).Reader())});
    RealStackTest::TearDown();
  }

  std::string Encrypt(const std::string& plainHex) {
    return Bank("encrypt --session-key " + sessionKey + " --data " + plainHex)[""];
  }
  std::string Decrypt(const std::string& hex) {
    return Bank("decrypt --session-key " + sessionKey + " --data " + hex)[""];
  }

  Result Call(const std::string& method, std::vector<Arg> args = {}, PageAdmission page = PageAdmission::Admitted) {
    Result r;
    const auto id = script::FindMethod(method);
    EXPECT_TRUE(id.has_value()) << method;
    if (id) script::Dispatch(*id, page, reg, args, r);
    return r;
  }

  std::int32_t Transfer(const std::string& content, PageAdmission page = PageAdmission::Admitted) {
    const std::string enc = Encrypt(Hex(TransferRecord()));
    encrypted = enc;
    pageContent = content;
    return Call("WriteRecordWithSNUMTACProcEx3",
                {Arg::String(T1().Reader()), Arg::String(""), Arg::Int(static_cast<std::int32_t>(encrypted.size())),
                 Arg::String(encrypted), Arg::String("123456"), Arg::String(pageContent), Arg::String(wrapped),
                 Arg::String(digest)},
                page)
        .intValue;
  }

  // The customer pulls the card out, puts it back, and confirms once the
  // confirm button is enabled (or cancels instead).
  void Customer(bool confirms) {
    ui::headless::Get().beforeTick = [this, confirms](std::uint64_t t) {
      auto& d = ui::headless::Get();
      if (t == 600) ASSERT_TRUE(T1().PullOut());
      if (t == 1400) ASSERT_TRUE(T1().PutBack());
      const auto it = d.enabled.find(ui::dlg::kConfirm);
      const bool enabled = it != d.enabled.end() && it->second;
      if (!confirms && t == 2000) ui::headless::ClickButton(ui::dlg::kCancel);
      if (confirms && t > 1400 && enabled) ui::headless::ClickButton(ui::dlg::kConfirm);
    };
  }

  // LoginAuthen on the card in the slot's reader, connected first as the
  // page does: SNUM, the TAC against the card's own MAC, the acquirer data
  // encrypted and hashed with it.
  void CheckLogin(realstack::VirtualSlot& slot, const std::string& pin, const std::string& account) {
    const std::string acquirer = Hex(std::string("ACQ00042-rest"));
    slot.Card().ClearLog();
    ASSERT_EQ(Call("ConnectCard", {Arg::String(slot.Reader())}).intValue, 0);
    const std::string encAcq = Encrypt(acquirer);
    EXPECT_EQ(Call("LoginAuthen", {Arg::String(slot.Reader()), Arg::String(""), Arg::String(pin), Arg::String(wrapped),
                                   Arg::String(digest), Arg::String(encAcq)})
                  .intValue,
              0)
        << slot.Card().LogText();
    const auto writes = slot.Card().State().writes;
    ASSERT_FALSE(writes.empty());
    const vcard::Bytes& record = writes.back().record;
    ASSERT_EQ(record.size(), 28u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 12), "2500ACQ00042");
    EXPECT_EQ(Call("GetTransactionAccount").Text(), account);
    EXPECT_EQ(Call("GetRespSNUM").Text(), std::string(writes.back().snum.begin(), writes.back().snum.end()));
    const std::string tac(Call("GetRespTAC").Text());
    const std::string enc(Call("GetEncryptAcqData").Text());
    const std::string sha(Call("GetSha1AcqData").Text());
    ASSERT_EQ(tac.size(), 32u);
    ASSERT_EQ(enc.size(), 48u);
    ASSERT_EQ(sha.size(), 40u);
    const vcard::Bytes cardTac =
        vcard::ComputeTac(slot.Card().State().profile.cardKey, writes.back().snum, 0x10, 0x80, record);
    EXPECT_EQ(Decrypt(tac), Hex(cardTac));
    const std::string tacAndAcquirer = Hex(cardTac) + acquirer.substr(0, 16);
    EXPECT_EQ(Decrypt(enc), tacAndAcquirer);
    vcard::Bytes ta(16);
    for (std::size_t i = 0; i < 16; ++i)
      ta[i] = static_cast<std::uint8_t>(std::stoi(tacAndAcquirer.substr(2 * i, 2), nullptr, 16));
    std::uint8_t d[crypto::kSha1DigestBytes];
    crypto::Sha1Digest(16, ta.data(), d);
    EXPECT_EQ(sha, Hex(vcard::Bytes(d, d + sizeof d)));
    // A new connection resets the session: the acquirer fields read empty.
    ASSERT_EQ(Call("ConnectCard", {Arg::String(slot.Reader())}).intValue, 0);
    EXPECT_EQ(Call("GetEncryptAcqData").Text(), "");
    Call("DisconnectCard", {Arg::String(slot.Reader())});
  }

  std::string sessionKey, wrapped, digest, encrypted, pageContent;
  script::Registers reg;
};

}  // namespace txn_test
