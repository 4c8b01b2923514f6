// Placeholder until the shared property groups land.
#include "platform/error.h"
#include "platform/factory.h"

namespace velmora {

std::shared_ptr<SharedPropertyGroupManager> CreateProcessPropertyGroupManager() {
  throw Error(errc::kCantCreate, "Velmora");
}

}  // namespace velmora
