// Keeps the page developer's reference (docs/script-api.md) in step with the
// method table: every method's section carries a block made from its row
// (arguments, minimum count, result form, failure answers, page admission,
// whether it is built), and the names without an operation are listed.
//   lumo_script_api_doc --check FILE   exit 1 naming every difference
//   lumo_script_api_doc --write FILE   rewrites the generated blocks in place
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "script/methods.h"
#include "script/names.h"
#include "status/status.h"

namespace {

constexpr std::string_view kBegin = "<!-- generated from the method table: ";
constexpr std::string_view kBeginEnd = " -->\n";
constexpr std::string_view kEnd = "<!-- end of generated block -->\n";
constexpr std::string_view kUnbuiltBlock = "names without an operation";
constexpr std::string_view kOtherStatusesBlock = "statuses passed on";

// Built by appending throughout: GCC 12 misreads some concatenations of
// temporaries at -O2 (-Wrestrict).
std::string Code(status::Status s) {
  const std::string_view described = status::Describe(s);
  std::string text = std::to_string(s);
  text.append(" (`").append(described.substr(0, described.find(':'))).append("`)");
  return text;
}

std::string Answer(const script::Failure& f) {
  std::string text = f.answer == script::Failure::Answer::EmptyString ? "the empty string" : "the integer ";
  if (f.answer == script::Failure::Answer::Int) text.append(Code(f.value));
  if (f.setsLastError) text.append(", and `GetLastError` answers ").append(Code(f.lastError));
  return text;
}

std::string Block(std::string_view name) {
  const script::MethodRow* row = nullptr;
  for (const script::MethodRow& r : script::MethodTable())
    if (r.name == name) row = &r;
  std::string b;
  if (row == nullptr) {
    b += "- Built: **not yet**. The name is known (`HasMethod` answers true), but a call raises a script "
         "exception.\n";
    return b;
  }
  b += "- Arguments: ";
  if (row->argCount == 0) b += "none";
  for (std::size_t i = 0; i < row->argCount; ++i) {
    const script::ArgRule& a = row->args[i];
    b.append(i ? "; " : "").append(std::to_string(i + 1)).append(". ");
    if (a.kind == script::ArgKind::S)
      b.append("string");
    else
      b.append("integer ").append(std::to_string(a.min)).append(" to ").append(std::to_string(a.max));
  }
  b.append(".\n");
  if (row->needs > 0) {
    b.append("- Needs ").append(std::to_string(row->needs)).append(" argument").append(row->needs > 1 ? "s" : "");
    b.append("; more are ignored.\n- Too few arguments: ").append(Answer(row->missing)).append(".\n");
  }
  if (row->argCount > 0)
    b.append("- An argument that does not convert, or an integer outside its range: ")
        .append(Answer(row->badArgument))
        .append(".\n");
  if (row->form == script::ResultForm::String)
    b += "- Result: a string.\n";
  else if (row->countResult)
    b += "- Result: an integer count, not a status.\n";
  else
    b += "- Result: an integer status: 0 on success, otherwise a code of the status table.\n";
  std::string refused = row->form == script::ResultForm::String ? "the empty string, and `GetLastError` answers "
                                                                 : "the integer ";
  refused.append(Code(status::kPageOriginRefused));
  switch (row->guard) {
    case script::Guard::None:
      b += "- Page: any page may call it.\n";
      break;
    case script::Guard::Silent:
      b.append("- Page: only a page of an admitted origin; any other gets ").append(refused);
      b.append(", without a message.\n");
      break;
    case script::Guard::WithBox:
      b.append("- Page: only a page of an admitted origin. The session registers are reset first; any other page "
               "gets a warning box and then ");
      b.append(refused).append(".\n");
      break;
  }
  b += "- Built: yes.\n";
  return b;
}

std::string UnbuiltNames() {
  std::string b;
  for (std::string_view n : script::kNamesWithoutOperation) b.append("`").append(n).append("` ");
  if (!b.empty()) b.back() = '\n';
  return b;
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
  return text;
}

// The PC/SC codes and card status words that the module passes on, with
// the names status::Describe gives them; a family as its range.
std::string OtherStatuses() {
  std::string b = "| Value | Hex | Name | Meaning |\n|---|---|---|---|\n";
  for (const status::Named& n : status::NamedStatuses()) {
    if (n.text.rfind('k', 0) == 0) continue;  // the plug-in's own, in the table above
    const std::size_t colon = n.text.find(':');
    const auto first = static_cast<std::uint32_t>(n.value);
    const std::uint32_t last = first | ~n.mask;
    std::string value = std::to_string(n.value), hex = Hex(first);
    if (last != first) {
      value.append(" to ").append(std::to_string(static_cast<status::Status>(last)));
      hex.append(" to ").append(Hex(last));
    }
    b.append("| ").append(value).append(" | ").append(hex).append(" | `");
    b.append(n.text.substr(0, colon)).append("` | ").append(n.text.substr(colon + 2)).append(" |\n");
  }
  return b;
}

std::map<std::string, std::string, std::less<>> Expected() {
  std::map<std::string, std::string, std::less<>> blocks;
  for (std::string_view n : script::kMethodIndex) blocks[std::string(n)] = Block(n);
  blocks[std::string(kUnbuiltBlock)] = UnbuiltNames();
  blocks[std::string(kOtherStatusesBlock)] = OtherStatuses();
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "--check" && std::string_view(argv[1]) != "--write")) {
    std::fprintf(stderr, "usage: lumo_script_api_doc --check|--write FILE\n");
    return 2;
  }
  const bool write = std::string_view(argv[1]) == "--write";
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "lumo_script_api_doc: cannot read %s\n", argv[2]);
    return 2;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();

  auto expected = Expected();
  std::vector<std::string> problems;
  std::map<std::string, int> seen;
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t begin = text.find(kBegin, at);
    if (begin == std::string::npos) break;
    const std::size_t nameEnd = text.find(kBeginEnd, begin);
    const std::size_t end = nameEnd == std::string::npos ? std::string::npos : text.find(kEnd, nameEnd);
    if (end == std::string::npos) {
      problems.push_back("a generated block without its end");
      break;
    }
    const std::string name = text.substr(begin + kBegin.size(), nameEnd - begin - kBegin.size());
    const std::size_t bodyStart = nameEnd + kBeginEnd.size();
    const std::string body = text.substr(bodyStart, end - bodyStart);
    out += text.substr(at, bodyStart - at);
    const auto it = expected.find(name);
    if (it == expected.end()) {
      problems.push_back(std::string("section '").append(name).append("' has no row in the method index"));
      out += body;
    } else {
      if (++seen[name] > 1) problems.push_back(std::string("section '").append(name).append("' appears twice"));
      if (body != it->second && !write)
        problems.push_back(std::string("section '").append(name).append("' differs from the method table"));
      out += it->second;
    }
    out += kEnd;
    at = end + kEnd.size();
  }
  out += text.substr(at);
  for (const auto& [name, block] : expected)
    if (seen.count(name) == 0) problems.push_back(std::string("method '").append(name).append("' has no section"));

  if (write) {
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) {
      std::fprintf(stderr, "lumo_script_api_doc: cannot write %s\n", argv[2]);
      return 2;
    }
  }
  for (const std::string& p : problems) std::fprintf(stderr, "%s: %s\n", argv[2], p.c_str());
  if (!problems.empty() && !write)
    std::fprintf(stderr, "Regenerate with: lumo_script_api_doc --write %s\n", argv[2]);
  return problems.empty() || (write && seen.size() == expected.size()) ? 0 : 1;
}
