// velmora::Variant: a value of one of the automation types, with the automation conversion
// rules. A document read by CProcess::EISBinaryRead is a vector of these, each holding a
// byte array.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/export.h"

namespace velmora {

// Base of everything a Variant can hold by reference (dictionaries, shared sets).
class VELMORA_API Object {
 public:
  virtual ~Object() = default;
};

using ObjectRef = std::shared_ptr<Object>;
using Bytes = std::vector<std::uint8_t>;

class VELMORA_API Variant {
 public:
  enum class Type { Empty, Null, Boolean, Long, Double, String, Bytes, Object };

  Variant() = default;  // Empty
  Variant(bool value) : value_(value) {}
  Variant(std::int32_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(Bytes value) : value_(std::move(value)) {}
  Variant(ObjectRef value) : value_(std::move(value)) {}
  template <class T>
  Variant(std::shared_ptr<T> value) : value_(ObjectRef(std::move(value))) {}

  static Variant Null() {
    Variant v;
    v.value_ = NullTag{};
    return v;
  }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool IsEmpty() const { return type() == Type::Empty; }
  bool IsNull() const { return type() == Type::Null; }

  // Conversions; each fails with Error 13 (type mismatch) or 6 (overflow) like the
  // automation coercions: Empty gives "" / 0 / false, Null is a type mismatch.
  std::string ToString() const;
  std::int32_t ToLong() const;  // fractions round half to even
  double ToDouble() const;
  bool ToBool() const;

  // The held byte array; a type mismatch for anything else.
  const Bytes& AsBytes() const;
  // The held object reference; a type mismatch for anything else.
  const ObjectRef& AsObject() const;
  template <class T>
  std::shared_ptr<T> As() const {
    auto p = std::dynamic_pointer_cast<T>(AsObject());
    if (!p) ThrowTypeMismatch();
    return p;
  }

  bool operator==(const Variant& other) const = default;

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  [[noreturn]] static void ThrowTypeMismatch();

  std::variant<std::monostate, NullTag, bool, std::int32_t, double, std::string, Bytes, ObjectRef>
      value_;
};

}  // namespace velmora
