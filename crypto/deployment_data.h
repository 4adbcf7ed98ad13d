// The deployment data compiled into the module: the built-in key's 16
// constant bytes and the two sealed blocks. The build generates their
// definitions from the deployment file it is given (LUMO_DEPLOYMENT_FILE);
// no source file holds them.
#pragma once
#include <cstdint>
#include <span>

namespace crypto::deployment {

std::span<const std::uint8_t, 16> BuiltinKeyConstants();
// Opens to the key-encryption key.
std::span<const std::uint8_t> FirstSealedBlock();
// Opens to the admitted page origins.
std::span<const std::uint8_t> SecondSealedBlock();
// True for the repository's test deployment, whose keys are public.
bool IsTestDeployment();

}  // namespace crypto::deployment
