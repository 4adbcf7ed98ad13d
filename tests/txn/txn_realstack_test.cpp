// Login and transaction authorisation end to end on the real PC/SC stack,
// the virtual card really pulled out and put back under the dialog.
#include "tests/txn/realstack_txn.h"

namespace {

using script::Arg;
using script::PageAdmission;
using txn_test::TxnOnRealStack;
using namespace txn_test;

TEST_F(TxnOnRealStack, TransferConfirmedAfterTheCardWasPulledOutAndPutBack) {
  Customer(true);
  ASSERT_EQ(Transfer(Content(kAmount)), 0) << T1().Card().LogText();
  const auto writes = T1().Card().State().writes;
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].record, Ascii(TransferRecord()));
  EXPECT_EQ(Call("GetRespSNUM").text, std::string(writes[0].snum.begin(), writes[0].snum.end()));
  const std::string tac = Call("GetRespTAC").text;
  ASSERT_EQ(tac.size(), 32u);
  const vcard::Bytes expected = vcard::ComputeTac(T1().Card().State().profile.cardKey, writes[0].snum, 0x10, 0x80,
                                                  Ascii(TransferRecord()));
  EXPECT_EQ(Decrypt(tac), Hex(expected));
  EXPECT_EQ(plat::headless::Get().dialog.messages.size(), 0u);
  EXPECT_EQ(plat::headless::Get().dialog.texts.at(plat::dlg::RowValue(2)), "123.45");
}

TEST_F(TxnOnRealStack, CancelResetsTheCardAndDeliversNothing) {
  Customer(false);
  EXPECT_EQ(Transfer(Content(kAmount)), 0x1403);
  EXPECT_EQ(Call("GetRespSNUM").text, "");
  EXPECT_EQ(Call("GetRespTAC").text, "");
  EXPECT_EQ(T1().Card().State().writes.size(), 1u);  // written, but never confirmed
}

TEST_F(TxnOnRealStack, AnAmountShownOtherThanTheRecordsIsRefusedBeforeTheWrite) {
  EXPECT_EQ(Transfer(Content("00000000012346")), 0x1504);
  EXPECT_TRUE(T1().Card().State().writes.empty());
  EXPECT_EQ(plat::headless::Get().dialog.runs, 0);
}

TEST_F(TxnOnRealStack, APageTheDeploymentDoesNotAdmitNeverReachesTheCard) {
  EXPECT_EQ(script::AdmitPage("https://elsewhere.example/pay"), PageAdmission::Refused);
  EXPECT_EQ(Transfer(Content(kAmount), PageAdmission::Refused), kPageRefused);
  EXPECT_EQ(plat::headless::Get().messageBoxes.size(), 1u);
  EXPECT_EQ(T1().Card().ExchangeCount(), 0u);
}

TEST_F(TxnOnRealStack, LoginOnAnOrdinaryReader) { CheckLogin(T1(), "123456", "0012345678901234"); }

}  // namespace
