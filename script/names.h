// Every name the identifier table holds: the dispatched methods, the names
// that have no operation, and the property and window names.
#pragma once
#include <array>
#include <string_view>

namespace script {

inline constexpr std::array<std::string_view, 58> kMethodIndex = {
    // registers and version
    "GetRespData", "GetRespLength", "GetRespSNUM", "GetRespTAC", "GetRespDateTime", "GetLastError",
    "GetAPIVersion", "GetSessionKeyHash",
    // readers
    "ListReaders", "ListReadersString", "GetReaderNumber", "GetReaderName", "ConnectReader",
    // card session
    "ConnectCard", "ReConnectCard", "CheckCardInsert", "DisconnectReader", "DisconnectCard",
    "GetCardStatus",
    // reader and driver information
    "GetReaderStatus", "ListWinscardInfo", "GetWinscardProperty",
    // card data
    "ListEF1001Accounts", "GetEF1001TotalAccounts", "GetEF1001Account", "ListEF1002Accounts",
    "GetEF1002TotalAccounts", "GetEF1002Account", "ListEF1001AccountString", "ListEF1002AccountString",
    "GetIssuerBank", "GetICCRemark", "ReadCardSN",
    // PIN
    "VerifyPIN", "VerifyPINEx2", "ChangePIN", "ChangePINEx2",
    // direct card commands
    "FiscSelectAID", "FiscSelectDF", "FiscSelectEF", "FiscUpdateRecord", "FiscTerminalAuthentication",
    "FiscUnlockPINKey", "FiscVerifyPIN",
    // ciphers and digests
    "DesCrypto", "GetSha1Val",
    // login and transactions
    "LoginAuthen", "GetEncryptAcqData", "GetSha1AcqData", "GetTransactionIssuer", "GetTransactionRemark",
    "GetTransactionAccount", "WriteRecordWithSNUMTACProcEx3",
    // direct card commands with response data
    "FiscReadRecord", "FiscReadAllRecordS", "FiscWriteRecordWithSNUMTAC", "FiscGenerateRandomNumber",
    "FiscTransmit",
};

// Known to the identifier table, answered like unknown names.
inline constexpr std::array<std::string_view, 25> kNamesWithoutOperation = {
    "AccountInquiryEx2", "AccountInquiryEx3", "AccountTransferEx2", "AccountTransferEx3",
    "AccountPaymentEx2", "AccountPaymentEx3", "AccountPayTaxEx2", "AccountPayTaxEx3",
    "AccountWithdrawEx2", "AccountWithdrawEx3", "AccountPurchaseEx2", "AccountPurchaseEx3",
    "WriteRecordWithSNUMTACProc", "WriteRecordWithSNUMTACProcEx2", "DES", "MAC", "DESEncipher",
    "DESDecipher", "ConvertHexToInt", "ConvertIntToHex", "VerifyRN1andGenerateRN2", "GetEncryptRN2",
    "GetRncryptHashRN2", "VerifySessionKeyHash", "PlayNumber",
};

inline constexpr std::string_view kNameLocation = "location";
inline constexpr std::string_view kNameHref = "href";
inline constexpr std::string_view kNameFoof = "foof";
inline constexpr std::string_view kNamePluginObj = "pluginobj";
inline constexpr std::string_view kNameBar = "bar";
inline constexpr std::string_view kNamePluginType = "PluginType";

inline constexpr std::array<std::string_view, 6> kPropertyNames = {
    kNameLocation, kNameHref, kNameFoof, kNamePluginObj, kNameBar, kNamePluginType,
};

}  // namespace script
