// The fixture of the tests through the built module in the test host on the
// real PC/SC stack: the module loaded headless, one element on the bank's
// page at its admitted address, and the bank-side tool making the session
// key and encrypting what the page sends.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "tests/crypto/admitted_page.h"
#include "tests/host/np_host.h"
#include "tests/realstack/module_fixture.h"
#include "tests/txn/bank_tool.h"
#include "tests/vcard/tac.h"

namespace txn_module_test {

using nphost::JsValue;

constexpr std::int32_t kNotConfirmed = 0x1403;

using txn_test::Bank;
using txn_test::Quoted;

inline std::string Hex(const std::string& s) { return vcard::ToHex(vcard::Bytes(s.begin(), s.end())); }

// A transfer of 123.45 to the account the content shows, and that content.
inline std::string TransferRecord() {
  std::string record = std::string("2561") + "00000000012345";
  return record + std::string(48 - record.size(), '0') + "0098765432109876";
}
inline std::string TransferContent() {
  return "<Title>Transfer</Title><Confirm>OK</Confirm><Cancel>Cancel</Cancel><Content>Check</Content>"
         "<Remind>-</Remind><Tag1>To</Tag1><Tag2>0098765432109876</Tag2><Tag3>Amount</Tag3>"
         "<Tag4>00000000012345</Tag4>";
}

class TxnThroughTheModule : public realstack::ModuleOnStackTest {
 protected:
  void SetUp() override {
    ModuleOnStackTest::SetUp();
    if (HasFatalFailure()) return;
    SetDeadline(std::chrono::seconds(60));
    auto key = Bank("wrap-key --deployment " + Quoted(LUMO_TEST_DEPLOYMENT_FILE));
    m_sessionKey = key["session-key"];
    m_wrapped = key["wrapped-key"];
    m_digest = key["digest"];
    ASSERT_EQ(m_sessionKey.size(), 32u);
  }
  void TearDown() override {
    if (m_object) Call("DisconnectCard", {JsValue::Str(T1().Reader())});
    ModuleOnStackTest::TearDown();
  }
  std::string Encrypt(const std::string& plainHex) {
    return Bank("encrypt --session-key " + m_sessionKey + " --data " + plainHex)[""];
  }
  std::string Decrypt(const std::string& hex) {
    return Bank("decrypt --session-key " + m_sessionKey + " --data " + hex)[""];
  }
  JsValue Transfer(const std::string& reader, const std::string& pin) {
    const std::string encrypted = Encrypt(Hex(TransferRecord()));
    return Call("WriteRecordWithSNUMTACProcEx3",
                {JsValue::Str(reader), JsValue::Str(""), JsValue::Int(static_cast<std::int32_t>(encrypted.size())),
                 JsValue::Str(encrypted), JsValue::Str(pin), JsValue::Str(TransferContent()),
                 JsValue::Str(m_wrapped), JsValue::Str(m_digest)});
  }
  // SNUM and the decrypted TAC as the page reads them, against the card's
  // last write and its own MAC.
  void ExpectSnumAndTacOfTheLastWrite(realstack::VirtualSlot& slot) {
    const auto writes = slot.Card().State().writes;
    ASSERT_FALSE(writes.empty());
    const vcard::E2Write& w = writes.back();
    EXPECT_TRUE(Call("GetRespSNUM").IsString(std::string(w.snum.begin(), w.snum.end())));
    const JsValue tac = Call("GetRespTAC");
    ASSERT_EQ(tac.type, JsValue::Type::String);
    const vcard::Bytes cardTac =
        vcard::ComputeTac(slot.Card().State().profile.cardKey, w.snum, 0x10, 0x80, w.record);
    EXPECT_EQ(Decrypt(tac.s), vcard::ToHex(cardTac));
  }

  std::string m_sessionKey, m_wrapped, m_digest;
};

}  // namespace txn_module_test
