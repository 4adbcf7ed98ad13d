// The confirmation content: a short tagged text in code page 950 that the
// page composes, giving the dialog its caption, button texts, heading and up
// to five label/value rows. Taken apart here, with its two rewriting rules
// (line breaks and the amount), into what the dialog shows and what its
// layout needs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ui {

constexpr std::size_t kContentTags = 15;
constexpr std::size_t kSlotBytes = 800;
constexpr std::size_t kMaxValueBytes = kSlotBytes - 1;  // a slot always ends with a terminator
constexpr std::size_t kContentRows = 5;

// Tags in slot order: 0 title, 1 confirm button, 2 cancel button, 3 heading,
// 4 reminder (counted, never shown), 5.. 14 the row tags <Tag1> .. <Tag10>.
enum ContentSlot : std::size_t {
  kSlotTitle = 0,
  kSlotConfirm = 1,
  kSlotCancel = 2,
  kSlotHeading = 3,
  kSlotRemind = 4,
  kSlotTag1 = 5,
};

// The slot of <TagN> (N from 1 to 10).
constexpr std::size_t TagSlot(std::size_t n) { return kSlotTag1 + n - 1; }

struct Content {
  std::array<std::array<char, kSlotBytes>, kContentTags> slots{};
  std::int32_t tagCount = 0;
  // Line breaks each row needs (index 0 is row 1); rows beyond the filled
  // ones stay 0.
  std::array<std::int32_t, kContentRows> extraLines{};
  std::int32_t totalExtraLines = 0;

  std::string_view Slot(std::size_t i) const { return {slots[i].data()}; }
  // Rows the content fills: (tagCount + 1) / 2 - 3, from 0 to 5.
  std::int32_t FilledRows() const;
};

// Byte lengths of the two marks of a tag, for the callers that search for
// tags themselves.
std::string_view OpeningMark(std::size_t slot);
std::string_view ClosingMark(std::size_t slot);

// Finds mark in text from character position `from`, scanning whole
// characters of code page 950 and comparing ASCII letters without case.
// Answers the byte offset, or npos.
std::size_t FindMark(std::string_view text, std::string_view mark, std::size_t from = 0);

// The value between the first opening mark and the first closing mark after
// it; false when either is missing.
bool FindTagValue(std::string_view text, std::string_view open, std::string_view close, std::string_view& value);

// Zeroes everything, then fills every tag's slot from the markup (null reads
// as empty). A value longer than 799 bytes is cut at the last character
// boundary within them, so no half character is ever shown.
void ParseContent(const char* markup, Content& content);

// "%%" in the label and value of every filled row becomes CR LF in place;
// sets extraLines and totalExtraLines.
void ExpandLineBreaks(Content& content);

// For the transaction codes that carry an amount, rewrites that tag's value:
// its first 14 bytes read as a number (as C's atof reads it, whatever the
// process locale), divided by 100, with two decimals and a point.
void FormatAmount(Content& content, std::string_view txnCode);

// The three steps in order: what the dialog does with its markup.
void PrepareContent(const char* markup, std::string_view txnCode, Content& content);

// The leading number of text by the atof rules (blanks, sign, digits, point,
// exponent, hex form, inf and nan), with '.' as the decimal point; 0 when
// there is none.
double ReadLeadingNumber(std::string_view text);

// True for a lead byte of code page 950 followed by a valid trail byte.
bool IsDoubleByteAt(std::string_view text, std::size_t i);

}  // namespace ui
