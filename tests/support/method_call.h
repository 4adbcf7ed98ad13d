// Calls a script method through the dispatcher for an admitted page, as the
// browser glue does once the page's origin is checked, and checks results.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <vector>

#include "script/methods.h"

namespace test_support {

inline script::Result CallMethod(script::Registers& reg, std::string_view name,
                                 std::initializer_list<script::Arg> args = {}) {
  const auto id = script::FindMethod(name);
  EXPECT_TRUE(id.has_value()) << name;
  script::Result result;
  if (id) script::Dispatch(*id, script::PageAdmission::Admitted, reg, std::vector<script::Arg>(args), result);
  return result;
}

inline void ExpectInt(const script::Result& r, std::int32_t v) {
  EXPECT_EQ(r.kind, script::Result::Kind::Int);
  EXPECT_EQ(r.intValue, v);
}

inline void ExpectText(const script::Result& r, std::string_view v) {
  EXPECT_EQ(r.kind, script::Result::Kind::String);
  EXPECT_EQ(r.Text(), v);
}

}  // namespace test_support
