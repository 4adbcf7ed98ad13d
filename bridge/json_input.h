// What the bridge reads as JSON comes from pages and local programs: it is
// bounded as it is parsed, so no value nested without bound reaches a copy
// or a dump (both recurse), its size is the message's (at most 1 MiB), and
// text that is not valid Unicode is repaired, not refused, so that the
// answer still names its call.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/np_browser.h"

namespace bridge {

// A call needs three levels (the call, its argument list, an argument).
constexpr int kMaxJsonDepth = 16;
// The value of text. error is set when the text is no JSON (the value is
// then discarded) or nested too deep (the value is then what lies within
// the limit: enough to name the call in the refusal).
// Most text is read by a streaming reader (ReadPlainJson); what it declines
// goes to the tree parser (ParseBoundedFully), with the same result.
Json ParseBounded(std::string_view text, std::string* error);

// The tree parser's way: text parsed with the bound, then once more repaired
// (RepairUnicode) when it is no JSON as it is.
Json ParseBoundedFully(std::string_view text, std::string* error);

// The common case, read without a tree parser: true, with the value
// ParseBoundedFully makes, when text is JSON as it is (valid UTF-8 without
// escaped lone surrogates, no byte-order mark, numbers within the
// floating-point range) nested within the bound; false otherwise (value is
// then unspecified).
bool ReadPlainJson(std::string_view text, Json& value);

// text with every byte that is no part of valid UTF-8, and every \u escape
// of a lone surrogate, replaced by U+FFFD (as the browser's encoder treats a
// lone surrogate in a request body).
std::string RepairUnicode(std::string_view text);

}  // namespace bridge
