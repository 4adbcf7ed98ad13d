#include "pcsc/trace.h"

#if LUMO_FAILURE_TRACE
#include <string>

#include "platform/platform.h"

namespace pcsc {

void TraceFailure(CallName call, status::Status code, Caller where) {
  std::string line(where);
  line += ": ";
  line += call.text;
  line += " = ";
  line += status::ToText(code);
  plat::WriteTrace(line);
}

}  // namespace pcsc
#endif
