/*
 * Copies what a database provider reports about itself into a shared property group, one value at
 * a time through the caller's read callback. Values with a default pass through ReadOr, which
 * hides a failed or empty read; the function masks are stored just as they come. Each store
 * catches its own exceptions, so one failure cannot stop the stores after it.
 */
#include "catalogue/provider_values.h"

#include <memory>
#include <utility>

#include "platform/shared_property.h"

namespace velmora {

namespace {

std::shared_ptr<SharedProperty> CreateProperty(SharedPropertyGroup& group,
                                               const std::string& name) {
  // The flag is dropped because callers set the value the same way whether the property is new or
  // already there.
  bool exists = false;
  return group.CreateProperty(name, exists);
}

// The provider's value, or fallback when reading it fails or gives Null or Empty.
Variant ReadOr(const ProviderPropertyReader& read, const std::string& provider_property,
               Variant fallback) {
  // Catching here, not in the caller, is what lets a throwing read still end in the fallback being
  // stored.
  try {
    Variant value = read(provider_property);
    if (!value.IsNull() && !value.IsEmpty()) return value;
  } catch (...) {
  }
  return fallback;
}

void StoreWithDefault(SharedPropertyGroup& group, const std::string& property,
                      const ProviderPropertyReader& read, const std::string& provider_property,
                      const Variant& fallback) {
  try {
    std::shared_ptr<SharedProperty> target = CreateProperty(group, property);
    target->SetValue(ReadOr(read, provider_property, fallback));
  } catch (...) {
  }
}

void StoreLikeEscapeClause(SharedPropertyGroup& group, const ProviderPropertyReader& read) {
  try {
    std::shared_ptr<SharedProperty> target = CreateProperty(group, "LikeEscapeClause");
    // The match is exact: "y" or "Yes" stores False.
    target->SetValue(ReadOr(read, "Like Escape Clause", "N").ToString() == "Y");
  } catch (...) {
  }
}

void StoreAsReported(SharedPropertyGroup& group, const std::string& property,
                     const ProviderPropertyReader& read, const std::string& provider_property) {
  try {
    // Created before the read, so when the read throws the property still exists in the group, its
    // value untouched.
    std::shared_ptr<SharedProperty> target = CreateProperty(group, property);
    target->SetValue(read(provider_property));
  } catch (...) {
  }
}

}  // namespace

void StoreProviderValues(SharedPropertyGroup& group, const ProviderPropertyReader& read) {
  StoreWithDefault(group, "DBMSName", read, "DBMS Name", "");
  StoreWithDefault(group, "DBMSVersion", read, "DBMS Version", "");
  StoreWithDefault(group, "MultipleResults", read, "Multiple Results", false);
  StoreLikeEscapeClause(group, read);
  StoreWithDefault(group, "IEF", read, "Integrity Enhancement Facility", false);
  StoreAsReported(group, "NumericFunctions", read, "Numeric Functions");
  StoreAsReported(group, "StringFunctions", read, "String Functions");
  StoreAsReported(group, "SystemFunctions", read, "System Functions");
  StoreAsReported(group, "DateTimeFunctions", read, "Time/Date Functions");
}

}  // namespace velmora
