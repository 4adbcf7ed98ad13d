#include "card/direct.h"

#include <algorithm>
#include <array>

#include "crypto/hex.h"
#include "crypto/secret.h"
#include "pcsc/exchange.h"

namespace card {
namespace {

constexpr std::size_t kRecordChars = 2;
constexpr std::size_t kMinPinTextChars = 6;
constexpr std::size_t kAuthenticationChars = 16;
constexpr std::size_t kUpdateBufferBytes = 255;
constexpr std::uint8_t kReadRecordLe = 0xFE;
constexpr std::uint8_t kReadAllLe = 0xFF;
constexpr std::uint32_t kReadAllExtendedLe = 1024;
constexpr std::uint8_t kFirstRecord = 1;
constexpr std::size_t kRandomBytes = 8;

bool Decode(std::string_view text, std::uint8_t* out) {
  return crypto::HexDecode(static_cast<std::int32_t>(text.size()), text.data(), out) == 0;
}

// The checks and decoding of a file identifier, then the selection.
template <typename Select>
Status SelectFileOp(std::int32_t slot, OptionalText fidText, Status failed, Select&& select) {
  if (!fidText) return status::kArgumentMissing;
  if (fidText->size() != kFileIdChars) return status::kBadLength;
  FileId fid{};
  if (!Decode(*fidText, fid.data())) return status::kBadHex;
  return status::IsCardSuccess(select(slot, fid)) ? status::kOk : failed;
}

// A command's status: 0 for success, else routed.
Status Finish(Status st, const StatusRegisters& registers) {
  return status::IsCardSuccess(st) ? status::kOk : registers.Route(st);
}

Status Deliver(const std::uint8_t* data, std::size_t n, const ResponseOutputs& outputs) {
  outputs.hex = HexText(data, n);
  outputs.length = static_cast<std::int32_t>(n);
  return status::kOk;
}

}  // namespace

Status SelectApplicationOp(std::int32_t slot) { return SelectFinancialApplication(slot); }

Status SelectEfOp(std::int32_t slot, OptionalText fid) {
  return SelectFileOp(slot, fid, status::kSelectEfFailed,
                      [](std::int32_t s, const FileId& f) { return SelectEf(s, f); });
}

Status SelectDfOp(std::int32_t slot, OptionalText fid) {
  return SelectFileOp(slot, fid, status::kSelectDfFailed,
                      [](std::int32_t s, const FileId& f) { return SelectDf(s, f); });
}

Status UpdateRecordOp(std::int32_t slot, OptionalText record, std::int32_t n, OptionalText data,
                      const StatusRegisters& registers) {
  registers.Clear();
  if (!record || !data) return status::kArgumentMissing;
  if (n < 0 || static_cast<std::size_t>(n) != data->size()) return status::kBadLength;
  if (n > kMaxUpdateChars) return status::kValueOutOfRange;
  // Two characters, as the method gives it; any other text has no number.
  if (record->size() != kRecordChars) return status::kBadLength;
  std::array<std::uint8_t, kUpdateBufferBytes> bytes{};
  std::uint8_t number = 0;
  if (!Decode(*data, bytes.data()) || !Decode(*record, &number)) return status::kBadHex;
  if (number > kMaxRecordNumber) return status::kValueOutOfRange;
  return Finish(WriteRecord(slot, number, std::span(bytes).first(static_cast<std::size_t>(n) / 2)), registers);
}

Status VerifyPinTextOp(std::int32_t slot, OptionalText pin, const StatusRegisters& registers) {
  registers.Clear();
  if (!pin) return status::kArgumentMissing;
  if (pin->size() < kMinPinTextChars || pin->size() > kMaxPinTextChars) return status::kBadLength;
  PinBlock block;
  std::fill_n(block.data(), kPinBlockBytes, std::uint8_t{0xFF});
  if (!Decode(*pin, block.data())) return status::kBadHex;
  return Finish(VerifyPinBlock(slot, block.span()), registers);
}

Status TerminalAuthenticateOp(std::int32_t slot, OptionalText keyReference, OptionalText data,
                              const StatusRegisters& registers) {
  registers.Clear();
  if (!keyReference || !data) return status::kArgumentMissing;
  if (data->size() > kMaxAuthenticationChars) return status::kValueOutOfRange;
  if (data->size() != kAuthenticationChars) return status::kBadLength;
  // The reference is the first two characters; a shorter text has none.
  if (keyReference->size() < kKeyReferenceChars) return status::kBadLength;
  std::uint8_t reference = 0;
  crypto::Secret<kAuthenticationChars / 2> cryptogram;
  if (!Decode(keyReference->substr(0, kKeyReferenceChars), &reference) || !Decode(*data, cryptogram.data())) {
    return status::kBadHex;
  }
  return Finish(ExternalAuthenticate(slot, reference, cryptogram.span()), registers);
}

Status UnlockPinOp(std::int32_t slot, OptionalText code, const StatusRegisters& registers) {
  registers.Clear();
  if (!code) return status::kArgumentMissing;
  if (code->size() != kUnblockChars) return status::kBadLength;
  crypto::Secret<kUnblockChars / 2> bytes;
  if (!Decode(*code, bytes.data())) return status::kBadHex;
  return Finish(ResetRetryCounter(slot, bytes.span()), registers);
}

Status TransmitOp(std::int32_t slot, std::int32_t n, OptionalText command, const ResponseOutputs& outputs) {
  outputs.Clear();
  if (!command) return status::kArgumentMissing;
  if (n < 0 || static_cast<std::size_t>(n) != command->size()) return status::kBadLength;
  // A command may carry keys or PINs: both buffers are wiped when released.
  // The command's length is the page's, so its bytes come from the heap; the
  // answer's room is fixed and on the stack. The text is decoded straight
  // into the zeroed bytes (no copy of it first: it cannot overlap them).
  crypto::SecretBytes bytes(static_cast<std::size_t>(n) / 2 + 1);
  if (!bytes.ok()) return status::kNoMemory;
  if (crypto::HexDecode(n, command->data(), bytes.data()) != 0) return status::kBadHex;
  crypto::Secret<kRawAnswerBytes> answer;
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
  Response data{};
  std::uint8_t length = 0;
  const Status st = ReadRecord(slot, number, kReadRecordLe, length, data);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  return Deliver(data.data(), length, outputs);
}

Status ReadAllRecordsOp(std::int32_t slot, const ResponseOutputs& outputs) {
  outputs.Clear();
  std::array<std::uint8_t, kExtendedReadBufferBytes> all{};
  std::int32_t length = 0;
  if (status::IsCardSuccess(ReadRecordsFromExtended(slot, kFirstRecord, kReadAllExtendedLe, length, all))) {
    return Deliver(all.data(), static_cast<std::size_t>(length), outputs);
  }
  Response data{};
  const Status st = ReadRecordsFrom(slot, kFirstRecord, kReadAllLe, length, data);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  return Deliver(data.data(), static_cast<std::size_t>(length), outputs);
}

Status GenerateRandomOp(std::int32_t slot, const ResponseOutputs& outputs) {
  outputs.Clear();
  Response data{};
  std::uint8_t length = 0;
  const Status st = GetRandom8(slot, length, data);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  Deliver(data.data(), kRandomBytes, outputs);
  outputs.length = static_cast<std::int32_t>(2 * kRandomBytes);
  return status::kOk;
}

Status WriteRecordWithSnumTacOp(std::int32_t slot, OptionalText parameters, std::int32_t n, OptionalText data,
                                const ResponseOutputs& outputs) {
  OptionalBytes bytes;
  if (data) {
    if (n < 0 || static_cast<std::size_t>(n) > data->size()) {
      outputs.Clear();
      return status::kBadLength;
    }
    bytes = std::span(reinterpret_cast<const std::uint8_t*>(data->data()), static_cast<std::size_t>(n));
  }
  return WriteRecordWithTac(slot, parameters, bytes, outputs);
}

}  // namespace card
