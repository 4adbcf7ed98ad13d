// Writes the code page 950 table the Linux module converts with, from this
// system's iconv, so that the module has every character's bytes before its
// first call. Two levels: a block number for each 256 units, and the
// distinct blocks (most of the BMP outside Big5 is one block of spaces).
// Each entry is the unit's bytes, high byte first, or the one byte.
#include <cstdio>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/linux/cp950_iconv.h"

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
  using Block = std::vector<std::uint16_t>;
  std::vector<Block> blocks;
  std::map<Block, unsigned> numbers;
  unsigned blockOf[256];
  for (unsigned b = 0; b < 256; ++b) {
    Block block(256);
    for (unsigned i = 0; i < 256; ++i) {
      char two[2];
      const std::size_t n = plat::cp950::ConvertUnit(cd, static_cast<char16_t>(b << 8 | i), two);
      const unsigned hi = static_cast<unsigned char>(two[0]);
      block[i] = static_cast<std::uint16_t>(n == 2 ? hi << 8 | static_cast<unsigned char>(two[1]) : hi);
    }
    const auto [it, added] = numbers.emplace(block, static_cast<unsigned>(blocks.size()));
    if (added) blocks.push_back(block);
    blockOf[b] = it->second;
  }
  iconv_close(cd);
  if (blocks.size() > 256) return 1;

  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "// Generated at build time from iconv's CP950 by cp950_table_gen: do not edit.\n");
  std::fprintf(f, "constexpr std::uint8_t kBlockOf[256] = {");
  for (unsigned b = 0; b < 256; ++b) std::fprintf(f, "%s%u,", b % 32 == 0 ? "\n" : "", blockOf[b]);
  std::fprintf(f, "\n};\nconstexpr std::uint16_t kBlocks[%zu][256] = {\n", blocks.size());
  for (const Block& block : blocks) {
    std::fprintf(f, "{");
    for (unsigned i = 0; i < 256; ++i) std::fprintf(f, "%s0x%X,", i % 16 == 0 ? "\n" : "", block[i]);
    std::fprintf(f, "},\n");
  }
  std::fprintf(f, "};\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
