// The card layer's module-wide teardown, run whenever a plug-in instance is
// destroyed: it ends card access for every script object of the module.
#pragma once

namespace pcsc {

void ReleaseCardLayer();

}  // namespace pcsc
