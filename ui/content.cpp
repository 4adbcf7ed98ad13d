#include "ui/content.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ui {
namespace {

struct Marks {
  std::string_view open;
  std::string_view close;
};

constexpr Marks kMarks[kContentTags] = {
    {"<Title>", "</Title>"},     {"<Confirm>", "</Confirm>"}, {"<Cancel>", "</Cancel>"},
    {"<Content>", "</Content>"}, {"<Remind>", "</Remind>"},   {"<Tag1>", "</Tag1>"},
    {"<Tag2>", "</Tag2>"},       {"<Tag3>", "</Tag3>"},       {"<Tag4>", "</Tag4>"},
    {"<Tag5>", "</Tag5>"},       {"<Tag6>", "</Tag6>"},       {"<Tag7>", "</Tag7>"},
    {"<Tag8>", "</Tag8>"},       {"<Tag9>", "</Tag9>"},       {"<Tag10>", "</Tag10>"},
};

// The codes that carry an amount and the tag that shows it; tried in order,
// each compared without case over its own length.
struct AmountRule {
  std::string_view code;
  std::size_t tag;
};
constexpr AmountRule kAmountRules[] = {
    {"252", 6},  {"253", 4},  {"254", 4},  {"2561", 4}, {"2562", 4},
    {"2563", 4}, {"2564", 4}, {"251", 4},  {"MV20", 4}, {"FX01", 2},
};
constexpr std::size_t kAmountFieldBytes = 14;

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }

std::size_t CharLength(std::string_view text, std::size_t i) { return IsDoubleByteAt(text, i) ? 2 : 1; }

// Longest prefix of text of at most limit bytes that ends on a character
// boundary.
std::size_t CutAtCharacter(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = i + CharLength(text, i);
    if (next > limit) break;
    i = next;
  }
  return i;
}

void StoreSlot(std::array<char, kSlotBytes>& slot, std::string_view value) {
  slot.fill('\0');
  const std::size_t n = std::min(value.size(), kMaxValueBytes);
  std::memcpy(slot.data(), value.data(), n);
}

// Replaces every "%%" of the slot by CR LF; answers how many.
std::int32_t ExpandSlot(std::array<char, kSlotBytes>& slot) {
  std::int32_t count = 0;
  for (std::size_t i = 0; i + 1 < kSlotBytes && slot[i] != '\0'; ++i) {
    if (slot[i] == '%' && slot[i + 1] == '%') {
      slot[i] = '\r';
      slot[i + 1] = '\n';
      ++count;
      ++i;
    }
  }
  return count;
}

bool IsCBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

// A number too large or too small for a double: what atof answers then.
double OutOfRange(std::string_view number, bool hex) {
  const char exponentMark = hex ? 'P' : 'E';
  for (std::size_t i = 0; i < number.size(); ++i) {
    if (FoldAscii(number[i]) == exponentMark) {
      const bool negative = i + 1 < number.size() && number[i + 1] == '-';
      return negative ? 0.0 : HUGE_VAL;
    }
  }
  return HUGE_VAL;  // only a huge mantissa overflows without exponent
}

}  // namespace

bool IsDoubleByteAt(std::string_view text, std::size_t i) {
  return i + 1 < text.size() && IsLead(static_cast<unsigned char>(text[i])) &&
         IsTrail(static_cast<unsigned char>(text[i + 1]));
}

std::int32_t Content::FilledRows() const {
  const std::int32_t n = (tagCount + 1) / 2 - 3;
  return std::clamp<std::int32_t>(n, 0, static_cast<std::int32_t>(kContentRows));
}

std::string_view OpeningMark(std::size_t slot) { return kMarks[slot].open; }
std::string_view ClosingMark(std::size_t slot) { return kMarks[slot].close; }

std::size_t FindMark(std::string_view text, std::string_view mark, std::size_t from) {
  if (mark.empty()) return std::string_view::npos;
  for (std::size_t i = from; i < text.size(); i += CharLength(text, i)) {
    // A mark is ASCII: a double byte in text never equals any part of it,
    // and the scan never starts inside one.
    if (text.size() - i < mark.size()) break;
    bool same = true;
    for (std::size_t k = 0; k < mark.size() && same; ++k) same = FoldAscii(text[i + k]) == FoldAscii(mark[k]);
    if (same) return i;
  }
  return std::string_view::npos;
}

bool FindTagValue(std::string_view text, std::string_view open, std::string_view close, std::string_view& value) {
  const std::size_t start = FindMark(text, open);
  if (start == std::string_view::npos) return false;
  const std::size_t begin = start + open.size();
  const std::size_t end = FindMark(text, close, begin);
  if (end == std::string_view::npos) return false;
  value = text.substr(begin, end - begin);
  return true;
}

void ParseContent(const char* markup, Content& content) {
  content = Content{};
  const std::string_view text = markup ? std::string_view(markup) : std::string_view();
  for (std::size_t slot = 0; slot < kContentTags; ++slot) {
    std::string_view value;
    if (!FindTagValue(text, kMarks[slot].open, kMarks[slot].close, value)) continue;
    StoreSlot(content.slots[slot], value.substr(0, CutAtCharacter(value, kMaxValueBytes)));
    ++content.tagCount;
  }
}

void ExpandLineBreaks(Content& content) {
  content.extraLines.fill(0);
  content.totalExtraLines = 0;
  const std::int32_t rows = content.FilledRows();
  for (std::int32_t r = 1; r <= rows; ++r) {
    const std::size_t row = static_cast<std::size_t>(r);
    const std::int32_t label = ExpandSlot(content.slots[TagSlot(2 * row - 1)]);
    const std::int32_t value = ExpandSlot(content.slots[TagSlot(2 * row)]);
    content.extraLines[row - 1] = std::max(label, value);
    content.totalExtraLines += content.extraLines[row - 1];
  }
}

double ReadLeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) return 0.0;  // a second sign: no number

  bool hex = false;
  std::chars_format format = std::chars_format::general;
  if (StartsWithNoCase(rest, "0x")) {
    hex = true;
    format = std::chars_format::hex;
    rest.remove_prefix(2);
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    value = OutOfRange(rest.substr(0, static_cast<std::size_t>(end - rest.data())), hex);
  } else if (ec != std::errc()) {
    value = 0.0;  // "0x" with no hex digit after it reads as the 0 before the x
  }
  return negative ? -value : value;
}

void FormatAmount(Content& content, std::string_view txnCode) {
  const AmountRule* rule = nullptr;
  for (const AmountRule& r : kAmountRules) {
    if (StartsWithNoCase(txnCode, r.code)) {
      rule = &r;
      break;
    }
  }
  if (!rule) return;
  auto& slot = content.slots[TagSlot(rule->tag)];
  const std::string_view field = std::string_view(slot.data()).substr(0, kAmountFieldBytes);
  const double amount = ReadLeadingNumber(field) / 100.0;
  // Fixed with two decimals, as "%.2f" in the C locale; the longest double
  // has 309 digits before the point, which the slot holds.
  std::array<char, kSlotBytes> formatted{};
  const auto [end, ec] = std::to_chars(formatted.data(), formatted.data() + kMaxValueBytes, amount,
                                       std::chars_format::fixed, 2);
  if (ec != std::errc()) return;
  StoreSlot(slot, std::string_view(formatted.data(), static_cast<std::size_t>(end - formatted.data())));
}

void PrepareContent(const char* markup, std::string_view txnCode, Content& content) {
  ParseContent(markup, content);
  ExpandLineBreaks(content);
  FormatAmount(content, txnCode);
}

}  // namespace ui
