// Status checks whose failures name the values: "0x6A82 (SW 6A82: file or
// application not found)" rather than two bare integers.
//
//   EXPECT_STATUS(pcsc::Transmit(slot, apdu), status::kOk);
//   EXPECT_THAT(results, ElementsAre(IsStatus(status::kOk), IsStatus(0x6A82)));
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "status/status.h"

namespace status_test {

inline ::testing::AssertionResult StatusEq(const char* actualText, const char* expectedText, status::Status actual,
                                           status::Status expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualText << " is " << status::ToText(actual) << "\n  expected "
                                       << expectedText << ", " << status::ToText(expected);
}

MATCHER_P(IsStatus, expected, "is " + status::ToText(expected)) {
  *result_listener << "which is " << status::ToText(arg);
  return arg == expected;
}

}  // namespace status_test

#define EXPECT_STATUS(actual, expected) EXPECT_PRED_FORMAT2(::status_test::StatusEq, actual, expected)
#define ASSERT_STATUS(actual, expected) ASSERT_PRED_FORMAT2(::status_test::StatusEq, actual, expected)
