#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "ui/content.h"

namespace {

using ui::Content;
using ui::TagSlot;

// Code page 950 texts: 確定 (both trail bytes are ASCII letters), 轉帳金額.
constexpr char kConfirmBig5[] = "\xBD\x54\xA9\x77";
constexpr char kAmountBig5[] = "\xC2\xE0\xB1\x62\xAA\xF7\xC3\x42";

std::string Header(bool withRemind = true) {
  std::string m = "<Title>T</Title><Confirm>OK</Confirm><Cancel>NO</Cancel><Content>H</Content>";
  if (withRemind) m += "<Remind>R</Remind>";
  return m;
}

std::string Rows(int pairs) {
  std::string m;
  for (int t = 1; t <= 2 * pairs; ++t) {
    const std::string n = std::to_string(t);
    m += "<Tag" + n + ">v" + n + "</Tag" + n + ">";
  }
  return m;
}

Content Parse(const std::string& markup) {
  Content c;
  ui::ParseContent(markup.c_str(), c);
  return c;
}

TEST(ParseContent, CountsTagsAndRows) {
  struct Case {
    const char* name;
    std::string markup;
    int tags;
    int rows;
  };
  const Case cases[] = {
      {"five header tags and three pairs", Header() + Rows(3), 11, 3},
      {"no reminder: the third pair is not shown", Header(false) + Rows(3), 10, 2},
      {"all fifteen", Header() + Rows(5), 15, 5},
      {"header only", Header(), 5, 0},
      {"nothing", "", 0, 0},
      {"text without tags", "just words <Tag1 >", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Content content = Parse(c.markup);
    EXPECT_EQ(content.tagCount, c.tags);
    EXPECT_EQ(content.FilledRows(), c.rows);
  }
  const Content all = Parse(Header() + Rows(5));
  EXPECT_EQ(all.Slot(ui::kSlotTitle), "T");
  EXPECT_EQ(all.Slot(ui::kSlotRemind), "R");
  EXPECT_EQ(all.Slot(TagSlot(1)), "v1");
  EXPECT_EQ(all.Slot(TagSlot(10)), "v10");
}

TEST(ParseContent, FindsEachTagFromTheStart) {
  struct Case {
    const char* name;
    std::string markup;
    std::size_t slot;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {"marks in other letter cases", "<title>x</TITLE>", ui::kSlotTitle, true, "x"},
      {"empty value counts", "<Remind></Remind>", ui::kSlotRemind, true, ""},
      {"no closing mark", "<Tag3>open", TagSlot(3), false, ""},
      {"closing mark only before the opening", "</Tag3>x<Tag3>y", TagSlot(3), false, ""},
      {"<Tag1> is not the start of <Tag10>", "<Tag10>ten</Tag10>", TagSlot(1), false, ""},
      {"</Tag1> is not </Tag10>", "<Tag1>a</Tag10>b</Tag1>", TagSlot(1), true, "a</Tag10>b"},
      {"a later repetition is ignored", "<Tag2>one</Tag2><Tag2>two</Tag2>", TagSlot(2), true, "one"},
      {"outer value keeps inner marks", "<Content>a<Tag1>b</Tag1></Content>", ui::kSlotHeading, true,
       "a<Tag1>b</Tag1>"},
      {"inner tag found too", "<Content>a<Tag1>b</Tag1></Content>", TagSlot(1), true, "b"},
      {"the order of tags does not matter", "<Tag2>2</Tag2><Tag1>1</Tag1>", TagSlot(1), true, "1"},
      {"Big5 around and inside", std::string(kAmountBig5) + "<Tag5>" + kConfirmBig5 + "</Tag5>" + kConfirmBig5,
       TagSlot(5), true, kConfirmBig5},
      {"values keep the case of double bytes", std::string("<Tag5>\xBD\x74\xBD\x54</Tag5>"), TagSlot(5), true,
       "\xBD\x74\xBD\x54"},
      {"a lead byte without trail does not hide a mark", "\xBD<Title>x</Title>", ui::kSlotTitle, true, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Content content = Parse(c.markup);
    EXPECT_EQ(content.Slot(c.slot), c.value);
    std::string_view value;
    EXPECT_EQ(ui::FindTagValue(c.markup, ui::OpeningMark(c.slot), ui::ClosingMark(c.slot), value), c.found);
  }
  EXPECT_EQ(Parse("<Tag3>open").tagCount, 0);
}

TEST(ParseContent, LongValuesKeep799BytesAndWholeCharacters) {
  struct Case {
    const char* name;
    std::string value;
    std::string kept;
  };
  std::string big5;
  for (int i = 0; i < 500; ++i) big5 += kConfirmBig5 + 2 * (i % 2);  // 2 bytes per character
  const Case cases[] = {
      {"1000 ASCII bytes", std::string(1000, 'a'), std::string(799, 'a')},
      {"799 exactly", std::string(799, 'b'), std::string(799, 'b')},
      {"a double byte across the cut is left out", big5, big5.substr(0, 798)},
      // Appended, not concatenated: GCC 12 misreads the latter at -O2 (-Wrestrict).
      {"one ASCII then double bytes end at 799", std::string("x").append(big5),
       std::string("x").append(big5.substr(0, 798))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Content content = Parse("<Tag2>" + c.value + "</Tag2>");
    EXPECT_EQ(content.Slot(TagSlot(2)), c.kept);
    EXPECT_EQ(content.slots[TagSlot(2)][ui::kMaxValueBytes], '\0');
  }
}

TEST(ExpandLineBreaks, ReplacesPairsInFilledRowsOnly) {
  Content c = Parse(Header() + "<Tag1>a%%b</Tag1><Tag2>1%%2%%3</Tag2><Tag3>%%%</Tag3><Tag4>x</Tag4>" +
                    "<Tag5>%%</Tag5>" + "<Title2>");
  // 5 header tags + 5 row tags: two rows filled, <Tag5> left as it is.
  ASSERT_EQ(c.FilledRows(), 2);
  c.slots[ui::kSlotTitle] = {'%', '%'};
  ui::ExpandLineBreaks(c);
  EXPECT_EQ(c.Slot(TagSlot(1)), "a\r\nb");
  EXPECT_EQ(c.Slot(TagSlot(2)), "1\r\n2\r\n3");
  EXPECT_EQ(c.Slot(TagSlot(3)), "\r\n%");
  EXPECT_EQ(c.Slot(TagSlot(5)), "%%");
  EXPECT_EQ(c.Slot(ui::kSlotTitle), "%%");
  EXPECT_EQ(c.extraLines[0], 2);
  EXPECT_EQ(c.extraLines[1], 1);
  EXPECT_EQ(c.extraLines[2], 0);
  EXPECT_EQ(c.totalExtraLines, 3);
}

TEST(FormatAmount, RewritesTheTagOfTheCode) {
  struct Case {
    const char* code;
    std::size_t tag;
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {"252", 6, "00000000000150", "1.50"},
      {"2563", 4, "00000000000100", "1.00"},
      {"2561", 4, "00000001234567", "12345.67"},
      {"253", 4, "00000000000001", "0.01"},
      {"254", 4, "12345678901234", "123456789012.34"},
      {"251", 4, "00000000000150", "1.50"},
      {"mv20", 4, "00000000000150", "1.50"},
      {"FX01", 2, "00000000000150", "1.50"},
      {"2521", 6, "00000000000150", "1.50"},  // "252" over its three characters
      {"2566", 4, "00000000000150", "00000000000150"},
      {"258", 4, "00000000000150", "00000000000150"},
      {"25", 4, "00000000000150", "00000000000150"},
      {"252", 4, "00000000000150", "00000000000150"},  // the other tag stays
      {"251", 4, "", "0.00"},
      {"251", 4, "no digits", "0.00"},
      {"251", 4, "00000000000150999", "1.50"},  // past the 14th byte is dropped
      {"251", 4, "  -250", "-2.50"},
      {"251", 4, "+1.5e2xyz", "1.50"},
      {"251", 4, "0x1F4", "5.00"},
      {"251", 4, "1e999", "inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.value);
    Content content;
    ui::PrepareContent(("<Tag2>" + std::string(c.value) + "</Tag2><Tag4>" + c.value + "</Tag4><Tag6>" + c.value +
                        "</Tag6>")
                           .c_str(),
                       c.code, content);
    EXPECT_EQ(content.Slot(TagSlot(c.tag)), c.shown);
  }
}

TEST(ReadLeadingNumber, ReadsAsAtofInTheCLocale) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"", 0.0},        {"abc", 0.0},       {" \t\n12", 12.0}, {"-7.25", -7.25}, {"+3", 3.0},
      {"+-3", 0.0},     {"1e2", 100.0},     {"1e", 1.0},       {"1e+", 1.0},     {".5", 0.5},
      {"5.", 5.0},      {"0x10", 16.0},     {"0xg", 0.0},      {"-0x1p1", -2.0}, {"1,5", 1.0},
      {"1e-999", 0.0},  {"00000000000150", 150.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::ReadLeadingNumber(c.text), c.value);
  }
}

TEST(ReadLeadingNumber, AProcessLocaleWithADecimalCommaChangesNothing) {
  const char* names[] = {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "de-DE"};
  bool set = false;
  for (const char* name : names) set = set || std::setlocale(LC_ALL, name) != nullptr;
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this system";
  Content content;
  ui::PrepareContent("<Tag4>12.6</Tag4>", "2561", content);
  const std::string lconvPoint = std::localeconv()->decimal_point;
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(lconvPoint, ",");
  EXPECT_EQ(content.Slot(TagSlot(4)), "0.13");
}

}  // namespace
