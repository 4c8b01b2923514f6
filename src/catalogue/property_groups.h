// Opening the catalogue's process-wide property groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/factory.h"
#include "platform/shared_property.h"

namespace velmora {

// The group of that name, made when the process has none (exists tells which), through a
// new group manager and with the only modes the catalogue uses: each single read or write
// atomic, the group living until the process ends.
inline std::shared_ptr<SharedPropertyGroup> OpenProcessGroup(const std::string& name,
                                                             bool& exists) {
  std::shared_ptr<SharedPropertyGroupManager> manager =
      CurrentFactory().CreateSharedPropertyGroupManager();
  std::int32_t isolation = kLockSetGet;
  std::int32_t release = kReleaseProcess;
  return manager->CreatePropertyGroup(name, isolation, release, exists);
}

}  // namespace velmora
