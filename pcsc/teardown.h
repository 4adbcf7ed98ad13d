// The card layer's module-wide teardown, run when the last instance of an
// admitted page is destroyed: it ends card access for the whole module.
#pragma once

namespace pcsc {

void ReleaseCardLayer();

}  // namespace pcsc
