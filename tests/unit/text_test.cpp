// Conversion of script arguments: UTF-8 to code page 950 and integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "script/methods.h"
#include "script/text.h"

namespace {

struct NarrowCase {
  const char* what;
  std::string utf8;
  std::string narrow;
  std::size_t keep = script::kWholeText;
  bool hex = false;
};

class ToNarrowStringTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(ToNarrowStringTest, Converts) {
  const NarrowCase& c = GetParam();
  std::string out = "garbage";
  ASSERT_TRUE(script::ToNarrowString(c.utf8, out, c.keep, c.hex));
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
        NarrowCase{"text ends at a NUL", std::string("ab\0cd", 5), "ab"},
        NarrowCase{"an overlong NUL ends it too", "a\xC0\x80" "b", "a"},
        NarrowCase{"NUL inside a sequence is taken as its byte", std::string("\xE4\xB8\0z", 4), "\xA4\x40z"},
        // Cut after `keep` narrow bytes, wherever that falls.
        NarrowCase{"ascii cut", "abcdef", "abcd", 4},
        NarrowCase{"ascii as long as the cut", "abcd", "abcd", 4},
        NarrowCase{"ascii shorter than the cut", "ab", "ab", 4},
        NarrowCase{"cut at nothing", "abc", "", 0},
        NarrowCase{"chinese cut inside a character", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4", 3},
        NarrowCase{"chinese cut after a character", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4", 2},
        NarrowCase{"cut in the ascii after chinese", "\xE4\xB8\xAD" "abc\xE6\x96\x87", "\xA4\xA4" "ab", 4},
        NarrowCase{"cut at the chinese after ascii", "ab\xE4\xB8\xAD", "ab", 2},
        NarrowCase{"NUL before the cut", std::string("ab\0cd", 5), "ab", 4},
        NarrowCase{"NUL after the cut", std::string("abcd\0e", 6), "abc", 3},
        NarrowCase{"ascii over eight bytes with a NUL", std::string("0123456789\0" "ab", 13), "0123456789"},
        NarrowCase{"ascii over eight bytes then chinese", "0123456789\xE4\xB8\xAD", "0123456789\xA4\xA4"},
        // Hexadecimal text ends after the first byte of another script that
        // is no digit or letter; ASCII is taken as it is.
        NarrowCase{"hex text ends inside a chinese character", "12\xE4\xB8\xAD" "34", "12\xA4", script::kWholeText, true},
        NarrowCase{"hex text ends at a space for hangul", "1\xED\x95\x9C" "2", "1 ", script::kWholeText, true},
        NarrowCase{"hex text goes on after an overlong letter", "1\xC1\x81\xE4\xB8\xAD" "2", "1A\xA4", script::kWholeText, true},
        NarrowCase{"hex text ends after an ascii character that is no digit", "1:2\xE4\xB8\xAD" "3", "1:", script::kWholeText, true},
        NarrowCase{"hex text ends after it when chinese follows", "1:\xE4\xB8\xAD", "1:", script::kWholeText, true},
        NarrowCase{"hex text ends after it when chinese came first", "\xC1\x81:\xE4\xB8\xAD", "A:", script::kWholeText, true},
        NarrowCase{"hex text of digits and letters to its end", "0123456789abcdefABCDEFghijklmnopqrstuvwxyzGHIJ", "0123456789abcdefABCDEFghijklmnopqrstuvwxyzGHIJ", script::kWholeText, true},
        NarrowCase{"long hex text ends after a space", std::string(40, 'a') + " " + std::string(40, 'b'), std::string(40, 'a') + " ", script::kWholeText, true},
        NarrowCase{"hex text ends at a NUL", std::string("12\0" "34", 5), "12", script::kWholeText, true},
        NarrowCase{"hex text cut before the character", "12\xE4\xB8\xAD", "12", 2, true}),
    [](const ::testing::TestParamInfo<NarrowCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// What converting each unit on its own gives: the rule the one-pass
// conversion must keep.
std::string UnitByUnit(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    char two[2];
    const std::size_t n = plat::Utf16UnitToCp950(u, two);
    EXPECT_NE(n, 0u) << "U+" << std::hex << static_cast<unsigned>(u);
    out.append(two, n);
  }
  return out;
}

TEST(Cp950OnePass, EveryUnitConvertsAsItWouldAlone) {
  // Every code unit of the BMP in one text: Big5 forms, best-fit mappings,
  // defaults, surrogates in pairs and alone, marks after their bases.
  std::u16string all;
  for (unsigned u = 1; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
  std::string out = "kept";
  ASSERT_TRUE(plat::Utf16ToCp950(all, out));
  EXPECT_EQ(out, "kept" + UnitByUnit(all));
}

TEST(Cp950OnePass, NeighboursThatCouldJoinStayApart) {
  const struct {
    const char* what;
    std::u16string units;
  } cases[] = {
      {"latin letter and combining acute", u"e\u0301x"},
      {"kana and combining voicing mark", u"\u304B\u3099"},
      {"ideograph and variation selector", u"\u4E2D\uFE00\u6587"},
      {"hangul leading and vowel jamo", u"\u1100\u1161"},
      {"surrogate pair", u"a\xD83D\xDE00" u"b"},
      {"byte order mark first", u"\uFEFF\u4E2D"},
      {"high surrogate last", u"\u4E2D\xD800"},
      {"ideographs", u"\u4E2D\u6587\u5B57"},
      {"empty", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    ASSERT_TRUE(plat::Utf16ToCp950(c.units, out));
    EXPECT_EQ(out, UnitByUnit(c.units));
  }
}

TEST(ToNarrowStringLong, ChineseTextLongerThanOneBufferConvertsWhole) {
  // 300 ideographs (each three UTF-8 bytes) and ASCII between them.
  std::string utf8;
  std::u16string units;
  for (int i = 0; i < 300; ++i) {
    const char16_t u = static_cast<char16_t>(0x4E00 + i * 37);
    utf8 += static_cast<char>(0xE0 | u >> 12);
    utf8 += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    utf8 += static_cast<char>(0x80 | (u & 0x3F));
    units += u;
    if (i % 50 == 0) {
      utf8 += "A1";
      units += u"A1";
    }
  }
  std::string narrow;
  ASSERT_TRUE(script::ToNarrowString(utf8, narrow));
  EXPECT_EQ(narrow, UnitByUnit(units));
}

TEST(ToNarrowStringLong, ChineseTextCutAnywhereIsTheStartOfTheWhole) {
  // 600 ideographs with ASCII between them, cut across the buffers.
  std::string utf8;
  std::u16string units;
  for (int i = 0; i < 600; ++i) {
    const char16_t u = static_cast<char16_t>(0x4E00 + i * 29);
    utf8 += static_cast<char>(0xE0 | u >> 12);
    utf8 += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    utf8 += static_cast<char>(0x80 | (u & 0x3F));
    units += u;
    if (i % 70 == 0) {
      utf8 += "A1b";
      units += u"A1b";
    }
  }
  const std::string whole = UnitByUnit(units);
  for (const std::size_t keep : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                                 std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{1025},
                                 whole.size() - 1, whole.size(), whole.size() + 1}) {
    std::string narrow;
    ASSERT_TRUE(script::ToNarrowString(utf8, narrow, keep));
    EXPECT_EQ(narrow, whole.substr(0, keep)) << keep;
  }
}

// The rules read one sequence at a time (as the fuzz target reads them): the
// text ends at a NUL or at a unit that gives a byte 0; a three-byte lead
// takes the two bytes after it as they are; a four-byte sequence is one
// space; a sequence cut off by the end is one space and ends the text.
std::string SequenceBySequence(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned lead = static_cast<unsigned char>(utf8[i]);
    if (lead == 0) break;
    if (lead < 0x80) {
      out += utf8[i++];
      continue;
    }
    const std::size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4 : (lead & 0x60) == 0x60 ? 3 : 2;
    unsigned unit = ' ';
    if (i + length > utf8.size()) {
      i = utf8.size();
    } else {
      const auto at = [&](std::size_t k) { return static_cast<unsigned char>(utf8[i + k]) & 0x3Fu; };
      if (length == 3) unit = (lead & 0x0Fu) << 12 | at(1) << 6 | at(2);
      if (length == 2) unit = (lead & 0x1Fu) << 6 | at(1);
      i += length;
    }
    char two[2];
    const std::size_t n = plat::Utf16UnitToCp950(static_cast<char16_t>(unit), two);
    for (std::size_t k = 0; k < n; ++k) {
      if (two[k] == '\0') return out;
      out += two[k];
    }
  }
  return out;
}

TEST(ToNarrowStringLong, ChineseRunsEndingAtEveryPlaceAndCutAnywhere) {
  // Runs of ideographs of every length up to a few steps of the conversion
  // (eight sequences a step where the processor can, then two a step, then
  // one), broken by each kind of sequence the run does not take, with more
  // ideographs after it; every cut, in the run, at the break and after it.
  const std::string ideographs = "\xE8\xBD\x89\xE5\xB8\xB3\xE4\xBA\xA4\xE6\x98\x93\xE7\xA2\xBA\xE8\xAA\x8D"
                                 "\xE8\xAB\x8B\xE6\xA0\xB8\xE5\xB0\x8D\xE4\xBB\xA5";  // ten characters
  const struct {
    const char* what;
    std::string bytes;
  } breaks[] = {
      {"nothing", ""},
      {"ascii", "a"},
      {"digits", "12"},
      {"hangul without a big5 form", "\xED\x95\x9C"},
      {"a unit with one byte", "\xE2\x80\x80"},
      {"a two-byte sequence", "\xCE\xB1"},
      {"a four-byte sequence", "\xF0\x9F\x98\x80"},
      {"an overlong NUL", "\xE0\x80\x80"},
      {"a lenient lead with ascii after it", "\xE4" "ab"},
      {"a NUL", std::string(1, '\0')},
      {"a lead cut off by the end", "\xE4\xB8"},
  };
  const auto characters = [&](std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += ideographs.substr(3 * ((k * 7) % 10), 3);
    return text;
  };
  for (std::size_t run = 0; run <= 27; ++run) {
    for (const auto& b : breaks) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{9}}) {
        std::string utf8 = characters(run) + b.bytes;
        if (b.what != std::string("a lead cut off by the end")) utf8 += characters(after);
        const std::string whole = SequenceBySequence(utf8);
        SCOPED_TRACE(std::string(b.what) + ", run " + std::to_string(run) + ", after " + std::to_string(after));
        std::string narrow = "garbage";
        ASSERT_TRUE(script::ToNarrowString(utf8, narrow));
        EXPECT_EQ(narrow, whole);
        for (std::size_t keep = 0; keep <= whole.size() + 1; ++keep) {
          ASSERT_TRUE(script::ToNarrowString(utf8, narrow, keep));
          EXPECT_EQ(narrow, whole.substr(0, keep)) << "cut " << keep;
        }
      }
    }
  }
}

// The dispatcher hands a conversion a wiped empty text and, when the call
// ends, wipes the text only to its length before keeping it for the next
// call: nothing of the argument may lie past the converted text's end.
TEST(ToNarrowStringLong, NothingOfTheTextIsLeftPastTheOutputsEnd) {
  const std::string chinese = "\xE8\xBD\x89\xE5\xB8\xB3\xE4\xBA\xA4\xE6\x98\x93";  // four characters
  std::string forty;
  for (int k = 0; k < 10; ++k) forty += chinese;
  const struct {
    std::string utf8;
    std::size_t keep;
  } cases[] = {
      {forty, std::string::npos},
      {"12" + forty + "ab", std::string::npos},
      {forty + "\xED\x95\x9C" + forty, std::string::npos},
      {forty + std::string(1, '\0') + "secret", std::string::npos},
      {forty, 33},
      {forty + forty, 2049},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8.size());
    std::string narrow;
    narrow.reserve(1024);
    std::memset(narrow.data(), 0, narrow.capacity() + 1);
    ASSERT_TRUE(script::ToNarrowString(c.utf8, narrow, c.keep));
    ASSERT_FALSE(narrow.empty());
    const char* const end = narrow.data() + narrow.size();
    EXPECT_EQ(std::count_if(end, end + (narrow.capacity() - narrow.size()), [](char b) { return b != '\0'; }), 0)
        << "bytes not zero past the end";
  }
}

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
