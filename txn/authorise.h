// Transaction authorisation: the page's record, encrypted under a session
// key, is opened, checked against the content the customer will be shown,
// written to the card (which answers SNUM and TAC), and for the recognised
// transaction codes confirmed by the customer on the dialog. Only then do
// SNUM and the TAC (encrypted under the session key) reach the page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "card/commands.h"
#include "card/pin.h"
#include "card/route.h"
#include "crypto/secret.h"

namespace txn {

using card::OptionalText;
using status::Status;

constexpr std::size_t kRecordBufferBytes = 256;
constexpr std::size_t kMaxRecordBytes = 255;  // what a one-byte Lc carries
constexpr std::size_t kMinAuthorisationAnswer = 19;  // up to the last TAC byte
constexpr std::string_view kWriteParameters = "1080";
// Of the extra reader list, what the classification sees (the rest is not
// read).
constexpr std::size_t kListChars = 1023;
// The most characters of the encrypted record the page's length may give
// (WriteRecordWithSNUMTACProcEx3's n, 1 to 1024): a longer record matches
// no length the method takes.
constexpr std::int32_t kMaxRecordTextChars = 1024;

// Which checks a transaction code asks for; see CheckRecord.
enum class FieldWidth : std::int32_t { Amount = 14, Account = 16 };

// The record field against the value of the tag in the content: equal
// ignoring ASCII case over at most the width, a zero byte ending the
// comparison. 0 equal; -1 absent or different; kArgumentMissing for a
// missing content or tag.
Status CheckTaggedValue(const std::uint8_t* field, const char* content, const char* openTag, const char* closeTag,
                        std::int32_t widthSelector);

// The record against the content by its transaction code: kValueOutOfRange
// for a length the code does not allow, kAccountMismatch when an account
// shown differs, kAmountMismatch when the amount shown differs. dialog is
// set when the code is one that the customer confirms. record points to a
// zeroed buffer of kRecordBufferBytes holding length bytes.
Status CheckRecord(const std::uint8_t* record, std::size_t length, const char* content, bool& dialog);

// The answer of a successful write: SNUM (its characters up to the first
// zero byte, at most 8) and the 16 hex characters of the TAC. false when
// the answer is too short to hold them.
bool ExtractSnumTac(std::string_view answerHex, std::string& snum, crypto::WipedString& tacHex);

struct AuthoriseRequest {
  OptionalText readerName;
  OptionalText readerList;
  std::span<const std::uint8_t> record;  // in a zeroed buffer of kRecordBufferBytes
  OptionalText pin;
  const char* content = nullptr;
};

// The class of a reader by its name and the page's sealed reader list, of
// which the classification sees the first 1023 characters; no class for a
// name the classification refuses (an empty one).
std::optional<card::ReaderClass> ClassOfReader(std::string_view name, OptionalText readerList);

// Connects the card, authorises, and disconnects it on every path.
Status AuthoriseOnCard(const AuthoriseRequest& request, const card::StatusRegisters& registers, std::string& snum,
                       crypto::WipedString& tacHex);
// The steps between connection and disconnection, for a reader of the
// class that ClassOfReader gave for the request's reader and list
// (kReaderUnclassified, after the selection, for none).
Status AuthoriseRecord(const AuthoriseRequest& request, std::optional<card::ReaderClass> readerClass,
                       const card::StatusRegisters& registers, std::string& snum, crypto::WipedString& tacHex);

// The operation of WriteRecordWithSNUMTACProcEx3. n: the length of the
// encrypted record text.
Status WriteRecordWithSnumTacProcEx3(OptionalText readerName, OptionalText readerList, std::int32_t slot,
                                     std::int32_t n, OptionalText record, OptionalText pin, OptionalText content,
                                     OptionalText wrappedKey, OptionalText keyDigest, std::int32_t& lastError,
                                     std::int32_t& readerError, std::string& respSnum, std::string& respTac);

// Verifies a PIN text given to a reader without keypad: 6 to 12
// characters, decoded as hex into a block preset to FF.
Status VerifyPinText(std::int32_t slot, std::string_view pin);

}  // namespace txn
