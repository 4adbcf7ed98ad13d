// The content markup on arbitrary bytes: the first four are the transaction
// code, the rest the markup. Every slot keeps its terminator and never holds
// half a character, the counts stay in their ranges, and the line counts
// add up.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "ui/content.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::string code(in.Take(4));
  const std::string markup(in.Take(in.n));  // NUL-terminated by the string
  auto content = std::make_unique<ui::Content>();
  ui::PrepareContent(markup.c_str(), code, *content);

  Check(content->tagCount >= 0 && content->tagCount <= static_cast<int>(ui::kContentTags));
  const int rows = content->FilledRows();
  Check(rows >= 0 && rows <= static_cast<int>(ui::kContentRows));
  // Parsing alone keeps a prefix of each found value, cut between characters.
  auto parsed = std::make_unique<ui::Content>();
  ui::ParseContent(markup.c_str(), *parsed);
  for (std::size_t slot = 0; slot < ui::kContentTags; ++slot) {
    Check(content->slots[slot][ui::kMaxValueBytes] == '\0');
    std::string_view raw;
    const std::string_view kept = parsed->Slot(slot);
    if (!ui::FindTagValue(markup.c_str(), ui::OpeningMark(slot), ui::ClosingMark(slot), raw)) {
      Check(kept.empty());
      continue;
    }
    Check(raw.substr(0, kept.size()) == kept);
    std::size_t i = 0;
    while (i < kept.size()) i += ui::IsDoubleByteAt(raw, i) ? 2u : 1u;
    Check(i == kept.size());
    Check(kept.size() == raw.size() || kept.size() + 2 > ui::kMaxValueBytes);
  }
  int total = 0;
  for (int r = 1; r <= static_cast<int>(ui::kContentRows); ++r) {
    const auto row = static_cast<std::size_t>(r);
    const int e = content->extraLines[row - 1];
    Check(e >= 0 && (r <= rows || e == 0));
    total += e;
  }
  Check(total == content->totalExtraLines);
  return 0;
}
