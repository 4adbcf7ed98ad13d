#include "card/direct.h"

#include <algorithm>
#include <array>

#include "crypto/hex.h"
#include "crypto/secret.h"

namespace card {
namespace {

constexpr std::size_t kFileIdChars = 4;
constexpr std::size_t kRecordChars = 2;
constexpr std::size_t kMinPinTextChars = 6;
constexpr std::size_t kMaxPinTextChars = 16;
constexpr std::size_t kKeyReferenceChars = 2;
constexpr std::size_t kAuthenticationChars = 16;
constexpr std::size_t kMaxAuthenticationChars = 253;
constexpr std::size_t kUnblockChars = 4;
constexpr std::size_t kUpdateBufferBytes = 255;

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

}  // namespace card
