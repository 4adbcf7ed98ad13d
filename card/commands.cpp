#include "card/commands.h"

#include <algorithm>
#include <cstring>

#include "pcsc/exchange.h"

namespace card {
namespace {

// One short command: its header and data; the Le travels by reference.
struct Command {
  std::uint8_t cla = kClaIso;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::span<const std::uint8_t> data{};
};

constexpr std::size_t kMaxShortData = 255;  // what a one-byte Lc can carry

// Build, send: the one place a builder reaches the exchange.
Status Send(std::int32_t slot, const Command& c, std::uint8_t* le, std::uint8_t* out) {
  if (c.data.size() > kMaxShortData) return status::kValueOutOfRange;
  return pcsc::TransmitApdu(slot, c.cla, c.ins, c.p1, c.p2, static_cast<std::uint8_t>(c.data.size()), le,
                            c.data.data(), out);
}

// A command whose answer carries data: the Le given, the length reported on
// success only.
Status SendForData(std::int32_t slot, const Command& c, std::uint8_t le, std::uint8_t& outLength, Response& out) {
  std::uint8_t length = le;
  const Status st = Send(slot, c, &length, out.data());
  if (status::IsCardSuccess(st)) outLength = length;
  return st;
}

Command Select(std::uint8_t p1, std::span<const std::uint8_t> data) { return {kClaIso, ins::kSelect, p1, 0x00, data}; }

}  // namespace

Status SelectFinancialApplication(std::int32_t slot) {
  Response discarded{};
  std::uint8_t le = 0;
  return Send(slot, Select(kSelectByName, kFinancialAid), &le, discarded.data());
}

Status SelectApplicationByName(std::int32_t slot, std::span<const std::uint8_t> aid, std::uint8_t& outLength,
                               Response& out) {
  if (aid.size() > kMaxAidBytes) return status::kBadLength;
  return SendForData(slot, Select(kSelectByName, aid), 0, outLength, out);
}

Status VerifyPinBlock(std::int32_t slot, PinBlockView block) {
  return Send(slot, {kClaIso, ins::kVerify, 0x00, kPinReference, block}, nullptr, nullptr);
}

Status WriteRecord(std::int32_t slot, std::uint8_t record, std::span<const std::uint8_t> data) {
  return Send(slot, {kClaIso, ins::kWriteRecord, record, kRecordByNumber, data}, nullptr, nullptr);
}

Status ReadBinary16(std::int32_t slot, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, {kClaIso, ins::kReadBinary, 0x00, 0x00, {}}, kBinaryLe, outLength, out);
}

Status ReadRecord(std::int32_t slot, std::uint8_t record, std::uint8_t le, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, {kClaIso, ins::kReadRecord, record, kRecordByNumber, {}}, le, outLength, out);
}

Status SelectDf(std::int32_t slot, const FileId& fid) { return Send(slot, Select(kSelectDfById, fid), nullptr, nullptr); }
Status SelectEf(std::int32_t slot, const FileId& fid) { return Send(slot, Select(kSelectEfById, fid), nullptr, nullptr); }

Status SelectDf(std::int32_t slot, const FileId& fid, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, Select(kSelectDfById, fid), kSelectResponseLe, outLength, out);
}
Status SelectEf(std::int32_t slot, const FileId& fid, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, Select(kSelectEfById, fid), kSelectResponseLe, outLength, out);
}

Status ReadRecordsFrom(std::int32_t slot, std::uint8_t first, std::uint8_t le, std::int32_t& outLength,
                       Response& out) {
  std::uint8_t length = 0;
  const Status st = SendForData(slot, {kClaIso, ins::kReadRecord, first, kRecordsFromNumber, {}}, le, length, out);
  if (status::IsCardSuccess(st)) outLength = length == 0 ? 256 : length;
  return st;
}

Status ReadRecordsFromExtended(std::int32_t slot, std::uint8_t first, std::uint32_t le, std::int32_t& outLength,
                               std::span<std::uint8_t> out) {
  std::array<std::uint8_t, kExtendedResponseBytes> reply{};
  std::uint32_t length = le;
  const Status st =
      pcsc::TransmitExtended(slot, kClaIso, ins::kReadRecord, first, kRecordsFromNumber, 0, length, nullptr,
                             reply.data());
  if (!status::IsCardSuccess(st)) return st;
  const std::size_t n = std::min<std::size_t>({length, out.size(), pcsc::kExtendedReplyBytes});
  std::memcpy(out.data(), reply.data(), n);
  outLength = static_cast<std::int32_t>(n);
  return st;
}

Status GetRandom8(std::int32_t slot, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, {kClaIso, ins::kGetRandom, 0x00, 0x00, {}}, kRandomLe, outLength, out);
}

Status ExternalAuthenticate(std::int32_t slot, std::uint8_t keyReference, std::span<const std::uint8_t, 8> data) {
  return Send(slot, {kClaIso, ins::kExternalAuthenticate, 0x00, keyReference, data}, nullptr, nullptr);
}

Status ResetRetryCounter(std::int32_t slot, std::span<const std::uint8_t, 2> data) {
  return Send(slot, {kClaIso, ins::kResetRetryCounter, 0x00, 0x00, data}, nullptr, nullptr);
}

Status VerifyOnKeypad(std::int32_t slot) {
  return Send(slot, {kKeypadVerify[0], kKeypadVerify[1], kKeypadVerify[2], kKeypadVerify[3], {}}, nullptr, nullptr);
}

Status ChangePinOnKeypad(std::int32_t slot) {
  return Send(slot, {kClaIso, ins::kVerify, 0x00, kPinReference, kKeypadChangeBlock}, nullptr, nullptr);
}

Status WriteWithTac(std::int32_t slot, std::uint8_t p1, std::uint8_t p2, std::span<const std::uint8_t> data,
                    std::uint8_t& outLength, Response& out) {
  outLength = 0;
  return Send(slot, {kClaIso, ins::kWriteWithTac, p1, p2, data}, &outLength, out.data());
}

}  // namespace card
