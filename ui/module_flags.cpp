#include "ui/module_flags.h"

namespace ui {

bool g_clickPollingEnabled = false;

}  // namespace ui
