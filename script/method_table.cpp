// The script methods that have an operation. Rows use the notation of the
// method tables: S a string, I(a, b) an integer in [a, b]; SUpTo(n) a string
// of which its operation reads no more than n narrow bytes (one past the
// length it refuses over, where the refusal comes before anything else looks
// at the text), SUnread one it never reads; Needs() a smaller
// minimum count; OnMissing/OnBadArgument a method's own failure answers;
// StringResult a method that answers a string; Guarded/GuardedWithBox a
// method that serves only an admitted page (see Guard).
#include <algorithm>

#include "card/direct.h"
#include "card/pin.h"
#include "card/write_with_tac.h"
#include "crypto/script_services.h"
#include "crypto/session.h"
#include "pcsc/slot.h"
#include "script/handlers.h"
#include "script/names.h"
#include "status/status.h"
#include "txn/authorise.h"
#include "txn/login.h"

namespace script {
namespace {

using namespace handlers;

// A reader's name as the session operations take it: refused over its
// length before anything else looks at it, so one byte more is all they see.
constexpr ArgRule kReaderName = SUpTo(pcsc::kMaxReaderNameChars + 1);
// The PIN methods' extra reader list, kept only up to its longest.
constexpr ArgRule kPinReaderList = SUpTo(card::kMaxListChars + 1);
// A record number of more characters than it may have is refused at once.
constexpr ArgRule kRecordNumber = SUpTo(kRecordTextChars + 1);
// The page's length of a text (0 to 256), and a text it must match: one
// longer than the longest length matches none.
constexpr ArgRule kTextLength = I(0, card::kMaxLengthArgument);
constexpr ArgRule kTextOfLength = SUpTo(card::kMaxLengthArgument + 1);
// The login's and the authorisation's: the list as far as the
// classification reads it, the PIN refused over its length before its
// digits, the session key's texts refused over theirs.
constexpr ArgRule kTxnReaderList = SUpTo(txn::kListChars);
constexpr ArgRule kTxnPin = SUpTo(card::kMaxPinChars + 1);
constexpr ArgRule kWrappedKey = SUpTo(crypto::kMaxWrappedKeyChars + 1);
constexpr ArgRule kKeyDigest = SUpTo(crypto::kDigestChars + 1);

constexpr MethodRow kMethods[] = {
    // registers and version: open to every page
    Method("GetRespData", {}, GetRespData).StringResult(),
    Method("GetRespLength", {}, GetRespLength).CountResult(),
    Method("GetRespSNUM", {}, GetRespSNUM).StringResult(),
    Method("GetRespTAC", {}, GetRespTAC).StringResult(),
    Method("GetRespDateTime", {}, GetRespDateTime).StringResult(),
    Method("GetLastError", {}, GetLastError),
    Method("GetAPIVersion", {}, GetAPIVersion).StringResult(),
    Method("GetSessionKeyHash", {}, GetSessionKeyHash).StringResult(),

    // readers
    Method("ListReaders", {}, ListReaders).Guarded(),
    Method("ListReadersString", {}, ListReadersString).StringResult().Guarded(),
    Method("GetReaderNumber", {}, GetReaderNumber).CountResult().Guarded(),
    Method("GetReaderName", {I(0, 4)}, GetReaderName)
        .OnFailure(EmptyStringWithLastError(status::kArgumentMissing))
        .StringResult()
        .Guarded(),
    // (the name reaches the service whole: no length rule of its own)
    Method("ConnectReader", {S}, ConnectReader).GuardedWithBox(),
    // card session (a name refused over its length before anything else)
    Method("ConnectCard", {kReaderName}, ConnectCard).GuardedWithBox(),
    Method("ReConnectCard", {kReaderName, I(0, 1)}, ReConnectCard).GuardedWithBox(),
    Method("CheckCardInsert", {kReaderName}, CheckCardInsert).Guarded(),
    Method("DisconnectReader", {kReaderName}, DisconnectReader).Guarded(),
    Method("DisconnectCard", {kReaderName}, DisconnectCard).Guarded(),
    Method("GetCardStatus", {}, GetCardStatus).StringResult().Guarded(),
    // reader and driver information
    Method("GetReaderStatus", {kReaderName, I(0, 2)}, GetReaderStatus)
        .OnMissing(ZeroWithLastError(status::kArgumentMissing))
        .OnBadArgument(EmptyStringWithLastError(status::kArgumentMissing))
        .StringResult()
        .Guarded(),
    Method("ListWinscardInfo", {}, ListWinscardInfo).Guarded(),
    Method("GetWinscardProperty", {I(0, 2)}, GetWinscardProperty).OnFailure(kFailEmptyString).StringResult().Guarded(),
    // card data
    Method("ListEF1001Accounts", {}, ListEF1001Accounts).Guarded(),
    Method("GetEF1001TotalAccounts", {}, GetEF1001TotalAccounts).CountResult().Guarded(),
    Method("GetEF1001Account", {I(0, 8)}, GetEF1001Account)
        .OnMissing(ZeroWithLastError(status::kArgumentMissing))
        .OnBadArgument(EmptyStringWithLastError(status::kFailed))
        .StringResult()
        .Guarded(),
    Method("ListEF1002Accounts", {}, ListEF1002Accounts).Guarded(),
    Method("GetEF1002TotalAccounts", {}, GetEF1002TotalAccounts).CountResult().Guarded(),
    Method("GetEF1002Account", {I(0, 8)}, GetEF1002Account)
        .OnMissing(ZeroWithLastError(status::kArgumentMissing))
        .OnBadArgument(EmptyStringWithLastError(status::kFailed))
        .StringResult()
        .Guarded(),
    Method("ListEF1001AccountString", {}, ListEF1001AccountString).StringResult().Guarded(),
    Method("ListEF1002AccountString", {}, ListEF1002AccountString).StringResult().Guarded(),
    Method("GetIssuerBank", {}, GetIssuerBank).StringResult().Guarded(),
    Method("GetICCRemark", {}, GetICCRemark).StringResult().Guarded(),
    Method("ReadCardSN", {}, ReadCardSN).StringResult().Guarded(),
    // PIN
    // PIN (VerifyPIN refuses a PIN over 12 characters before its digits are
    // looked at; ChangePIN one over 20 before it connects, and a keypad
    // change ignores any shorter one)
    Method("VerifyPIN", {kReaderName, kPinReaderList, SUpTo(card::kMaxPinChars + 1)}, VerifyPIN).Guarded(),
    Method("VerifyPINEx2", {kReaderName, kPinReaderList, SUpTo(card::kMaxPinChars + 1)}, VerifyPIN).Guarded(),
    Method("ChangePIN",
           {kReaderName, kPinReaderList, SUpTo(card::kPinFieldChars + 1), SUpTo(card::kPinFieldChars + 1), SUnread,
            I(0, 1)},
           ChangePIN)
        .Guarded(),
    Method("ChangePINEx2",
           {kReaderName, kPinReaderList, SUpTo(card::kPinFieldChars + 1), SUpTo(card::kPinFieldChars + 1)}, ChangePIN)
        .Guarded(),
    // direct card commands (each text's length checked before its digits;
    // the key reference is its first two characters)
    Method("FiscSelectAID", {}, FiscSelectAID).Guarded(),
    Method("FiscSelectDF", {SUpTo(card::kFileIdChars + 1)}, FiscSelectDF).Guarded(),
    Method("FiscSelectEF", {SUpTo(card::kFileIdChars + 1)}, FiscSelectEF).Guarded(),
    Method("FiscUpdateRecord", {kRecordNumber, kTextLength, kTextOfLength}, FiscUpdateRecord).Guarded(),
    Method("FiscTerminalAuthentication",
           {SUpTo(card::kKeyReferenceChars), SUpTo(card::kMaxAuthenticationChars + 1)}, FiscTerminalAuthentication)
        .Guarded(),
    Method("FiscUnlockPINKey", {SUpTo(card::kUnblockChars + 1)}, FiscUnlockPINKey).Guarded(),
    Method("FiscVerifyPIN", {SUpTo(card::kMaxPinTextChars + 1)}, FiscVerifyPIN).Guarded(),
    // direct card commands with response data (the write's data: its first
    // n bytes, n at most 256)
    Method("FiscReadRecord", {kRecordNumber}, FiscReadRecord).Guarded(),
    Method("FiscReadAllRecordS", {}, FiscReadAllRecordS).Guarded(),
    Method("FiscWriteRecordWithSNUMTAC",
           {SUpTo(card::kParameterChars + 1), kTextLength, SUpTo(card::kMaxLengthArgument)},
           FiscWriteRecordWithSNUMTAC)
        .Guarded(),
    Method("FiscGenerateRandomNumber", {}, FiscGenerateRandomNumber).Guarded(),
    Method("FiscTransmit", {kTextLength, kTextOfLength}, FiscTransmit).Guarded(),
    // login and transaction authorisation; the login's registers stay open
    // (the session key's digest and wrapped form, the acquirer data and the
    // reader name refused over their lengths before anything else reads
    // them; the list read to its first 1023 characters; the PIN refused
    // over 12 before its digits)
    Method("LoginAuthen",
           {SUpTo(txn::kMaxLoginReaderChars + 1), kTxnReaderList, kTxnPin, kWrappedKey, kKeyDigest,
            SUpTo(txn::kMaxAcquirerChars + 1)},
           LoginAuthen)
        .Guarded(),
    Method("GetEncryptAcqData", {}, GetEncryptAcqData).StringResult(),
    Method("GetSha1AcqData", {}, GetSha1AcqData).StringResult(),
    Method("GetTransactionIssuer", {}, GetTransactionIssuer).StringResult(),
    Method("GetTransactionRemark", {}, GetTransactionRemark).StringResult(),
    Method("GetTransactionAccount", {}, GetTransactionAccount).StringResult(),
    // (the same rules; the record no longer than the longest length, the
    // confirmation content searched and shown whole)
    Method("WriteRecordWithSNUMTACProcEx3",
           {kReaderName, kTxnReaderList, I(1, txn::kMaxRecordTextChars), SUpTo(txn::kMaxRecordTextChars + 1), kTxnPin,
            S, kWrappedKey, kKeyDigest},
           WriteRecordWithSNUMTACProcEx3)
        .GuardedWithBox(),
    // cipher and digest services: pure, open to every page
    // (a key's first 2 * 24 characters at most; data refused over its limit;
    // a digest of the first 4096 characters, refused at a character that is
    // no digit)
    Method("DesCrypto",
           {I(0, 1), I(0, 2), I(8, 24), SUpTo(crypto::kMaxDesKeyChars), SUpTo(crypto::kMaxDesCryptoDataChars + 1)},
           DesCrypto),
    Method("GetSha1Val", {HexUpTo(crypto::kMaxSha1Chars)}, GetSha1Val).OnMissing(kFailEmptyString).StringResult(),
};

// The index (names.h) and the rows name the same methods, each once: a row
// without an index entry would never be dispatched, an index entry without
// a row would be a known name answered as unknown.
constexpr bool EveryRowIsIndexed() {
  for (const MethodRow& row : kMethods) {
    if (std::count(kMethodIndex.begin(), kMethodIndex.end(), row.name) != 1) return false;
  }
  return true;
}
constexpr bool EveryIndexedNameHasOneRow() {
  for (std::string_view name : kMethodIndex) {
    if (std::count_if(std::begin(kMethods), std::end(kMethods), [&](const MethodRow& r) { return r.name == name; }) !=
        1)
      return false;
  }
  return true;
}
static_assert(EveryRowIsIndexed(), "every row names a method of the index once");
static_assert(EveryIndexedNameHasOneRow(), "every method of the index has exactly one row");

}  // namespace

std::span<const MethodRow> MethodTable() { return kMethods; }

// Beside the table, so a call indexes it directly.
void Dispatch(MethodId id, PageAdmission page, Registers& reg, std::span<const Arg> args, Result& result) {
  DispatchRow(kMethods[id], page, reg, args, result);
}

}  // namespace script
