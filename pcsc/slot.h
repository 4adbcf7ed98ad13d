// The shape of the reader registry, shared with the script object's name
// table: 16 slots of 64-byte names; and the length rule of a reader's name.
#pragma once
#include <array>
#include <cstddef>

namespace pcsc {

constexpr int kSlotCount = 16;
constexpr int kNameBytes = 64;     // a name holds at most 63 characters
constexpr int kSearchedSlots = 8;  // lookups by name see slots 0 to 7 only

// The length rule of a reader name that a page gives, 6 to 64 characters.
// One character more than a slot holds: a 64-character name passes it and
// still connects, but no slot registers it.
constexpr std::size_t kMinReaderNameChars = 6;
constexpr std::size_t kMaxReaderNameChars = 64;
constexpr bool ReaderNameLengthOk(std::size_t chars) {
  return chars >= kMinReaderNameChars && chars <= kMaxReaderNameChars;
}

using ReaderName = std::array<char, kNameBytes>;
using NameTable = std::array<ReaderName, kSlotCount>;

}  // namespace pcsc
