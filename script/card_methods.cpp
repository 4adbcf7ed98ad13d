// The card data, PIN and direct card command methods.
#include <string>

#include "card/data.h"
#include "card/direct.h"
#include "card/pin.h"
#include "script/handlers.h"

namespace script::handlers {
namespace {

static_assert(kAccountSlots == card::kAccountListSlots, "the account lists fill the registers directly");

card::OptionalText Text(const Call& c, std::size_t i) { return std::string_view(c.Str(i)); }

card::StatusRegisters StatusRegs(Registers& r) { return {r.m_lastError, r.m_readerError}; }
card::ResponseOutputs Outputs(Registers& r) { return {StatusRegs(r), r.m_respLength, r.m_respData}; }

// A string method: the text on success, else the status in m_lastError and
// an empty string.
void StringOrLastError(Call& c, status::Status st, const std::string& text) {
  if (st != status::kOk) {
    c.reg.m_lastError = st;
    c.result.SetString({});
    return;
  }
  c.result.SetString(text);
}

void ReadAccount(Call& c, const card::AccountFile& file) {
  const status::Status st = card::ReadAccount(c.reg.m_readerSlot, file, c.Int(0), c.reg.m_account);
  StringOrLastError(c, st, c.reg.m_account);
}

void TotalAccounts(Call& c, std::int32_t& count) {
  if (count <= 0) count = -1;
  c.result.SetInt(count);
}

// A record number of one character gets a leading "0"; longer than two has
// no number.
bool RecordText(const Call& c, std::size_t i, std::string& out) {
  out = c.Str(i);
  if (out.size() > kRecordTextChars) return false;
  if (out.size() == 1) out.insert(out.begin(), '0');
  return true;
}

}  // namespace

void ListEF1001Accounts(Call& c) {
  Registers& r = c.reg;
  c.result.SetInt(card::ListEf1001Accounts(r.m_readerSlot, r.m_ef1001Count, r.m_account, r.m_ef1001List));
}
void ListEF1002Accounts(Call& c) {
  Registers& r = c.reg;
  c.result.SetInt(card::ListEf1002Accounts(r.m_readerSlot, r.m_ef1002Count, r.m_account, r.m_ef1002List));
}
void GetEF1001TotalAccounts(Call& c) { TotalAccounts(c, c.reg.m_ef1001Count); }
void GetEF1002TotalAccounts(Call& c) { TotalAccounts(c, c.reg.m_ef1002Count); }
void GetEF1001Account(Call& c) { ReadAccount(c, card::kAccounts16); }
void GetEF1002Account(Call& c) { ReadAccount(c, card::kAccounts24); }

void ListEF1001AccountString(Call& c) {
  const status::Status st = card::ListEf1001AccountString(c.reg.m_readerSlot, c.reg.m_ef1001String);
  StringOrLastError(c, st, c.reg.m_ef1001String);
}
void ListEF1002AccountString(Call& c) {
  const status::Status st = card::ListEf1002AccountString(c.reg.m_readerSlot, c.reg.m_ef1002String);
  StringOrLastError(c, st, c.reg.m_ef1002String);
}

void GetIssuerBank(Call& c) {
  std::string text;
  StringOrLastError(c, card::ReadIssuerBank(c.reg.m_readerSlot, text), text);
}
void GetICCRemark(Call& c) {
  std::string text;
  StringOrLastError(c, card::ReadIccRemark(c.reg.m_readerSlot, text), text);
}
void ReadCardSN(Call& c) {
  std::string text;
  StringOrLastError(c, card::ReadCardSerial(c.reg.m_readerSlot, text), text);
}

// VerifyPINEx2 and ChangePINEx2 share these handlers: the extra arguments of
// ChangePIN are not used by the operation.
void VerifyPIN(Call& c) { c.result.SetInt(card::VerifyPin(Text(c, 0), Text(c, 1), Text(c, 2))); }
void ChangePIN(Call& c) { c.result.SetInt(card::ChangePin(Text(c, 0), Text(c, 1), Text(c, 2), Text(c, 3))); }

void FiscSelectAID(Call& c) { c.result.SetInt(card::SelectApplicationOp(c.reg.m_readerSlot)); }

void FiscSelectDF(Call& c) {
  const status::Status st = card::SelectDfOp(c.reg.m_readerSlot, Text(c, 0));
  c.reg.m_lastError = c.reg.m_readerError = st;
  c.result.SetInt(st);
}
void FiscSelectEF(Call& c) {
  const status::Status st = card::SelectEfOp(c.reg.m_readerSlot, Text(c, 0));
  c.reg.m_lastError = c.reg.m_readerError = st;
  c.result.SetInt(st);
}

void FiscUpdateRecord(Call& c) {
  std::string record;
  if (!RecordText(c, 0, record)) {
    c.result.SetInt(status::kValueOutOfRange);
    return;
  }
  c.result.SetInt(card::UpdateRecordOp(c.reg.m_readerSlot, std::string_view(record), c.Int(1), Text(c, 2),
                                       StatusRegs(c.reg)));
}

void FiscTerminalAuthentication(Call& c) {
  c.result.SetInt(card::TerminalAuthenticateOp(c.reg.m_readerSlot, Text(c, 0), Text(c, 1), StatusRegs(c.reg)));
}
void FiscUnlockPINKey(Call& c) {
  c.result.SetInt(card::UnlockPinOp(c.reg.m_readerSlot, Text(c, 0), StatusRegs(c.reg)));
}
void FiscVerifyPIN(Call& c) {
  c.result.SetInt(card::VerifyPinTextOp(c.reg.m_readerSlot, Text(c, 0), StatusRegs(c.reg)));
}

void FiscReadRecord(Call& c) {
  std::string record;
  if (!RecordText(c, 0, record)) {
    c.result.SetInt(status::kValueOutOfRange);
    return;
  }
  c.result.SetInt(card::ReadRecordOp(c.reg.m_readerSlot, std::string_view(record), Outputs(c.reg)));
}
void FiscReadAllRecordS(Call& c) { c.result.SetInt(card::ReadAllRecordsOp(c.reg.m_readerSlot, Outputs(c.reg))); }
void FiscGenerateRandomNumber(Call& c) {
  c.result.SetInt(card::GenerateRandomOp(c.reg.m_readerSlot, Outputs(c.reg)));
}
void FiscWriteRecordWithSNUMTAC(Call& c) {
  c.result.SetInt(
      card::WriteRecordWithSnumTacOp(c.reg.m_readerSlot, Text(c, 0), c.Int(1), Text(c, 2), Outputs(c.reg)));
}
void FiscTransmit(Call& c) {
  c.result.SetInt(card::TransmitOp(c.reg.m_readerSlot, c.Int(0), Text(c, 1), Outputs(c.reg)));
}

}  // namespace script::handlers
