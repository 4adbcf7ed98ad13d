// Login and authorisation through the built module in the test host, on the
// real PC/SC stack, as the bank's page at its admitted address calls them:
// the login's SNUM and decrypted TAC as GetRespSNUM and GetRespTAC give
// them, and a transfer, which the headless module cannot show for
// confirmation, refused with nothing delivered.
#include "tests/txn/module_txn.h"

namespace {

using namespace txn_module_test;

TEST_F(TxnThroughTheModule, LoginGivesTheCardsSnumAndTac) {
  ASSERT_TRUE(Call("ConnectCard", {JsValue::Str(T1().Reader())}).IsInt(0));
  const JsValue st = Call("LoginAuthen", {JsValue::Str(T1().Reader()), JsValue::Str(""), JsValue::Str("123456"),
                                          JsValue::Str(m_wrapped), JsValue::Str(m_digest),
                                          JsValue::Str(Encrypt(Hex("ACQ00042-rest")))});
  ASSERT_TRUE(st.IsInt(0)) << nphost::Describe(st) << T1().Card().LogText();
  ExpectSnumAndTacOfTheLastWrite(T1());
}

TEST_F(TxnThroughTheModule, ATransferTheHeadlessModuleCannotShowIsRefused) {
  const JsValue st = Transfer(T1().Reader(), "123456");
  EXPECT_TRUE(st.IsInt(kNotConfirmed)) << nphost::Describe(st) << T1().Card().LogText();
  EXPECT_EQ(T1().Card().State().writes.size(), 1u);  // written, never confirmed
  EXPECT_TRUE(Call("GetRespSNUM").IsString(""));
  EXPECT_TRUE(Call("GetRespTAC").IsString(""));
}

}  // namespace
