// PIN verification and change, on ordinary readers and on readers with a PIN
// keypad of their own. A reader's class comes from its name: a table of
// built-in models, then the page's sealed list of further PIN-pad readers.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "card/commands.h"

namespace card {

// A reader's class: what its keypad does decides the PIN paths, and for
// login and authorisation whether the page's PIN is verified and the
// transaction checked and confirmed on screen.
enum class ReaderClass : std::int32_t {
  kOrdinary = 0,  // no keypad: the PIN comes from the page
  kPinPad1 = 1,   // changes the PIN on its keypad
  kPinPad2 = 2,   // verifies the PIN on its keypad
  kPinPad3 = 3,   // changes on its keypad; its transactions are checked and confirmed
  kListed = 4,    // a PIN-pad reader named in the page's sealed list
};

struct ReaderModel {
  std::string_view prefix;  // matched at the start of the name, ASCII case-insensitively
  ReaderClass readerClass;
};
// Tried in this order, the first match wins: the longer name of a family
// comes before the shorter one.
inline constexpr std::array<ReaderModel, 5> kReaderModels = {{
    {"Todos eCode Connectable II", ReaderClass::kPinPad1},
    {"ACS ACR83U", ReaderClass::kPinPad2},
    {"Todos eCode Connectable", ReaderClass::kPinPad3},
    {"ACS APG8201", ReaderClass::kPinPad1},
    {"CASTLES EZpad", ReaderClass::kPinPad2},
}};

// The paths each class takes.
constexpr bool VerifiesOnKeypad(ReaderClass c) { return c == ReaderClass::kPinPad2; }
constexpr bool ChangesOnKeypad(ReaderClass c) { return c == ReaderClass::kPinPad1 || c == ReaderClass::kPinPad3; }

// Whether the list (hex of a text sealed under the key-encryption key,
// entries each ended by ";") has an entry that begins the name, ASCII
// case-insensitively; false also when the list does not open.
bool IsListedReader(std::string_view name, std::string_view sealedList);

// The reader's class into readerClass; kArgumentMissing (and no class) for
// an empty name. The list is consulted only when it is longer than 4
// characters.
Status ClassifyReader(std::string_view name, std::string_view sealedList, ReaderClass& readerClass);

// A PIN the page gives has 6 to 12 characters (login, verification, change
// and authorisation alike).
constexpr std::size_t kMinPinChars = 6;
constexpr std::size_t kMaxPinChars = 12;
constexpr bool PinLengthOk(std::string_view pin) {
  return pin.size() >= kMinPinChars && pin.size() <= kMaxPinChars;
}
// What a PIN text may hold at all: a change refuses a longer one before it
// connects, and a keypad change ignores a shorter one whatever its length.
constexpr std::size_t kPinFieldChars = 20;
// The longest extra reader list PrepareReader keeps; a longer one counts as
// empty.
constexpr std::size_t kMaxListChars = 1023;

// PIN digits into an 8-byte block preset to FF, two digits a byte; an odd
// last digit fills the high half of its byte. The text is at most 16 hex
// digits; false on a character that is not one (the block then holds what
// was decoded before it).
bool BuildPinBlock(std::string_view digits, PinBlock& block);

// The reader name, the list as the operations use it, and the class.
struct PreparedReader {
  std::string_view name;
  std::string_view list;  // empty when the page's list is to be ignored
  ReaderClass readerClass = ReaderClass::kOrdinary;
};
// kArgumentMissing for a missing name, kBadLength for one not 6 to 64
// characters. A list shorter than 3 or longer than 1023 characters, or whose
// first characters (up to 8) are one repeated character, counts as empty.
Status PrepareReader(OptionalText name, OptionalText list, PreparedReader& out);

// VerifyPIN: the card in the named reader (connected before); the keypad
// form for an empty PIN on a reader that verifies on its keypad.
// @retval 0 @retval VERIFY's status word or PC/SC code, unchanged
// @retval PrepareReader's codes @retval kBadLength (PIN not 6 to 12 characters, or over its 20-character field)
// @retval kValueOutOfRange (a PIN character not a digit) @retval kSelectAidFailed
Status VerifyPin(OptionalText readerName, OptionalText list, OptionalText pin);

// ChangePIN: connects the card in the named reader first (the connection
// stays); the keypad change on readers that change on their keypad ignores
// both PIN texts.
// @retval 0 @retval PrepareReader's codes @retval the connection's failure (the reader then disconnected)
// standard: @retval kBadLength @retval kOldPinNotDigit @retval kValueOutOfRange (new PIN)
//           @retval kSelectAidFailed @retval VERIFY's status @retval kSelectEfFailed @retval kWritePinFailed
// keypad:   @retval kSelectEfFailed (application by name) @retval the PIN file's or the change's status
Status ChangePin(OptionalText readerName, OptionalText list, OptionalText oldPin, OptionalText newPin);

}  // namespace card
