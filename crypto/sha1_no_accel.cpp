// Builds for processors without a SHA-1 instruction set use the portable
// compression only.
#include "crypto/sha1.h"

namespace crypto::detail {

Sha1Compress Sha1CompressAccelerated() { return nullptr; }

}  // namespace crypto::detail
