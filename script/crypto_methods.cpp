// The cipher and digest services offered to the page.
#include "crypto/script_services.h"
#include "crypto/secret.h"
#include "script/handlers.h"

namespace script::handlers {

// DesCrypto(direction, mode, key length, key hex, data hex): the status; the
// output text in m_respData and its length in m_respLength. The output is
// made in a text of its own: growing the register in place would free its
// old buffer, an earlier plaintext perhaps, unwiped.
void DesCrypto(Call& c) {
  crypto::WipedString text;
  const status::Status st = crypto::DesCrypto(c.Int(0), c.Int(1), c.Int(2), c.Str(3), c.Str(4), text, c.reg.m_respLength);
  if (st == status::kOk) crypto::KeepString(c.reg.m_respData, text);
  c.result.SetInt(st);
}

// GetSha1Val(data hex): m_respData, whatever the operation's status.
void GetSha1Val(Call& c) {
  crypto::WipedString digest;
  if (crypto::Sha1OfHex(c.Str(0), digest) == status::kOk) crypto::KeepString(c.reg.m_respData, digest);
  c.result.SetRegister(c.reg.m_respData);
}

}  // namespace script::handlers
