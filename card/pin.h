// PIN verification and change, on ordinary readers and on readers with a PIN
// keypad of their own. A reader's class comes from its name: a table of
// built-in models, then the page's sealed list of further PIN-pad readers.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "card/commands.h"

namespace card {

// Reader classes.
constexpr std::int32_t kOrdinaryReader = 0;
constexpr std::int32_t kListedReader = 4;

struct ReaderModel {
  std::string_view prefix;  // matched at the start of the name, ASCII case-insensitively
  std::int32_t readerClass;
};
// Tried in this order, the first match wins: the longer name of a family
// comes before the shorter one.
inline constexpr std::array<ReaderModel, 5> kReaderModels = {{
    {"Todos eCode Connectable II", 1},
    {"ACS ACR83U", 2},
    {"Todos eCode Connectable", 3},
    {"ACS APG8201", 1},
    {"CASTLES EZpad", 2},
}};

// The paths each class takes.
constexpr bool VerifiesOnKeypad(std::int32_t readerClass) { return readerClass == 2; }
constexpr bool ChangesOnKeypad(std::int32_t readerClass) { return readerClass == 1 || readerClass == 3; }

// kListedReader when the list (hex of a text sealed under the key-encryption
// key, entries each ended by ";") has an entry that begins the name, ASCII
// case-insensitively; else 0, also when the list does not open.
std::int32_t IsListedReader(std::string_view name, std::string_view sealedList);

// The class 0 to 4, or kArgumentMissing for an empty name. The list is
// consulted only when it is longer than 4 characters.
std::int32_t ClassifyReader(std::string_view name, std::string_view sealedList);

// PIN digits into an 8-byte block preset to FF, two digits a byte; an odd
// last digit fills the high half of its byte. The text is at most 16 hex
// digits; false on a character that is not one (the block then holds what
// was decoded before it).
bool BuildPinBlock(std::string_view digits, PinBlock& block);

// The reader name, the list as the operations use it, and the class.
struct PreparedReader {
  std::string_view name;
  std::string_view list;  // empty when the page's list is to be ignored
  std::int32_t readerClass = kOrdinaryReader;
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
