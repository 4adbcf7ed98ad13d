// The cipher and digest services offered to the page.
#include "crypto/script_services.h"
#include "script/handlers.h"

namespace script::handlers {

// DesCrypto(direction, mode, key length, key hex, data hex): the status; the
// output text in m_respData and its length in m_respLength.
void DesCrypto(Call& c) {
  c.result.SetInt(
      crypto::DesCrypto(c.Int(0), c.Int(1), c.Int(2), c.Str(3), c.Str(4), c.reg.m_respData, c.reg.m_respLength));
}

// GetSha1Val(data hex): m_respData, whatever the operation's status.
void GetSha1Val(Call& c) {
  crypto::Sha1OfHex(c.Str(0), c.reg.m_respData);
  c.result.SetString(c.reg.m_respData);
}

}  // namespace script::handlers
