// The shape of the reader registry, shared with the script object's name
// table: 16 slots of 64-byte names.
#pragma once
#include <array>

namespace pcsc {

constexpr int kSlotCount = 16;
constexpr int kNameBytes = 64;     // a name holds at most 63 characters
constexpr int kSearchedSlots = 8;  // lookups by name see slots 0 to 7 only

using ReaderName = std::array<char, kNameBytes>;
using NameTable = std::array<ReaderName, kSlotCount>;

}  // namespace pcsc
