// The failure trace: operation, call and status of every failed call, and
// nothing of the data that the call carried.
#include "pcsc/trace.h"

#include <gmock/gmock.h>

#include <array>
#include <string>

#include "fake_scene.h"
#include "pcsc/exchange.h"
#include "pcsc/session.h"
#include "tests/status/status_matchers.h"

namespace pcsc_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kReader = "Lumo Reader 00 00";

class FailureTrace : public FakeScene {
 protected:
  void SetUp() override {
    FakeScene::SetUp();
#if !LUMO_FAILURE_TRACE
    GTEST_SKIP() << "built without LUMO_FAILURE_TRACE";
#endif
  }
  static const std::vector<std::string>& Lines() { return plat::headless::Get().traces; }
};

// A caller of the exchange under a name of its own, as a card command is.
status::Status VerifyPinBlock(const std::array<std::uint8_t, 8>& block) {
  pcsc::Apdu apdu = pcsc::Apdu::Command(0x00, 0x20, 0x00, 0x10).WithData(block);
  return pcsc::Transmit(0, apdu);
}

TEST_F(FailureTrace, NamesTheOperationTheCallAndTheStatus) {
  Reader(kReader);
  std::int32_t slot = 0;
  std::int32_t count = 0;
  std::int32_t textLength = 0;
  std::string atr;
  EXPECT_STATUS(pcsc::ConnectCard(kReader, slot, count, textLength, atr), status::kScardNoSmartcard);
  EXPECT_THAT(Lines(), ElementsAre("ConnectCardSlot: SCardConnect = 0x8010000C (SCARD_E_NO_SMARTCARD: no card in "
                                   "the reader)"));
}

TEST_F(FailureTrace, ACardAnswerIsTracedWithoutTheCommandsData) {
  Reader(kReader);
  Card(kReader, {0x3B, 0x02, 0x14, 0x50}, 2);
  std::int32_t slot = 0;
  std::uint32_t atrLength = 0;
  pcsc::AtrBuffer atr{};
  ASSERT_STATUS(pcsc::ConnectCardSlot(kReader, slot, atrLength, atr, 1), status::kOk);
  const std::array<std::uint8_t, 8> block = {0x26, 0x13, 0x57, 0x9F, 0xFF, 0xFF, 0xFF, 0xFF};
  Reply({}, {0x63, 0xC2});
  EXPECT_STATUS(VerifyPinBlock(block), 0x63C2);
  EXPECT_THAT(Lines(),
              ElementsAre("VerifyPinBlock: card answer = 0x63C2 (SW 63Cx: verification failed, x tries left)"));
  // A failed transmission: the library's code, still without the block.
  fakepcsc_remove_card(kReader);
  EXPECT_STATUS(VerifyPinBlock(block), status::kScardRemovedCard);
  EXPECT_THAT(Lines().back(), HasSubstr("VerifyPinBlock: SCardTransmit = 0x80100069"));
  for (const std::string& line : Lines()) EXPECT_THAT(line, Not(HasSubstr("2613579F")));
}

}  // namespace
}  // namespace pcsc_test
