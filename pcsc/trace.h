// The failure trace of the card layer: one line per failed call, naming
// the operation, the call and its status, e.g.
//   ConnectCardSlot: SCardConnect = 0x80100069 (SCARD_W_REMOVED_CARD: the card was removed)
// It is what a maintainer needs on a machine whose reader misbehaves. Built
// only with the CMake option LUMO_FAILURE_TRACE (off in release builds);
// otherwise every call below is empty. A line holds compile-time names and
// a status only, so no PIN, key or card byte can reach it.
#pragma once
#include "status/status.h"

// The name of the calling function, as a default argument takes it at the
// call site (GCC and Clang).
#define LUMO_CALLER __builtin_FUNCTION()

namespace pcsc {

using Caller = const char*;

// The name of a call: a literal, never a value of the run.
struct CallName {
  consteval CallName(const char* name) : text(name) {}  // NOLINT: literals convert implicitly
  const char* text;
};

#if LUMO_FAILURE_TRACE
void TraceFailure(CallName call, status::Status code, Caller where = LUMO_CALLER);
#else
inline void TraceFailure(CallName, status::Status, Caller = LUMO_CALLER) {}
#endif

// The status as it is, traced when it is a failure.
inline status::Status Traced(status::Status code, CallName call, Caller where = LUMO_CALLER) {
  if (code != status::kOk) TraceFailure(call, code, where);
  return code;
}

}  // namespace pcsc
