// Writes the code page 950 table the Linux module converts with, from this
// system's iconv, so that the module has every character's bytes before its
// first call. One entry for every unit of the BMP, at the index
// Cp950Table::IndexOfUnit gives it (platform/platform.h); each entry is a
// two-byte form as first byte | second byte << 8, else the one byte.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/linux/cp950_iconv.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.inc>\n", argv[0]);
    return 2;
  }
  const iconv_t cd = plat::cp950::OpenConverter();
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "this system's iconv has no CP950 converter\n");
    return 1;
  }
  // One 0 after the entries (see Cp950Table).
  std::vector<std::uint16_t> entries(plat::Cp950Table::kEntries + 1);
  std::vector<bool> taken(plat::Cp950Table::kEntries);
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    char two[2];
    const std::size_t n = plat::cp950::ConvertUnit(cd, static_cast<char16_t>(u), two);
    const unsigned first = static_cast<unsigned char>(two[0]), second = static_cast<unsigned char>(two[1]);
    // The readers tell a two-byte form from one byte by its second byte.
    if (n == 2 && (first == 0 || second == 0)) {
      std::fprintf(stderr, "U+%04X: a two-byte form with a byte 0\n", u);
      return 1;
    }
    const unsigned index = plat::Cp950Table::IndexOfUnit(u);
    if (taken[index]) {
      std::fprintf(stderr, "U+%04X: its index %u is another unit's\n", u, index);
      return 1;
    }
    taken[index] = true;
    entries[index] = static_cast<std::uint16_t>(n == 2 ? first | second << 8 : first);
  }
  iconv_close(cd);

  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "// Generated at build time from iconv's CP950 by cp950_table_gen: do not edit.\n");
  std::fprintf(f, "alignas(64) constexpr std::uint16_t kEntries[%zu] = {", entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) std::fprintf(f, "%s0x%X,", i % 16 == 0 ? "\n" : "", entries[i]);
  std::fprintf(f, "\n};\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
