// For tests of guarded methods: a page address that the module's page origin
// check admits (the first admitted origin of the deployment it was built
// with).
#pragma once
#include <string>

#include "crypto/builtin_key.h"

namespace crypto_test {

inline std::string AdmittedPageAddress() {
  crypto::AdmittedOriginsText admitted;
  if (crypto::OpenAdmittedOrigins(admitted) != 0) return {};
  const std::string list(reinterpret_cast<const char*>(admitted.data()));
  return list.substr(0, list.find(';')) + "/";
}

}  // namespace crypto_test
