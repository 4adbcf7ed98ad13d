// The card driven command by command from the page: selections, record
// update, PIN verify from text, terminal authentication and PIN unblocking;
// and the commands that answer data (a raw command, one record or all records
// of the current file, the card's random number, the SNUM/TAC write with the
// page's parameters). Values arrive as hex text; argument errors come back
// before any command and are not routed; a failed command is routed into the
// registers. Those that answer data clear their outputs first and put the
// answer's data, as hex, into them.
#pragma once
#include <cstdint>

#include "card/commands.h"
#include "card/route.h"
#include "card/write_with_tac.h"

namespace card {

constexpr std::int32_t kMaxRecordNumber = 253;
constexpr std::int32_t kMaxUpdateChars = 253;

// The most a page's length of a text may say (FiscUpdateRecord's data,
// FiscWriteRecordWithSNUMTAC's data, FiscTransmit's command): a longer text
// matches no length the method takes.
constexpr std::int32_t kMaxLengthArgument = 256;

// The texts' own rules, each checked on its text before anything else
// about it: a text longer than these is refused (or, for the key
// reference, not read past them).
constexpr std::size_t kFileIdChars = 4;        // exactly
constexpr std::size_t kMaxPinTextChars = 16;   // 6 to 16
constexpr std::size_t kKeyReferenceChars = 2;  // the first two are the reference
constexpr std::size_t kMaxAuthenticationChars = 253;  // kValueOutOfRange over it; then exactly 16
constexpr std::size_t kUnblockChars = 4;       // exactly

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

// The commands that answer data.
constexpr std::uint32_t kRawAnswerBytes = 2048;

// n: the length of the command text; n / 2 bytes are sent.
Status TransmitOp(std::int32_t slot, std::int32_t n, OptionalText command, const ResponseOutputs& outputs);
// record: 2 hex characters, not 00 or FF.
Status ReadRecordOp(std::int32_t slot, OptionalText record, const ResponseOutputs& outputs);
// The extended read of all records, then the short one.
Status ReadAllRecordsOp(std::int32_t slot, const ResponseOutputs& outputs);
// outputs.length is the text's length, 16.
Status GenerateRandomOp(std::int32_t slot, const ResponseOutputs& outputs);
// The data text's bytes are the command data as they are (not hex); n of
// them are sent, and a text shorter than n is refused with kBadLength.
Status WriteRecordWithSnumTacOp(std::int32_t slot, OptionalText parameters, std::int32_t n, OptionalText data,
                                const ResponseOutputs& outputs);

}  // namespace card
