// The page origin check: each plug-in instance decides once, from its own
// page's address, whether the methods that reach the card serve that page.
#pragma once
#include <cstdint>
#include <string_view>

#include "status/status.h"

namespace script {

enum class PageAdmission : std::uint8_t { Refused, Admitted };

// Admits a page when its address, as the browser's UTF-8 bytes, is ASCII
// without control characters and its origin (scheme, host, port) is one of
// the origins the deployment sealed into the module. The bytes are judged
// before any conversion: a lossy one could turn a foreign address into the
// bank's (a NUL after the host, overlong forms of "/" or of letters).
PageAdmission AdmitPage(std::string_view utf8Address);

// The warning box of a refused page.
void ShowPageRefusedBox();

}  // namespace script
