#include "pcsc/teardown.h"

#include "pcsc/registry.h"

namespace pcsc {

// Destroying any instance ends card access for the whole module: the
// context is released and the library unloaded.
void ReleaseCardLayer() { ReleasePcsc(); }

}  // namespace pcsc
