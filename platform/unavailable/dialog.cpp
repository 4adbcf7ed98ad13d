// A platform without an on-screen confirmation dialog: it cannot be
// created, which the transaction treats as a refusal.
#include "platform/dialog.h"

namespace plat {

int RunModalDialog(DialogClient& client) {
  (void)client;
  return -1;
}

}  // namespace plat
