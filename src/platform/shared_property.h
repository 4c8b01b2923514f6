// Shared property groups: process-wide named groups of properties, each holding a Variant,
// in place of the platform's shared property manager.
//
// CreateProcessPropertyGroupManager() (factory.h) hands out managers of the one store of the
// process; every manager sees the same groups. A group, once created, lives until the
// process ends, and so do its properties; nothing is ever removed. Properties are addressed
// by name or by position (two separate sets within a group). Names of groups and properties
// are compared exactly.
//
// Thread safety: every call may be made from any thread. Creating a group or a property is
// atomic (two threads asking for the same name get the same object, and exactly one of
// them is told it did not exist), and so is each single read or write of a property's
// value; nothing is locked across calls. An object reference stored in a property is kept
// as the reference, so every reader receives the same object.
//
// The classes are interfaces so that a test can wrap a manager to inject a fault; the store
// itself is the only implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/variant.h"

namespace velmora {

// Isolation modes of a group.
inline constexpr std::int32_t kLockSetGet = 0;  // each single read or write is atomic
inline constexpr std::int32_t kLockMethod = 1;  // (not offered by this store)
// Release modes of a group.
inline constexpr std::int32_t kReleaseStandard = 0;  // (not offered by this store)
inline constexpr std::int32_t kReleaseProcess = 1;   // the group lives until the process ends

class SharedProperty {
 public:
  virtual ~SharedProperty() = default;
  // A copy of the value (Empty for a new property; an object reference as the same
  // reference).
  virtual Variant Value() const = 0;
  virtual void SetValue(Variant value) = 0;
};

class SharedPropertyGroup {
 public:
  virtual ~SharedPropertyGroup() = default;
  // The property of that name, created with the value Empty when the group has none;
  // exists tells whether it was there before the call.
  virtual std::shared_ptr<SharedProperty> CreateProperty(const std::string& name, bool& exists) = 0;
  // The same for a property addressed by position.
  virtual std::shared_ptr<SharedProperty> CreatePropertyByPosition(std::int32_t position,
                                                                   bool& exists) = 0;
  // An existing property; Error 5 when the group has none of that name or position.
  virtual std::shared_ptr<SharedProperty> Property(const std::string& name) const = 0;
  virtual std::shared_ptr<SharedProperty> PropertyByPosition(std::int32_t position) const = 0;
};

class SharedPropertyGroupManager {
 public:
  virtual ~SharedPropertyGroupManager() = default;
  // The group of that name, created when the process has none; exists tells whether it was
  // there before the call. isolation and release are the modes asked for on the way in and
  // the group's modes on the way out. The store offers kLockSetGet with kReleaseProcess
  // only: other modes fail with Error 5.
  virtual std::shared_ptr<SharedPropertyGroup> CreatePropertyGroup(const std::string& name,
                                                                   std::int32_t& isolation,
                                                                   std::int32_t& release,
                                                                   bool& exists) = 0;
};

}  // namespace velmora
