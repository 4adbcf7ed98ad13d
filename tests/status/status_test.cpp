// The names of the statuses, and what a failed status check prints.
#include <gtest/gtest-spi.h>

#include <string>

#include "tests/status/status_matchers.h"

namespace {

TEST(Describe, NamesEachFamilyOfStatus) {
  struct Case {
    status::Status value;
    const char* text;
  };
  const Case cases[] = {
      {status::kOk, "0x0 (kOk: success)"},
      {status::kFailed, "0xFFFFFFFF (kFailed: failure without a code of its own)"},
      {status::kBadLength, "0x1002 (kBadLength: a text has the wrong length)"},
      {status::kRegistryOpenFailed, "0x3001405 (kRegistryOpenFailed: the reader registry could not be opened)"},
      {status::kScardRemovedCard, "0x80100069 (SCARD_W_REMOVED_CARD: the card was removed)"},
      {status::ToStatus(0x8010001Fu), "0x8010001F (SCARD_E_UNEXPECTED: unexpected error or unsupported feature)"},
      {0x6A82, "0x6A82 (SW 6A82: file or application not found)"},
      {status::kSwWriteNeedsVerify, "0x6610 (SW 6610: the card wants a VERIFY before the write)"},
      // The families whose second byte is a count.
      {0x611C, "0x611C (SW 61xx: xx response bytes wait for GET RESPONSE)"},
      {0x6C12, "0x6C12 (SW 6Cxx: wrong Le, xx is the right one)"},
      {0x63C2, "0x63C2 (SW 63Cx: verification failed, x tries left)"},
      // Values of no family.
      {0x6A8F, "0x6A8F (unknown status)"},
      {0x12345678, "0x12345678 (unknown status)"},
  };
  for (const Case& c : cases) EXPECT_EQ(status::ToText(c.value), c.text);
}

// The listing the reference is generated from says what Describe says, for
// the first and the last value of every entry.
TEST(Describe, TheListingIsTheTableDescribeReads) {
  for (const status::Named& n : status::NamedStatuses()) {
    const auto last = static_cast<status::Status>(static_cast<std::uint32_t>(n.value) | ~n.mask);
    EXPECT_EQ(status::Describe(n.value), n.text);
    EXPECT_EQ(status::Describe(last), n.text);
  }
}

TEST(StatusCheck, FailureNamesBothValues) {
  EXPECT_NONFATAL_FAILURE(EXPECT_STATUS(0x6A82, status::kOk),
                          "is 0x6A82 (SW 6A82: file or application not found)\n"
                          "  expected status::kOk, 0x0 (kOk: success)");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(status::kScardNoSmartcard, status_test::IsStatus(status::kOk)),
                          "which is 0x8010000C (SCARD_E_NO_SMARTCARD: no card in the reader)");
}

}  // namespace
