#include "script/origin.h"

#include <algorithm>

#include "crypto/builtin_key.h"
#include "crypto/origin_list.h"
#include "platform/platform.h"

namespace script {
namespace {

// A browser's href is always printable ASCII: a host in other scripts
// arrives as punycode, everything else percent-encoded.
bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

}  // namespace

PageAdmission AdmitPage(std::string_view utf8Address) {
  if (!IsPrintableAscii(utf8Address)) return PageAdmission::Refused;
  crypto::AdmittedOriginsText admitted;
  if (crypto::OpenAdmittedOrigins(admitted) != status::kOk) return PageAdmission::Refused;
  const std::string_view list(reinterpret_cast<const char*>(admitted.data()));
  return crypto::OriginListAdmits(list, utf8Address) ? PageAdmission::Admitted : PageAdmission::Refused;
}

void ShowPageRefusedBox() {
  // "非法存取！ 交易取消！" / "警告訊息" in code page 950.
  static constexpr char kText[] =
      "\xAB\x44\xAA\x6B\xA6\x73\xA8\xFA\xA1\x49\x20\xA5\xE6\xA9\xF6\xA8\xFA\xAE\xF8\xA1\x49";
  static constexpr char kCaption[] = "\xC4\xB5\xA7\x69\xB0\x54\xAE\xA7";
  plat::ShowMessageBox(kText, kCaption, plat::kMbOk | plat::kMbIconExclamation);
}

}  // namespace script
