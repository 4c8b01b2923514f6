// Placeholder until the office pool lands: no office can be created.
#include "platform/error.h"
#include "platform/factory.h"

namespace velmora {

std::shared_ptr<OfficeApplication> CreatePooledOfficeApplication(const std::string&) {
  throw Error(errc::kCantCreate, "Velmora");
}

}  // namespace velmora
