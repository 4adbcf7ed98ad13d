#include "card/write_with_tac.h"

#include <array>

#include "crypto/hex.h"

namespace card {
namespace {
constexpr std::size_t kMaxDataBytes = 255;
}  // namespace

Status WriteRecordWithTac(std::int32_t slot, OptionalText parameters, OptionalBytes data,
                          const ResponseOutputs& outputs) {
  outputs.Clear();
  if (!parameters || !data) return status::kArgumentMissing;
  if (parameters->size() != kParameterChars) return status::kBadLength;
  std::array<std::uint8_t, 2> p{};
  if (crypto::HexDecodeCopy(static_cast<std::int32_t>(kParameterChars), parameters->data(), p.data()) != 0) {
    return status::kBadHex;
  }
  // Lc is one byte: longer data cannot be framed.
  if (data->size() > kMaxDataBytes) return status::kValueOutOfRange;

  Response answer{};
  std::uint8_t length = 0;
  const Status st = WriteWithTac(slot, p[0], p[1], *data, length, answer);
  if (!status::IsCardSuccess(st)) return outputs.registers.Route(st);
  // A count of 0 is an answer without data: nothing to report (read as 256
  // it would hand out bytes the card never sent).
  outputs.length = length;
  outputs.hex = HexText(answer.data(), length);
  return status::kOk;
}

}  // namespace card
