#include "pcsc/state.h"

namespace pcsc {

CardLayerState g_pcsc;

void CardLayerState::Reset() {
  plat::FreeLibraryHandle(library);
  *this = CardLayerState{};
}

}  // namespace pcsc
