// The script methods that have an operation. Rows use the notation of the
// method tables: S a string, I(a, b) an integer in [a, b]; Needs() a smaller
// minimum count; OnMissing/OnBadArgument a method's own failure answers.
#include <algorithm>

#include "script/handlers.h"
#include "script/names.h"
#include "status/status.h"

namespace script {
namespace {

using namespace handlers;

constexpr MethodRow kMethods[] = {
    Method("GetRespData", {}, GetRespData),
    Method("GetRespLength", {}, GetRespLength),
    Method("GetRespSNUM", {}, GetRespSNUM),
    Method("GetRespTAC", {}, GetRespTAC),
    Method("GetRespDateTime", {}, GetRespDateTime),
    Method("GetLastError", {}, GetLastError),
    Method("GetAPIVersion", {}, GetAPIVersion),
    Method("GetSessionKeyHash", {}, GetSessionKeyHash),

    // readers
    Method("ListReaders", {}, ListReaders),
    Method("ListReadersString", {}, ListReadersString),
    Method("GetReaderNumber", {}, GetReaderNumber),
    Method("GetReaderName", {I(0, 4)}, GetReaderName).OnFailure(EmptyStringWithLastError(status::kArgumentMissing)),
    Method("ConnectReader", {S}, ConnectReader).Guarded(),
    // card session
    Method("ConnectCard", {S}, ConnectCard).Guarded(),
    Method("ReConnectCard", {S, I(0, 1)}, ReConnectCard).Guarded(),
    Method("CheckCardInsert", {S}, CheckCardInsert),
    Method("DisconnectReader", {S}, DisconnectReader),
    Method("DisconnectCard", {S}, DisconnectCard),
    Method("GetCardStatus", {}, GetCardStatus),
    // reader and driver information
    Method("GetReaderStatus", {S, I(0, 2)}, GetReaderStatus)
        .OnMissing(ZeroWithLastError(status::kArgumentMissing))
        .OnBadArgument(EmptyStringWithLastError(status::kArgumentMissing)),
    Method("ListWinscardInfo", {}, ListWinscardInfo),
    Method("GetWinscardProperty", {I(0, 2)}, GetWinscardProperty).OnFailure(kFailEmptyString),
    // cipher and digest services
    Method("DesCrypto", {I(0, 1), I(0, 2), I(8, 24), S, S}, DesCrypto),
    Method("GetSha1Val", {S}, GetSha1Val).OnMissing(kFailEmptyString),
};

constexpr bool EveryRowIsIndexed() {
  for (const MethodRow& row : kMethods) {
    if (std::find(kMethodIndex.begin(), kMethodIndex.end(), row.name) == kMethodIndex.end()) return false;
  }
  return true;
}
static_assert(EveryRowIsIndexed(), "every row names a method of the index");

}  // namespace

std::span<const MethodRow> MethodTable() { return kMethods; }

}  // namespace script
