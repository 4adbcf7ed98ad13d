// Deployment files: the text form of a deployment's secrets, read by the
// build (which seals them into the module) and by the bank-side tool. Lines
// "name = value"; '#' starts a comment.
//
//   kind = test | production
//   builtin-key-constants = <32 hex digits>
//   key-encryption-key = <32 hex digits>
//   admitted-origins = scheme://host[:port];...
//   extension-key = <file>          (optional; for the packaging only)
//   extension-update-url = <url>    (optional; for the packaging only)
//   extension-gecko-id = name@domain (optional; for the packaging only)
//   firefox-signed-extension = <file> (optional; for the packaging only)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "crypto/des.h"
#include "crypto/secret.h"

namespace crypto {

struct Deployment {
  bool test = false;
  Secret<16> builtinKeyConstants;
  Secret<16> keyEncryptionKey;
  std::string admittedOrigins;  // canonical entries joined by ';'
};

// What the module can carry: the second sealed block holds at most 1000
// bytes of origins, and a page address is kept to 255 bytes, so a longer
// origin could never be admitted.
constexpr std::size_t kMaxAdmittedOriginsBytes = 1000;
constexpr std::size_t kMaxOriginBytes = 255;

// False with a message naming the line for anything missing, repeated,
// unknown or malformed; origins are checked and put in canonical form.
bool ParseDeployment(std::string_view text, Deployment& out, std::string& error);
// The message of a file that cannot be read carries the system's reason.
bool ReadDeploymentFile(const std::string& path, Deployment& out, std::string& error);
// The same from an open stream (standard input); name is used in messages.
bool ReadDeployment(std::FILE* in, const std::string& name, Deployment& out, std::string& error);
std::string FormatDeployment(const Deployment& d);

// Canonical form of an origins list; false with a message for a bad entry
// or a list the module cannot carry.
bool CanonicalOrigins(std::string_view list, std::string& canonical, std::string& error);

// The key-encryption key of d as a DES key record.
void KeyEncryptionKeyOf(const Deployment& d, DesKey& key);

}  // namespace crypto
