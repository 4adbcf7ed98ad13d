// Module-wide values of the script interface, shared by every instance and
// script object; the newest plug-in instance writes them.
#pragma once
#include <array>

namespace script {

constexpr int kPageAddressBytes = 256;

// The hosting page's address in code page 950, NUL-terminated, at most 255
// bytes; empty when the browser gave none.
extern std::array<char, kPageAddressBytes> g_pageAddress;

}  // namespace script
