// How the Linux build describes the PC/SC library file: there is no version
// resource, so the texts come from the package database entry that owns the
// file the loader resolved, and the version from the file name otherwise.
#pragma once
#include <array>
#include <string>

namespace plat::scard::linux_info {

// The three texts for the library file at path (as the loader named it),
// looked up in the package database under dpkgDir (normally /var/lib/dpkg).
void Describe(const std::string& path, const std::string& dpkgDir, std::array<std::string, 3>& texts);

}  // namespace plat::scard::linux_info
