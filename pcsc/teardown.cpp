#include "pcsc/teardown.h"

namespace pcsc {

void ReleaseCardLayer() {}

}  // namespace pcsc
