// Private pieces of the database layer: owned ODBC handles, the process's environment
// handle, diagnostics turned into velmora::Error, and the layer's own error texts.
// Only src/platform/odbc/ includes this header.
#pragma once

#ifdef _WIN32
// Windows's ODBC headers need the types of windows.h first.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/odbc/odbc_errors.h"

namespace velmora::odbc {

// A failure of the layer itself (one of the numbers above), with its standard text.
Error LayerError(std::int32_t number, const char* source);

// One ODBC handle, freed on destruction. Movable, not copyable.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
  }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      type_ = other.type_;
      handle_ = other.handle_;
      other.handle_ = SQL_NULL_HANDLE;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  void Reset() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
  }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The process's ODBC environment (ODBC 3 behaviour), made on first use (a part of the process
// state, process_state.h). Each connection keeps a reference, so the environment outlives
// every connection made from it.
std::shared_ptr<Handle> Environment();

// A new child handle of parent (connection of an environment, statement of a connection).
Handle AllocateHandle(SQLSMALLINT type, const Handle& parent);

// Every diagnostic record of handle, each as "[SQLSTATE] text", joined by "; ".
// "" when the driver left none.
std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE handle);

// The first SQLSTATE of handle's diagnostics ("" when none).
std::string FirstSqlState(SQLSMALLINT type, SQLHANDLE handle);

// Throws the driver's diagnostics of handle as an Error; what names the failed call for
// the rare failure that leaves no diagnostic record.
[[noreturn]] void ThrowDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* what);

inline bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Throws the diagnostics unless rc reports success (with or without information).
inline void Check(SQLRETURN rc, const Handle& handle, const char* what) {
  if (!Succeeded(rc)) ThrowDiagnostics(handle.type(), handle.get(), what);
}

}  // namespace velmora::odbc
