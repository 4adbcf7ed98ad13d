// The methods that only read the registers, and the version.
#include <cstdio>

#include "lumo_version.h"
#include "script/handlers.h"

namespace script::handlers {

void GetRespData(Call& c) { c.result.SetRegister(c.reg.m_respData); }
void GetRespLength(Call& c) { c.result.SetInt(c.reg.m_respLength); }
void GetRespSNUM(Call& c) { c.result.SetRegister(c.reg.m_respSNUM); }
void GetRespTAC(Call& c) { c.result.SetRegister(c.reg.m_respTAC); }
// No operation produces a date and time or a session key hash.
void GetRespDateTime(Call& c) { c.result.SetString({}); }
void GetSessionKeyHash(Call& c) { c.result.SetString({}); }
void GetLastError(Call& c) { c.result.SetInt(c.reg.m_lastError); }

void GetAPIVersion(Call& c) {
  constexpr unsigned char kVersion[4] = {LUMO_VERSION_MAJOR, LUMO_VERSION_MINOR, LUMO_VERSION_PATCH,
                                         LUMO_VERSION_BUILD};
  char text[8];
  std::snprintf(text, sizeof text, "%c.%c.%c.%c", '0' + kVersion[0], '0' + kVersion[1], '0' + kVersion[2],
                '0' + kVersion[3]);
  c.result.SetString(text);
}

}  // namespace script::handlers
