// Base class for optional components; see component.hpp.
#include "zrk/base/component.hpp"

namespace Korvane {

void ComponentBase::EnsureInitialized() {
  if (m_Initialized) {
    return;
  }
  if (DoInitialize()) {
    SetAvailable();
  }
  SetInitialized();
}

}  // namespace Korvane
