// Failures of the component and the thread's pending error record.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velmora {

// Classic automation error numbers used across the component.
namespace errc {
inline constexpr std::int32_t kInvalidCall = 5;        // Invalid procedure call or argument
inline constexpr std::int32_t kOverflow = 6;           // Overflow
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
std::string StandardErrorText(std::int32_t number);

// A failure: number, source and description, like the automation error record.
class Error : public std::exception {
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

// Builds an error from errno-style failure of a system call on a path: the number follows
// the kind (53, 70, 76, else 5) and the description is "strerror: path".
Error SystemError(int error_number, const std::string& source, const std::string& path);

// The description of the failure being handled; call it only inside a catch block. A
// velmora::Error gives its description, another exception its what(), anything else the
// text of error 5.
std::string DescribeCurrentFailure();

// The pending error information of the calling thread (number 0: nothing pending).
struct ErrorRecord {
  std::int32_t number = 0;
  std::string description;
  std::int32_t help_context = 0;
  std::string help_file;
  std::string source;

  bool operator==(const ErrorRecord&) const = default;
};

// The calling thread's record; each thread has its own.
ErrorRecord& ThreadErrorRecord();

// Stores an error in the thread's record (help context and file cleared).
void RaiseToRecord(const Error& error);

}  // namespace velmora
