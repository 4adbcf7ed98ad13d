#include "txn/card_commands.h"

#include <array>

#include "crypto/hex.h"
#include "crypto/secret.h"
#include "pcsc/exchange.h"

namespace txn {
namespace {

constexpr std::size_t kRecordChars = 2;
constexpr std::uint8_t kReadRecordLe = 0xFE;
constexpr std::uint8_t kReadAllLe = 0xFF;
constexpr std::uint32_t kReadAllExtendedLe = 1024;
constexpr std::uint8_t kFirstRecord = 1;
constexpr std::size_t kRandomBytes = 8;

Status Deliver(const std::uint8_t* data, std::size_t n, const ResponseOutputs& outputs) {
  outputs.hex = card::HexText(data, n);
  outputs.length = static_cast<std::int32_t>(n);
  return status::kOk;
}

}  // namespace

Status TransmitOp(std::int32_t slot, std::int32_t n, OptionalText command, const ResponseOutputs& outputs) {
  outputs.Clear();
  if (!command) return status::kArgumentMissing;
  if (n < 0 || static_cast<std::size_t>(n) != command->size()) return status::kBadLength;
  // A command may carry keys or PINs: both buffers are wiped when released.
  crypto::SecretBytes bytes(static_cast<std::size_t>(n) / 2 + 1);
  if (!bytes.ok()) return status::kNoMemory;
  if (crypto::HexDecodeCopy(n, command->data(), bytes.data()) != 0) return status::kBadHex;
  crypto::SecretBytes answer(kRawAnswerBytes);
  if (!answer.ok()) return status::kNoMemory;
  std::uint32_t dataLength = 0;
  const Status st = pcsc::TransmitRaw(slot, static_cast<std::uint32_t>(n) / 2, bytes.data(), dataLength,
                                      answer.data(), kRawAnswerBytes);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  if (dataLength != 0) Deliver(answer.data(), dataLength, outputs);
  return status::kOk;
}

Status ReadRecordOp(std::int32_t slot, OptionalText record, const ResponseOutputs& outputs) {
  outputs.Clear();
  if (!record) return status::kArgumentMissing;
  if (record->size() != kRecordChars) return status::kBadLength;
  std::uint8_t number = 0;
  if (crypto::HexDecode(static_cast<std::int32_t>(kRecordChars), record->data(), &number) != 0) {
    return status::kBadHex;
  }
  if (number == 0x00 || number == 0xFF) return status::kValueOutOfRange;
  card::Response data{};
  std::uint8_t length = 0;
  const Status st = card::ReadRecord(slot, number, kReadRecordLe, length, data);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  return Deliver(data.data(), length, outputs);
}

Status ReadAllRecordsOp(std::int32_t slot, const ResponseOutputs& outputs) {
  outputs.Clear();
  std::array<std::uint8_t, card::kExtendedReadBufferBytes> all{};
  std::int32_t length = 0;
  if (status::IsCardSuccess(card::ReadRecordsFromExtended(slot, kFirstRecord, kReadAllExtendedLe, length, all))) {
    return Deliver(all.data(), static_cast<std::size_t>(length), outputs);
  }
  card::Response data{};
  const Status st = card::ReadRecordsFrom(slot, kFirstRecord, kReadAllLe, length, data);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  return Deliver(data.data(), static_cast<std::size_t>(length), outputs);
}

Status GenerateRandomOp(std::int32_t slot, const ResponseOutputs& outputs) {
  outputs.Clear();
  card::Response data{};
  std::uint8_t length = 0;
  const Status st = card::GetRandom8(slot, length, data);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  Deliver(data.data(), kRandomBytes, outputs);
  outputs.length = static_cast<std::int32_t>(2 * kRandomBytes);
  return status::kOk;
}

Status WriteRecordWithSnumTacOp(std::int32_t slot, OptionalText parameters, std::int32_t n, OptionalText data,
                                const ResponseOutputs& outputs) {
  card::OptionalBytes bytes;
  if (data) {
    if (n < 0 || static_cast<std::size_t>(n) > data->size()) {
      outputs.Clear();
      return status::kBadLength;
    }
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(data->data()), static_cast<std::size_t>(n));
  }
  return card::WriteRecordWithTac(slot, parameters, bytes, outputs);
}

}  // namespace txn
