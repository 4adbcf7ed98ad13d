#include "ui/module_flags.h"

namespace ui {

std::int32_t g_clickPollingEnabled = 0;

}  // namespace ui
