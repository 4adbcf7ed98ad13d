// The login and transaction authorisation methods.
#include <string>

#include "script/handlers.h"
#include "txn/authorise.h"
#include "txn/login.h"

namespace script::handlers {
namespace {

card::OptionalText Text(const Call& c, std::size_t i) { return std::string_view(c.Str(i)); }

// The acquirer fields belong to a login whose SNUM is still current.
void AcquirerField(Call& c, const std::string& field) {
  if (c.reg.m_respSNUM.empty()) {
    c.result.SetString({});
  } else {
    c.result.SetRegister(field);
  }
}

}  // namespace

void LoginAuthen(Call& c) {
  Registers& r = c.reg;
  const txn::LoginOutputs out{r.m_encAcqData, r.m_sha1AcqData, r.m_respSNUM, r.m_respTAC,
                              {r.m_txnIssuer, r.m_txnRemark, r.m_txnAccount}};
  c.result.SetInt(
      txn::LoginAuthen(r.m_readerSlot, Text(c, 3), Text(c, 4), Text(c, 5), out, Text(c, 0), Text(c, 1), Text(c, 2)));
}

void GetEncryptAcqData(Call& c) { AcquirerField(c, c.reg.m_encAcqData); }
void GetSha1AcqData(Call& c) { AcquirerField(c, c.reg.m_sha1AcqData); }
void GetTransactionIssuer(Call& c) { c.result.SetRegister(c.reg.m_txnIssuer); }
void GetTransactionRemark(Call& c) { c.result.SetRegister(c.reg.m_txnRemark); }
void GetTransactionAccount(Call& c) { c.result.SetRegister(c.reg.m_txnAccount); }

void WriteRecordWithSNUMTACProcEx3(Call& c) {
  Registers& r = c.reg;
  c.result.SetInt(txn::WriteRecordWithSnumTacProcEx3(Text(c, 0), Text(c, 1), r.m_readerSlot, c.Int(2), Text(c, 3),
                                                     Text(c, 4), Text(c, 5), Text(c, 6), Text(c, 7), r.m_lastError,
                                                     r.m_readerError, r.m_respSNUM, r.m_respTAC));
}

}  // namespace script::handlers
