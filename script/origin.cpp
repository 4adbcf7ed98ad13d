#include "script/origin.h"

#include "crypto/builtin_key.h"
#include "crypto/origin_list.h"
#include "platform/platform.h"

namespace script {

// Admits the page only when its origin (scheme, host, port) equals one of
// the origins the deployment sealed into the module: otherwise any web site
// could drive the customer's card.
status::Status CheckPageOrigin(std::string_view pageAddress) {
  crypto::AdmittedOriginsText admitted;
  if (crypto::OpenAdmittedOrigins(admitted) != status::kOk) return status::kPageOriginRefused;
  const std::string_view list(reinterpret_cast<const char*>(admitted.data()));
  return crypto::OriginListAdmits(list, pageAddress) ? status::kOk : status::kPageOriginRefused;
}

status::Status GuardPageOrigin(std::string_view pageAddress) {
  const status::Status st = CheckPageOrigin(pageAddress);
  if (st != status::kOk) {
    // "非法存取！ 交易取消！" / "警告訊息" in code page 950.
    static constexpr char kText[] =
        "\xAB\x44\xAA\x6B\xA6\x73\xA8\xFA\xA1\x49\x20\xA5\xE6\xA9\xF6\xA8\xFA\xAE\xF8\xA1\x49";
    static constexpr char kCaption[] = "\xC4\xB5\xA7\x69\xB0\x54\xAE\xA7";
    plat::ShowMessageBox(kText, kCaption, plat::kMbOk | plat::kMbIconExclamation);
  }
  return st;
}

}  // namespace script
