// Conversions of script arguments to what the operations take.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace script {

// UTF-8 from the page to code page 950 narrow text. Each decoded UTF-16 code
// unit converts as it would on its own (the text goes through the converter
// in one pass); a character without a Big5 form becomes a space. The text ends at the first NUL, as a C string would. False when a
// conversion produces nothing.
bool ToNarrowString(std::string_view utf8, std::string& narrow);

}  // namespace script
