// The bank card's command set: the application and file identifiers, the
// instruction bytes and the keypad forms as named data, and one builder per
// command. Each builder takes the reader slot first and answers the status of
// its exchange unchanged (0 for 90 00, the status word, or a PC/SC error).
// A builder that reports a length writes it only when the command succeeded:
// the data bytes received, or the Le sent when the card answered its status
// word alone.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/secret.h"
#include "status/status.h"
#include "status/text.h"

namespace card {

using status::Status;

using status::OptionalText;

// The financial application.
inline constexpr std::array<std::uint8_t, 8> kFinancialAid = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
constexpr std::size_t kMaxAidBytes = 32;

// Two-byte file identifiers, high byte first.
using FileId = std::array<std::uint8_t, 2>;
inline constexpr FileId kEfAccounts16 = {0x10, 0x01};  // issuer, remark, 16-character accounts
inline constexpr FileId kEfAccounts24 = {0x10, 0x02};  // 24-character accounts
inline constexpr FileId kEfPinRecord = {0x00, 0xC2};   // record 1 holds the PIN block

// Class and instruction bytes.
constexpr std::uint8_t kClaIso = 0x00;
constexpr std::uint8_t kClaKeypad = 0x80;  // VERIFY with the PIN typed on the reader
namespace ins {
constexpr std::uint8_t kSelect = 0xA4;
constexpr std::uint8_t kVerify = 0x20;
constexpr std::uint8_t kWriteRecord = 0xD2;
constexpr std::uint8_t kReadBinary = 0xB0;
constexpr std::uint8_t kReadRecord = 0xB2;
constexpr std::uint8_t kGetRandom = 0x86;
constexpr std::uint8_t kExternalAuthenticate = 0x82;
constexpr std::uint8_t kResetRetryCounter = 0x2C;
constexpr std::uint8_t kWriteWithTac = 0xE2;
}  // namespace ins

// Parameter bytes.
constexpr std::uint8_t kSelectDfById = 0x01;
constexpr std::uint8_t kSelectEfById = 0x02;
constexpr std::uint8_t kSelectByName = 0x04;
constexpr std::uint8_t kRecordByNumber = 0x04;   // P2: record P1 of the current EF
constexpr std::uint8_t kRecordsFromNumber = 0x05;  // P2: records P1 to the last
constexpr std::uint8_t kPinReference = 0x10;

// Expected lengths of the fixed reads.
constexpr std::uint8_t kSelectResponseLe = 0x10;
constexpr std::uint8_t kBinaryLe = 0x10;
constexpr std::uint8_t kRandomLe = 0x08;

// The PIN block: 8 bytes preset to FF, the digits two to a byte.
constexpr std::size_t kPinBlockBytes = 8;
using PinBlock = crypto::Secret<kPinBlockBytes>;
using PinBlockView = std::span<const std::uint8_t, kPinBlockBytes>;

// The keypad forms: the reader's keypad supplies what the command lacks.
inline constexpr std::array<std::uint8_t, 4> kKeypadVerify = {kClaKeypad, ins::kVerify, 0x00, kPinReference};
inline constexpr std::array<std::uint8_t, kPinBlockBytes> kKeypadChangeBlock = {0xF0, 0xF0, 0xF0, 0xF0,
                                                                                0xF0, 0xF0, 0xF0, 0xF0};

// Room for the response data of one short exchange.
constexpr std::size_t kResponseBytes = 256;
using Response = std::array<std::uint8_t, kResponseBytes>;
// The buffers of the extended record read and of its callers: room beyond
// the most an extended exchange answers (pcsc::kExtendedResponseBytes).
constexpr std::size_t kExtendedReadBufferBytes = 1024;

Status SelectFinancialApplication(std::int32_t slot);
// Refuses an AID longer than kMaxAidBytes with kBadLength before sending.
Status SelectApplicationByName(std::int32_t slot, std::span<const std::uint8_t> aid, std::uint8_t& outLength,
                               Response& out);
Status VerifyPinBlock(std::int32_t slot, PinBlockView block);
Status WriteRecord(std::int32_t slot, std::uint8_t record, std::span<const std::uint8_t> data);
Status ReadBinary16(std::int32_t slot, std::uint8_t& outLength, Response& out);
Status ReadRecord(std::int32_t slot, std::uint8_t record, std::uint8_t le, std::uint8_t& outLength, Response& out);
// Without a response (no Le): the reported length is 0 and any data the card
// sends fails the exchange.
Status SelectDf(std::int32_t slot, const FileId& fid);
Status SelectEf(std::int32_t slot, const FileId& fid);
// With the response (Le 10).
Status SelectDf(std::int32_t slot, const FileId& fid, std::uint8_t& outLength, Response& out);
Status SelectEf(std::int32_t slot, const FileId& fid, std::uint8_t& outLength, Response& out);
// Reports 256 when the exchange's length byte is 0.
Status ReadRecordsFrom(std::int32_t slot, std::uint8_t first, std::uint8_t le, std::int32_t& outLength,
                       Response& out);
// Three Le bytes; the data without the status word, at most out.size() of them.
Status ReadRecordsFromExtended(std::int32_t slot, std::uint8_t first, std::uint32_t le, std::int32_t& outLength,
                               std::span<std::uint8_t> out);
Status GetRandom8(std::int32_t slot, std::uint8_t& outLength, Response& out);
Status ExternalAuthenticate(std::int32_t slot, std::uint8_t keyReference, std::span<const std::uint8_t, 8> data);
Status ResetRetryCounter(std::int32_t slot, std::span<const std::uint8_t, 2> data);

// The keypad forms.
Status VerifyOnKeypad(std::int32_t slot);
Status ChangePinOnKeypad(std::int32_t slot);

// The write that answers SNUM and TAC: 00 E2 P1 P2 Lc data with an Le of 0;
// outLength as the exchange leaves it.
Status WriteWithTac(std::int32_t slot, std::uint8_t p1, std::uint8_t p2, std::span<const std::uint8_t> data,
                    std::uint8_t& outLength, Response& out);

}  // namespace card
