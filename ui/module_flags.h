// Module-wide flag of the confirmation dialog, written by every new plug-in
// instance: 1 when the dialog watches the left mouse button over its buttons
// itself (a browser that swallows the clicks, on a system that needs it).
#pragma once
#include <cstdint>

namespace ui {

extern std::int32_t g_clickPollingEnabled;

}  // namespace ui
