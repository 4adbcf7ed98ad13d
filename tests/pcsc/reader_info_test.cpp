// Reader attributes through SCardGetAttrib and the library's description.
#include <gmock/gmock.h>

#include "fake_scene.h"
#include "pcsc/reader_info.h"
#include "tests/status/status_matchers.h"

namespace pcsc_test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kReader = "Lumo Reader 00 00";

class ReaderInfo : public FakeScene {
 protected:
  void CardIn() {
    Reader(kReader);
    Card(kReader, {0x3B, 0x02, 0x14, 0x50}, 3);
  }
  status::Status Read(std::int32_t selector, const char* name = kReader) {
    std::int32_t count = 0;
    m_length = 0;
    m_out.fill(0);
    return pcsc::GetReaderStatus(name, m_slot, count, selector, m_length, m_out);
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(m_out.data()), m_length); }
  std::int32_t m_slot = 0;
  std::uint32_t m_length = 0;
  pcsc::AttributeBuffer m_out{};
};

TEST_F(ReaderInfo, TheDriverVersionIsFormattedFromItsLittleEndianNumber) {
  CardIn();
  const unsigned char version[] = {0x0A, 0x00, 0x02, 0x01};
  fakepcsc_set_attrib(0x00010102u, version, 4, 0);
  EXPECT_STATUS(Read(2), status::kOk);
  EXPECT_EQ(Text(), "01.02.000a");
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect", "SCardStatus",
                                   "SCardGetAttrib"));
  EXPECT_THAT(Trace().back(), ::testing::StartsWith("SCardGetAttrib(h=1, attr=0x00010102, len=128) = 0"));
}

TEST_F(ReaderInfo, OtherAttributesComeAsTheDriverGaveThem) {
  CardIn();
  const unsigned char vendor[] = {'L', 'u', 'm', 'o', 0};
  fakepcsc_set_attrib(0x00010100u, vendor, 5, 0);
  fakepcsc_set_attrib(0x7FFF0004u, vendor, 4, 0);
  EXPECT_STATUS(Read(0), status::kOk);
  EXPECT_EQ(m_length, 5u);
  EXPECT_EQ(Text(), std::string("Lumo\0", 5));
  EXPECT_STATUS(Read(4), status::kOk);
  EXPECT_EQ(Text(), "Lumo");
  // Unsupported, and the system's own not-supported code, pass through.
  EXPECT_STATUS(Read(1), status::ToStatus(FAKEPCSC_UNSUPPORTED_FEATURE));
  fakepcsc_set_attrib(0x00010103u, nullptr, 0, 50);
  EXPECT_STATUS(Read(3), 50);
}

TEST_F(ReaderInfo, ArgumentsAreCheckedBeforeAnyCall) {
  CardIn();
  EXPECT_STATUS(Read(5), status::kValueOutOfRange);
  EXPECT_STATUS(Read(0, "Short"), status::kAttrReaderName);
  EXPECT_STATUS(Read(0, std::string(65, 'r').c_str()), status::kAttrReaderName);
  EXPECT_STATUS(Read(0, nullptr), status::kAttrReaderName);
  EXPECT_THAT(Trace(), ElementsAre());
}

TEST_F(ReaderInfo, AReaderWithoutCardReadsNoAttribute) {
  Reader(kReader);
  EXPECT_STATUS(Read(0), status::kScardNoSmartcard);
  EXPECT_THAT(Steps(), ElementsAre("SCardEstablishContext", "SCardListReaders", "SCardConnect"));
}

TEST_F(ReaderInfo, AttributeReadsNeedAContext) {
  std::uint32_t length = 0;
  pcsc::AttributeBuffer out{};
  EXPECT_STATUS(pcsc::GetReaderAttribute(0, 0, length, out), status::kNoContext);
}

TEST_F(ReaderInfo, TheLoadedLibraryIsDescribedInTheThreeTexts) {
  std::string version = "x", company = "x", description = "x";
  EXPECT_STATUS(pcsc::ListWinscardInfo(version, company, description), status::kOk);
  // What the build says the scripted library carries on this system.
  EXPECT_EQ(version, FAKEPCSC_INFO_VERSION);
  EXPECT_EQ(company, FAKEPCSC_INFO_COMPANY);
  EXPECT_EQ(description, FAKEPCSC_INFO_DESCRIPTION);
}

}  // namespace
}  // namespace pcsc_test
