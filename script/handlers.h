// Handlers of the method table, one group per subsystem of operations.
#pragma once
#include <cstddef>

#include "script/methods.h"

namespace script::handlers {

// FiscReadRecord's and FiscUpdateRecord's record number: a text of more
// characters has no number, refused before the operation.
inline constexpr std::size_t kRecordTextChars = 2;

// Registers and version.
void GetRespData(Call& c);
void GetRespLength(Call& c);
void GetRespSNUM(Call& c);
void GetRespTAC(Call& c);
void GetRespDateTime(Call& c);
void GetLastError(Call& c);
void GetAPIVersion(Call& c);
void GetSessionKeyHash(Call& c);

// Readers, card session, reader and driver information.
void ListReaders(Call& c);
void ListReadersString(Call& c);
void GetReaderNumber(Call& c);
void GetReaderName(Call& c);
void ConnectReader(Call& c);
void ConnectCard(Call& c);
void ReConnectCard(Call& c);
void CheckCardInsert(Call& c);
void DisconnectReader(Call& c);
void DisconnectCard(Call& c);
void GetCardStatus(Call& c);
void GetReaderStatus(Call& c);
void ListWinscardInfo(Call& c);
void GetWinscardProperty(Call& c);

// Card data.
void ListEF1001Accounts(Call& c);
void ListEF1002Accounts(Call& c);
void GetEF1001TotalAccounts(Call& c);
void GetEF1002TotalAccounts(Call& c);
void GetEF1001Account(Call& c);
void GetEF1002Account(Call& c);
void ListEF1001AccountString(Call& c);
void ListEF1002AccountString(Call& c);
void GetIssuerBank(Call& c);
void GetICCRemark(Call& c);
void ReadCardSN(Call& c);

// PIN verification and change.
void VerifyPIN(Call& c);
void ChangePIN(Call& c);

// Direct card commands.
void FiscSelectAID(Call& c);
void FiscSelectDF(Call& c);
void FiscSelectEF(Call& c);
void FiscUpdateRecord(Call& c);
void FiscTerminalAuthentication(Call& c);
void FiscUnlockPINKey(Call& c);
void FiscVerifyPIN(Call& c);
void FiscReadRecord(Call& c);
void FiscReadAllRecordS(Call& c);
void FiscGenerateRandomNumber(Call& c);
void FiscWriteRecordWithSNUMTAC(Call& c);
void FiscTransmit(Call& c);

// Login and transaction authorisation.
void LoginAuthen(Call& c);
void GetEncryptAcqData(Call& c);
void GetSha1AcqData(Call& c);
void GetTransactionIssuer(Call& c);
void GetTransactionRemark(Call& c);
void GetTransactionAccount(Call& c);
void WriteRecordWithSNUMTACProcEx3(Call& c);

// Cipher and digest services.
void DesCrypto(Call& c);
void GetSha1Val(Call& c);

}  // namespace script::handlers
