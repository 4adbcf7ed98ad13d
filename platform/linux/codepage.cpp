// Code page 950 from a table made at build time from iconv's CP950
// converter (cp950_table_gen.cpp): every character's bytes are there before
// the first call, and a text costs one lookup a unit. A test holds the table
// against the converter of the machine it runs on, unit by unit.
#include <cstdint>

#include "platform/platform.h"

namespace plat {
namespace {

#include "cp950_table.inc"

static_assert(sizeof kEntries / sizeof kEntries[0] == Cp950Table::kEntries + 1 && kEntries[Cp950Table::kEntries] == 0);
constexpr Cp950Table kTable{kEntries};

// The unit's entry: its two bytes, first byte lowest, or the one byte.
std::uint16_t Entry(char16_t unit) { return kTable.Entry(unit); }


// The whole table is read when the module loads (128 KiB), so that the
// first text waits neither for a page fault nor for memory beside the
// module's other data (see g_read below).
unsigned ReadTable() {
  unsigned sum = 0;
  const auto* bytes = reinterpret_cast<const volatile unsigned char*>(kEntries);
  for (std::size_t i = 0; i < sizeof kEntries; i += 64) sum += bytes[i];
  return sum;
}


}  // namespace

const Cp950Table* DirectCp950Table() { return &kTable; }

std::size_t Utf16UnitToCp950(char16_t unit, char out[2]) {
  const std::uint16_t a = Entry(unit);
  if (a > 0xFF) {
    out[0] = static_cast<char>(a & 0xFF);
    out[1] = static_cast<char>(a >> 8);
    return 2;
  }
  out[0] = static_cast<char>(a);
  return 1;
}

bool Utf16ToCp950(std::u16string_view units, std::string& out) {
  const std::size_t start = out.size();
  // At most two bytes a unit; what is not written is cut off at the end.
  out.resize(start + 2 * units.size());
  char* to = out.data() + start;
  for (const char16_t unit : units) {
    const std::uint16_t a = Entry(unit);
    *to++ = static_cast<char>(a & 0xFF);
    if (a > 0xFF) *to++ = static_cast<char>(a >> 8);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return true;
}

namespace {

// When the module loads (the conversion's own code is run once by the
// caller that converts, script/text.cpp).
[[maybe_unused]] const unsigned g_read = ReadTable();

}  // namespace

}  // namespace plat
