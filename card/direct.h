// The card driven command by command from the page: selections, record
// update, PIN verify from text, terminal authentication and PIN unblocking.
// Values arrive as hex text; argument errors come back before any command
// and are not routed; a failed command is routed into the registers.
#pragma once
#include <cstdint>

#include "card/commands.h"
#include "card/route.h"

namespace card {

constexpr std::int32_t kMaxRecordNumber = 253;
constexpr std::int32_t kMaxUpdateChars = 253;

// Argument errors: kArgumentMissing, kBadLength, kValueOutOfRange (too
// large), kBadHex. The operations with registers clear both first.
// The status of SelectFinancialApplication unchanged.
Status SelectApplicationOp(std::int32_t slot);
// 4 hex characters; a failed selection is kSelectEfFailed / kSelectDfFailed.
Status SelectEfOp(std::int32_t slot, OptionalText fid);
Status SelectDfOp(std::int32_t slot, OptionalText fid);
// record: 2 hex characters; n: the data text's length; n / 2 bytes written.
Status UpdateRecordOp(std::int32_t slot, OptionalText record, std::int32_t n, OptionalText data,
                      const StatusRegisters& registers);
// 6 to 16 hex digits into the FF-preset block.
Status VerifyPinTextOp(std::int32_t slot, OptionalText pin, const StatusRegisters& registers);
// Key reference: its first 2 hex characters; data: 16 hex characters.
Status TerminalAuthenticateOp(std::int32_t slot, OptionalText keyReference, OptionalText data,
                              const StatusRegisters& registers);
// 4 hex characters, the 2 bytes RESET RETRY COUNTER carries.
Status UnlockPinOp(std::int32_t slot, OptionalText code, const StatusRegisters& registers);

}  // namespace card
