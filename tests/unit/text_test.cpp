// Conversion of script arguments: UTF-8 to code page 950 and integers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "script/methods.h"
#include "script/text.h"

namespace {

struct NarrowCase {
  const char* what;
  std::string utf8;
  std::string narrow;
};

class ToNarrowStringTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(ToNarrowStringTest, Converts) {
  const NarrowCase& c = GetParam();
  std::string out = "garbage";
  ASSERT_TRUE(script::ToNarrowString(c.utf8, out));
  EXPECT_EQ(out, c.narrow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToNarrowStringTest,
    ::testing::Values(
        NarrowCase{"ascii", "Reader 01 (x)", "Reader 01 (x)"},
        NarrowCase{"empty", "", ""},
        NarrowCase{"chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},
        NarrowCase{"mixed", "A\xE4\xB8\xAD" "B", "A\xA4\xA4" "B"},
        NarrowCase{"fullwidth exclamation", "\xEF\xBC\x81", "\xA1\x49"},
        NarrowCase{"hangul has no big5 form", "\xED\x95\x9C", " "},
        // Not U+00E9: Windows maps Latin-1 letters to their ASCII base.
        NarrowCase{"two-byte latin without big5 form", "\xC5\x81", " "},
        NarrowCase{"two-byte greek with big5 form", "\xCE\xB1", "\xA3\x5C"},
        // Bytes after a lead byte are not checked: C5 41 decodes as U+0141.
        NarrowCase{"continuation not checked", "\xC5\x41" "Z", " Z"},
        NarrowCase{"lone surrogate", "\xED\xA0\x80", " "},
        NarrowCase{"four-byte sequence is one space", "a\xF0\x9F\x98\x80" "b", "a b"},
        NarrowCase{"three-byte lead cut off at the end", "ab\xE4\xB8", "ab "},
        NarrowCase{"two-byte lead cut off at the end", "ab\xC3", "ab "},
        NarrowCase{"four-byte lead cut off", "ab\xF0\x9F\x98", "ab "},
        NarrowCase{"text ends at a NUL", std::string("ab\0cd", 5), "ab"}),
    [](const ::testing::TestParamInfo<NarrowCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

struct IntCase {
  script::Arg arg;
  std::int32_t min, max;
  bool ok;
  std::int32_t value;
};

TEST(GetIntArgumentTest, ConvertsByTypeAndChecksTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const IntCase cases[] = {
      {script::Arg::Int(3), 0, 4, true, 3},
      {script::Arg::Int(4), 0, 4, true, 4},
      {script::Arg::Int(5), 0, 4, false, 0},
      {script::Arg::Int(-1), 0, 4, false, 0},
      {script::Arg::Double(2.9), 0, 4, true, 2},
      {script::Arg::Double(-0.5), 0, 4, true, 0},
      {script::Arg::Double(-1.5), 0, 4, false, 0},
      {script::Arg::Double(nan), 0, 4, false, 0},
      {script::Arg::Double(1e300), 0, 0x7FFFFFFF, false, 0},
      {script::Arg::Double(-1e300), -0x7FFFFFFF, 0, false, 0},
      {script::Arg::String("3"), 0, 4, true, 3},
      {script::Arg::String("30"), 0, 4, true, 3},
      {script::Arg::String("12"), 0, 4, true, 1},
      {script::Arg::String("a"), 0, 4, false, 0},
      {script::Arg::String(""), 0, 4, false, 0},
      {script::Arg::String(" "), -20, 4, true, ' ' - '0'},
      {script::Arg::Bool(true), 0, 4, false, 0},
      {script::Arg{}, 0, 4, false, 0},
  };
  for (const IntCase& c : cases) {
    std::int32_t v = -999;
    EXPECT_EQ(script::GetIntArgument(c.arg, c.min, c.max, v), c.ok)
        << "type " << static_cast<int>(c.arg.type) << " int " << c.arg.intValue << " double " << c.arg.doubleValue
        << " text '" << c.arg.text << "'";
    if (c.ok) EXPECT_EQ(v, c.value);
  }
}

}  // namespace
