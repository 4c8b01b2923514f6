// velmora::Error: how a failed call of the library is reported in C++ (number, source and
// description, like the automation error record), and the classic error numbers it uses.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "velmora/export.h"

namespace velmora {

// Classic automation error numbers used across the component.
namespace errc {
inline constexpr std::int32_t kInvalidCall = 5;        // Invalid procedure call or argument
inline constexpr std::int32_t kOverflow = 6;           // Overflow
inline constexpr std::int32_t kOutOfMemory = 7;        // Out of memory
inline constexpr std::int32_t kSubscript = 9;          // Subscript out of range
inline constexpr std::int32_t kTypeMismatch = 13;      // Type mismatch
inline constexpr std::int32_t kBadFileName = 52;       // Bad file name or number
inline constexpr std::int32_t kFileNotFound = 53;      // File not found
inline constexpr std::int32_t kPermissionDenied = 70;  // Permission denied
inline constexpr std::int32_t kPathNotFound = 76;      // Path not found
inline constexpr std::int32_t kObjectNotSet = 91;  // Object variable or With block variable not set
inline constexpr std::int32_t kCantCreate = 429;   // ActiveX component can't create object
inline constexpr std::int32_t kDuplicateKey = 457;  // key already associated with an element
}  // namespace errc

// The standard text of a classic error number ("" for numbers without one).
VELMORA_API std::string StandardErrorText(std::int32_t number);

// A failure: number, source and description, like the automation error record.
class VELMORA_API Error : public std::exception {
 public:
  Error(std::int32_t number, std::string source, std::string description);
  // An error with the standard text of its number as description.
  Error(std::int32_t number, std::string source);

  std::int32_t number() const noexcept { return number_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
};

}  // namespace velmora
