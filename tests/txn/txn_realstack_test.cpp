// Login and transaction authorisation end to end on the real PC/SC stack,
// the virtual card really pulled out and put back under the dialog.
#include "tests/txn/realstack_txn.h"
#include "ui/try_firm.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

using script::Arg;
using script::PageAdmission;
using txn_test::TxnOnRealStack;
using namespace txn_test;

TEST_F(TxnOnRealStack, TransferConfirmedAfterTheCardWasPulledOutAndPutBack) {
  Customer(true);
  ASSERT_STATUS(Transfer(Content(kAmount)), 0) << T1().Card().LogText();
  const auto writes = T1().Card().State().writes;
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].record, Ascii(TransferRecord()));
  EXPECT_EQ(Call("GetRespSNUM").Text(), std::string(writes[0].snum.begin(), writes[0].snum.end()));
  const std::string tac(Call("GetRespTAC").Text());
  ASSERT_EQ(tac.size(), 32u);
  const vcard::Bytes expected = vcard::ComputeTac(T1().Card().State().profile.cardKey, writes[0].snum, 0x10, 0x80,
                                                  Ascii(TransferRecord()));
  EXPECT_EQ(Decrypt(tac), Hex(expected));
  EXPECT_EQ(ui::headless::Get().messages.size(), 0u);
  EXPECT_EQ(ui::headless::Get().texts.at(ui::dlg::RowValue(2)), "123.45");
}

// pcscd notices a card put back up to one polling period late, and then
// powers it up afresh. Here the dialog polls right after the card went back,
// before pcscd noticed it, and the customer clicks once pcscd has powered the
// card up: the selection after the click must reach the card.
bool PoweredUpSinceInserted(const std::string& log) {
  const std::size_t inserted = log.rfind("inserted");
  return inserted != std::string::npos && log.find("power on", inserted) != std::string::npos;
}

TEST_F(TxnOnRealStack, ACardPutBackJustBeforeAPollTakesTheConfirmation) {
  bool noticed = false;
  ui::headless::Get().beforeTick = [&](std::uint64_t t) {
    auto& d = ui::headless::Get();
    if (t == 600) ASSERT_TRUE(T1().PullOut());
    if (t == 1400) ASSERT_TRUE(T1().PutBackNow());
    if (t <= 1400) return;
    // A person takes longer to click than pcscd takes to notice the card.
    for (int i = 0; !noticed && i < 100; ++i) {
      noticed = PoweredUpSinceInserted(T1().Card().LogText());
      if (!noticed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(noticed) << T1().Card().LogText();
    if (d.enabled.at(ui::dlg::kConfirm)) ui::headless::ClickButton(ui::dlg::kConfirm);
  };
  ASSERT_STATUS(Transfer(Content(kAmount)), 0) << T1().Card().LogText();
  EXPECT_EQ(ui::headless::Get().result, ui::kIdOk);
  const auto writes = T1().Card().State().writes;
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(Call("GetRespSNUM").Text(), std::string(writes[0].snum.begin(), writes[0].snum.end()));
  const std::string tac(Call("GetRespTAC").Text());
  ASSERT_EQ(tac.size(), 32u);
  EXPECT_EQ(Decrypt(tac), Hex(vcard::ComputeTac(T1().Card().State().profile.cardKey, writes[0].snum, 0x10, 0x80,
                                                 Ascii(TransferRecord()))));
}

TEST_F(TxnOnRealStack, CancelResetsTheCardAndDeliversNothing) {
  Customer(false);
  EXPECT_STATUS(Transfer(Content(kAmount)), status::kNotConfirmed);
  EXPECT_EQ(Call("GetRespSNUM").Text(), "");
  EXPECT_EQ(Call("GetRespTAC").Text(), "");
  EXPECT_EQ(T1().Card().State().writes.size(), 1u);  // written, but never confirmed
}

TEST_F(TxnOnRealStack, AnAmountShownOtherThanTheRecordsIsRefusedBeforeTheWrite) {
  EXPECT_STATUS(Transfer(Content("00000000012346")), status::kAmountMismatch);
  EXPECT_TRUE(T1().Card().State().writes.empty());
  EXPECT_EQ(ui::headless::Get().runs, 0);
}

TEST_F(TxnOnRealStack, APageTheDeploymentDoesNotAdmitNeverReachesTheCard) {
  EXPECT_EQ(script::AdmitPage("https://elsewhere.example/pay"), PageAdmission::Refused);
  EXPECT_STATUS(Transfer(Content(kAmount), PageAdmission::Refused), kPageRefused);
  EXPECT_EQ(plat::headless::Get().messageBoxes.size(), 1u);
  EXPECT_EQ(T1().Card().ExchangeCount(), 0u);
}

TEST_F(TxnOnRealStack, LoginOnAnOrdinaryReader) { CheckLogin(T1(), "123456", "0012345678901234"); }

}  // namespace
