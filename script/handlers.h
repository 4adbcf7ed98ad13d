// Handlers of the method table, one group per subsystem of operations.
#pragma once
#include "script/methods.h"

namespace script::handlers {

// Registers and version.
void GetRespData(Call& c);
void GetRespLength(Call& c);
void GetRespSNUM(Call& c);
void GetRespTAC(Call& c);
void GetRespDateTime(Call& c);
void GetLastError(Call& c);
void GetAPIVersion(Call& c);
void GetSessionKeyHash(Call& c);

}  // namespace script::handlers
