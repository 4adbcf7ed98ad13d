// The page's direct card commands that answer data: a raw command, one record
// or all records of the current file, the card's random number, and the
// SNUM/TAC write with the page's parameters. Each clears its outputs, checks
// its arguments before anything is sent, and either routes a failure into the
// status registers or puts the answer's data, as hex, into the outputs.
#pragma once
#include <cstdint>

#include "card/commands.h"
#include "card/route.h"
#include "card/write_with_tac.h"

namespace txn {

using card::OptionalText;
using card::ResponseOutputs;
using status::Status;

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

}  // namespace txn
