// Files that hold secrets (deployment files, session keys), the one place
// where the bank-side tool meets the file system's platform differences.
#pragma once
#include <string>
#include <string_view>

namespace bank {

// Writes content to a new file at path that only its owner may read and
// write. Never follows a symbolic link at path and never writes into an
// existing file: without replace an existing path (a dangling link included)
// is refused with EEXIST; with replace the content goes to a new file beside
// it, which then takes path's place. 0 on success, otherwise the system's
// error number with a message that carries its reason.
int WritePrivateFile(const std::string& path, std::string_view content, bool replace, std::string& error);

// Whether standard output may take a secret that was not asked for by name:
// not a terminal, and not a file that others may read. False with the reason.
bool StdoutKeepsSecrets(std::string& why);

}  // namespace bank
