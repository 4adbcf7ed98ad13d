// For tests of guarded methods: puts a page address that the module's page
// origin check admits (the first admitted origin of the deployment it was
// built with) into g_pageAddress, or clears it.
#pragma once
#include <string>

#include "crypto/builtin_key.h"
#include "script/module_state.h"

namespace crypto_test {

inline std::string AdmittedPageAddress() {
  crypto::AdmittedOriginsText admitted;
  if (crypto::OpenAdmittedOrigins(admitted) != 0) return {};
  const std::string list(reinterpret_cast<const char*>(admitted.data()));
  return list.substr(0, list.find(';')) + "/";
}

inline void SetPageAddress(const std::string& page) {
  script::g_pageAddress.fill('\0');
  page.copy(script::g_pageAddress.data(), script::g_pageAddress.size() - 1);
}

inline void SetAdmittedPageAddress() { SetPageAddress(AdmittedPageAddress()); }

}  // namespace crypto_test
