// Module-wide flag of the confirmation dialog: whether the dialog watches the
// left mouse button over its buttons itself (a browser that swallows the
// clicks, on a system that needs it). Written by every new plug-in instance
// and read by the dialog's modal loop, both on the browser's thread that
// calls the module.
#pragma once

namespace ui {

extern bool g_clickPollingEnabled;

}  // namespace ui
