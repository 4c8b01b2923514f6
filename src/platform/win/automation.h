// A client of automation objects: made by ProgID, called by member name through IDispatch
// (late binding), as the component's original platform calls the objects it creates.
// Windows-only; include it only from the Windows platform layer.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace velmora::win {

// Makes sure the calling thread has entered a COM apartment. A host that has one keeps
// its own; a thread without one enters a single-threaded apartment, which it keeps for its
// life (objects cached on the thread are released after the caller's code is done).
void EnsureComApartment();

// An owned VARIANT, cleared on destruction.
class ComVariant {
 public:
  ComVariant() { VariantInit(&v_); }
  ~ComVariant() { VariantClear(&v_); }
  ComVariant(const ComVariant&) = delete;
  ComVariant& operator=(const ComVariant&) = delete;
  ComVariant(ComVariant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

  static ComVariant Text(const std::string& utf8);
  static ComVariant Int16(short value);
  static ComVariant Int32(long value);
  static ComVariant Bool(bool value);

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }

 private:
  VARIANT v_;
};

// The core's Variant of an automation value (strings, numbers, Booleans, Empty, Null, also
// by reference); type mismatch (13) for others.
Variant FromComVariant(const VARIANT& value);

// A reference to an object's IDispatch, released on destruction.
class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(IDispatch* adopted) : p_(adopted) {}
  ~Dispatch() { Reset(); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  Dispatch(Dispatch&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Dispatch& operator=(Dispatch&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  // A new object of the class registered under prog_id (in-process or local server). Throws
  // Error 429 "ActiveX component can't create object" when it cannot be made.
  static Dispatch Create(const std::string& prog_id);

  explicit operator bool() const { return p_ != nullptr; }
  void Reset();

  using Named = std::pair<const wchar_t*, const VARIANT*>;

  // Invokes the member name (nullptr: the default member) with the positional arguments in
  // the order written and then the named ones, and returns its result. Failures throw
  // Error: an exception the object raised keeps its number (the low word of an 0x800A
  // code), description and source; any other failure carries the code and system text.
  ComVariant Invoke(const wchar_t* name, WORD flags, std::initializer_list<const VARIANT*> args,
                    std::initializer_list<Named> named = {}) const;

  ComVariant Get(const wchar_t* name, std::initializer_list<const VARIANT*> args = {}) const {
    return Invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  }
  void Put(const wchar_t* name, const VARIANT& value) const;
  ComVariant Call(const wchar_t* name, std::initializer_list<const VARIANT*> args = {},
                  std::initializer_list<Named> named = {}) const {
    return Invoke(name, DISPATCH_METHOD, args, named);
  }
  // The object a property or method returns (Error 91 when it returns none).
  Dispatch GetObject(const wchar_t* name, std::initializer_list<const VARIANT*> args = {}) const;

 private:
  IDispatch* p_ = nullptr;
};

}  // namespace velmora::win
