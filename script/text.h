// Conversions of script arguments to what the operations take.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace script {

// No cut: the whole text.
inline constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

// UTF-8 from the page to code page 950 narrow text. Each decoded UTF-16 code
// unit converts as it would on its own (the text goes through the converter
// in one pass); a character without a Big5 form becomes a space. The text
// ends at the first NUL, as a C string would, and is cut after `keep` bytes
// of narrow text: nothing past what the caller uses is decoded or converted.
// ASCII goes straight across, without the UTF-16 form. With `hex` (a text
// its operation refuses at the first character that is neither an ASCII
// digit nor a letter) the text also ends after the first character of
// another script whose bytes are no such character: the refusal is the same
// and the rest is never converted. False when a conversion produces nothing.
bool ToNarrowString(std::string_view utf8, std::string& narrow, std::size_t keep = kWholeText, bool hex = false);

}  // namespace script
