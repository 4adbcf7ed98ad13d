#include "card/commands.h"

#include <algorithm>
#include <cstring>

#include "pcsc/exchange.h"

namespace card {
namespace {

using pcsc::Apdu;

static_assert(kResponseBytes == pcsc::kShortResponseBytes, "a Response is the room of a short exchange");
static_assert(kExtendedReadBufferBytes >= pcsc::kExtendedResponseBytes, "room for a whole extended answer");

// The commands' headers.
constexpr Apdu kSelectByNameCommand = Apdu::Command(kClaIso, ins::kSelect, kSelectByName, 0x00);
constexpr Apdu kSelectDfCommand = Apdu::Command(kClaIso, ins::kSelect, kSelectDfById, 0x00);
constexpr Apdu kSelectEfCommand = Apdu::Command(kClaIso, ins::kSelect, kSelectEfById, 0x00);
constexpr Apdu kVerifyCommand = Apdu::Command(kClaIso, ins::kVerify, 0x00, kPinReference);
constexpr Apdu kKeypadVerifyCommand =
    Apdu::Command(kKeypadVerify[0], kKeypadVerify[1], kKeypadVerify[2], kKeypadVerify[3]);
constexpr Apdu kReadBinaryCommand = Apdu::Command(kClaIso, ins::kReadBinary, 0x00, 0x00);
constexpr Apdu kGetRandomCommand = Apdu::Command(kClaIso, ins::kGetRandom, 0x00, 0x00);
constexpr Apdu kResetRetryCounterCommand = Apdu::Command(kClaIso, ins::kResetRetryCounter, 0x00, 0x00);
constexpr Apdu WriteRecordCommand(std::uint8_t record) {
  return Apdu::Command(kClaIso, ins::kWriteRecord, record, kRecordByNumber);
}
constexpr Apdu ReadRecordCommand(std::uint8_t record, std::uint8_t p2) {
  return Apdu::Command(kClaIso, ins::kReadRecord, record, p2);
}

Status Send(std::int32_t slot, Apdu apdu) { return pcsc::Transmit(slot, apdu); }

// A command whose answer carries data: the Le given; the length as the
// exchange leaves it, reported on success only.
Status SendForData(std::int32_t slot, const Apdu& command, std::uint8_t le, std::uint8_t& outLength, Response& out) {
  Apdu apdu = command.WithLe(le).Into(out);
  const Status st = pcsc::Transmit(slot, apdu);
  if (status::IsCardSuccess(st)) outLength = static_cast<std::uint8_t>(apdu.le);
  return st;
}

}  // namespace

Status SelectFinancialApplication(std::int32_t slot) {
  Response discarded{};
  std::uint8_t length = 0;
  return SendForData(slot, kSelectByNameCommand.WithData(kFinancialAid), 0, length, discarded);
}

Status SelectApplicationByName(std::int32_t slot, std::span<const std::uint8_t> aid, std::uint8_t& outLength,
                               Response& out) {
  if (aid.size() > kMaxAidBytes) return status::kBadLength;
  return SendForData(slot, kSelectByNameCommand.WithData(aid), 0, outLength, out);
}

Status VerifyPinBlock(std::int32_t slot, PinBlockView block) { return Send(slot, kVerifyCommand.WithData(block)); }

Status WriteRecord(std::int32_t slot, std::uint8_t record, std::span<const std::uint8_t> data) {
  return Send(slot, WriteRecordCommand(record).WithData(data));
}

Status ReadBinary16(std::int32_t slot, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, kReadBinaryCommand, kBinaryLe, outLength, out);
}

Status ReadRecord(std::int32_t slot, std::uint8_t record, std::uint8_t le, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, ReadRecordCommand(record, kRecordByNumber), le, outLength, out);
}

Status SelectDf(std::int32_t slot, const FileId& fid) { return Send(slot, kSelectDfCommand.WithData(fid)); }
Status SelectEf(std::int32_t slot, const FileId& fid) { return Send(slot, kSelectEfCommand.WithData(fid)); }

Status SelectDf(std::int32_t slot, const FileId& fid, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, kSelectDfCommand.WithData(fid), kSelectResponseLe, outLength, out);
}
Status SelectEf(std::int32_t slot, const FileId& fid, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, kSelectEfCommand.WithData(fid), kSelectResponseLe, outLength, out);
}

Status ReadRecordsFrom(std::int32_t slot, std::uint8_t first, std::uint8_t le, std::int32_t& outLength,
                       Response& out) {
  std::uint8_t length = 0;
  const Status st = SendForData(slot, ReadRecordCommand(first, kRecordsFromNumber), le, length, out);
  if (status::IsCardSuccess(st)) outLength = length == 0 ? 256 : length;
  return st;
}

Status ReadRecordsFromExtended(std::int32_t slot, std::uint8_t first, std::uint32_t le, std::int32_t& outLength,
                               std::span<std::uint8_t> out) {
  std::array<std::uint8_t, kExtendedReadBufferBytes> reply{};
  Apdu apdu = ReadRecordCommand(first, kRecordsFromNumber).WithExtendedLe(le).Into(reply);
  const Status st = pcsc::Transmit(slot, apdu);
  if (!status::IsCardSuccess(st)) return st;
  const std::size_t n = std::min<std::size_t>(apdu.responseLength, out.size());
  std::memcpy(out.data(), reply.data(), n);
  outLength = static_cast<std::int32_t>(n);
  return st;
}

Status GetRandom8(std::int32_t slot, std::uint8_t& outLength, Response& out) {
  return SendForData(slot, kGetRandomCommand, kRandomLe, outLength, out);
}

Status ExternalAuthenticate(std::int32_t slot, std::uint8_t keyReference, std::span<const std::uint8_t, 8> data) {
  return Send(slot, Apdu::Command(kClaIso, ins::kExternalAuthenticate, 0x00, keyReference).WithData(data));
}

Status ResetRetryCounter(std::int32_t slot, std::span<const std::uint8_t, 2> data) {
  return Send(slot, kResetRetryCounterCommand.WithData(data));
}

Status VerifyOnKeypad(std::int32_t slot) { return Send(slot, kKeypadVerifyCommand); }

Status ChangePinOnKeypad(std::int32_t slot) { return Send(slot, kVerifyCommand.WithData(kKeypadChangeBlock)); }

Status WriteWithTac(std::int32_t slot, std::uint8_t p1, std::uint8_t p2, std::span<const std::uint8_t> data,
                    std::uint8_t& outLength, Response& out) {
  outLength = 0;
  Apdu apdu = Apdu::Command(kClaIso, ins::kWriteWithTac, p1, p2).WithData(data).WithLe(0).Into(out);
  const Status st = pcsc::Transmit(slot, apdu);
  outLength = static_cast<std::uint8_t>(apdu.le);
  return st;
}

}  // namespace card
