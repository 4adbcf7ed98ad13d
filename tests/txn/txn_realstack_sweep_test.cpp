// The virtual card pulled out at each command APDU of a login and of a
// confirmed transfer in turn, on the real PC/SC stack: every run ends with
// a status, no connection left, and SNUM and TAC only as far as the dialog
// confirmed.
#include <cstdio>
#include <thread>

#include "pcsc/state.h"
#include "tests/txn/realstack_txn.h"
#include "ui/try_firm.h"

namespace {

using script::Arg;
using namespace txn_test;

class TxnSweep : public TxnOnRealStack {
 protected:
  // Each run starts as a test does: the card back in, nothing delivered.
  void Fresh() {
    T1().PullOutAtApdu(0);
    // A card gone mid-command goes back once pcscd has seen it go and has
    // settled the slot: one put back at once gets pcscd's late power-off and
    // is never powered up again.
    if (!T1().Inserted()) {
      ASSERT_TRUE(T1().PullOut());
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ASSERT_TRUE(T1().PutBack());
    }
    std::string error;
    ASSERT_TRUE(Stack().RestoreAll(&error)) << error;
    plat::headless::Reset();
    reg = {};
  }
  static void ExpectNoConnection() {
    for (const auto& s : pcsc::g_pcsc.readerSlots) EXPECT_EQ(s.card, 0u);
    EXPECT_EQ(pcsc::g_pcsc.currentCard, 0u);
  }
};

TEST_F(TxnSweep, TheCardPulledAtEachApduOfAConfirmedTransfer) {
  SetDeadline(std::chrono::seconds(280));
  Customer(true);
  ASSERT_STATUS(Transfer(Content(kAmount)), 0) << T1().Card().LogText();
  const std::size_t apdus = T1().Card().ExchangeCount();
  ASSERT_GE(apdus, 3u);
  int runs = 0;
  for (std::size_t k = 1; k <= apdus; ++k) {
    SCOPED_TRACE("card pulled at APDU " + std::to_string(k) + " of " + std::to_string(apdus));
    Fresh();
    Customer(true);
    T1().PullOutAtApdu(k);
    const std::int32_t st = Transfer(Content(kAmount));
    const auto& d = ui::headless::Get();
    EXPECT_NE(st, 0);
    EXPECT_FALSE(d.stalled);
    // SNUM only after a confirmation, the TAC only with success.
    if (!Call("GetRespSNUM").Text().empty()) EXPECT_EQ(d.result, ui::kIdOk);
    EXPECT_EQ(Call("GetRespTAC").Text(), "");
    ExpectNoConnection();
    ++runs;
  }
  Fresh();  // the card back for the next test
  RecordProperty("runs", runs);
  std::printf("transfer sweep on the virtual card: %d runs\n", runs);
}

TEST_F(TxnSweep, TheCardPulledAtEachApduOfALogin) {
  SetDeadline(std::chrono::seconds(280));
  const auto login = [this] {
    return Call("LoginAuthen", {Arg::String(T1().Reader()), Arg::String(""), Arg::String("123456"),
                                Arg::String(wrapped), Arg::String(digest),
                                Arg::String(Encrypt(Hex(std::string("ACQ00042-rest"))))})
        .intValue;
  };
  ASSERT_EQ(Call("ConnectCard", {Arg::String(T1().Reader())}).intValue, 0);
  T1().Card().ClearLog();
  ASSERT_STATUS(login(), 0) << T1().Card().LogText();
  const std::size_t apdus = T1().Card().ExchangeCount();
  ASSERT_GE(apdus, 3u);
  Call("DisconnectCard", {Arg::String(T1().Reader())});
  int runs = 0;
  for (std::size_t k = 1; k <= apdus; ++k) {
    SCOPED_TRACE("card pulled at APDU " + std::to_string(k) + " of " + std::to_string(apdus));
    Fresh();
    ASSERT_EQ(Call("ConnectCard", {Arg::String(T1().Reader())}).intValue, 0);
    T1().PullOutAtApdu(k);
    EXPECT_NE(login(), 0);
    for (const char* getter : {"GetRespSNUM", "GetRespTAC", "GetEncryptAcqData", "GetSha1AcqData"}) {
      SCOPED_TRACE(getter);
      EXPECT_EQ(Call(getter).Text(), "");
    }
    // The page's connection is the page's to close; closing it leaves none.
    Call("DisconnectCard", {Arg::String(T1().Reader())});
    ExpectNoConnection();
    ++runs;
  }
  Fresh();  // the card back for the next test
  RecordProperty("runs", runs);
  std::printf("login sweep on the virtual card: %d runs\n", runs);
}

}  // namespace
