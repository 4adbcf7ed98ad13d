// The contents of a virtual bank card, read from a small text file (format in
// tests/vcard/README.md). A profile is plain data: the card engine copies it
// and changes its copy as commands arrive.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcard {

using Bytes = std::vector<std::uint8_t>;

enum class Access { kAlways, kPin, kNever };

struct ElementaryFile {
  std::uint16_t fid = 0;
  bool transparent = false;            // binary file; otherwise a record file
  Bytes binary;                        // content of a transparent file
  std::map<int, Bytes> records;        // record number (1..254) -> content
  Access read = Access::kAlways;
  Access write = Access::kPin;
};

struct Profile {
  std::string name;
  Bytes atr;
  std::optional<bool> t0;              // protocol the card speaks; default from the ATR
  Bytes aid;
  std::uint16_t appFid = 0xDF01;
  std::string label = "BANK ATM APP";
  std::vector<ElementaryFile> files;   // inside the application
  std::uint16_t defaultFile = 0x0001;  // current right after the application is selected
  int pinTries = 3;
  int pinTriesLeft = 3;
  Bytes unblockCode;                   // RESET RETRY COUNTER data; empty refuses every code
  bool unblockNeedsAuth = true;        // EXTERNAL AUTHENTICATE first
  Bytes cardKey;                       // 16 bytes, two-key triple DES, for the TAC
  Bytes keyVersion{0x01, 0x01};        // bytes 9-10 of the E2 answer
  std::uint32_t snum = 0;              // last sequence number used; the next write gets snum + 1
  bool extendedLength = true;
  bool e2NeedsPin = true;
  std::uint16_t e2UnverifiedSw = 0x6982;
  bool keypad = false;                 // sits in a reader with a PIN keypad
  std::string keypadPin;               // what the customer types on that keypad
  std::string keypadNewPin;            // the new PIN typed during a keypad change
  std::map<std::uint8_t, Bytes> terminalKeys;  // EXTERNAL AUTHENTICATE key reference -> 16 bytes

  // The protocol the card answers in: an explicit choice, else T=1 when the
  // ATR offers it.
  bool IsT0() const;
  ElementaryFile* File(std::uint16_t fid);
  const ElementaryFile* File(std::uint16_t fid) const;
};

// PIN digits to the 8-byte block: preset to FF, two digits a byte, an odd last
// digit in the high half. Empty on a character that is not a digit or a PIN
// longer than 16 digits.
Bytes PinBlock(std::string_view digits);

// Parses profile text; on failure answers nullopt and puts "line N: why" in error.
std::optional<Profile> ParseProfile(std::string_view text, std::string* error);
std::optional<Profile> LoadProfile(const std::string& path, std::string* error);

// Byte text of the profile grammar: hex digit groups and "quoted text".
std::optional<Bytes> ParseBytes(std::string_view text);
std::string ToHex(const Bytes& bytes, bool spaced = false);

}  // namespace vcard
