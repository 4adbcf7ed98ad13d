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

// Cipher and digest services.
void DesCrypto(Call& c);
void GetSha1Val(Call& c);

}  // namespace script::handlers
