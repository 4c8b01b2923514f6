// The thread's pending error record and the helpers that make errors from system failures;
// the error type itself is public (velmora/error.h).
#pragma once

#include <cstdint>
#include <string>

#include "velmora/error.h"

namespace velmora {

// Builds an error from errno-style failure of a system call on a path: the number follows
// the kind (53, 70, 76, else 5) and the description is "strerror: path".
Error SystemError(int error_number, const std::string& source, const std::string& path);

// The failure being handled, as every edge of the component reports it (the C interface,
// the COM object, the command, a batch's failed report); call it only inside a catch
// block. A velmora::Error is itself; running out of memory is error 7; another exception is
// error 5 with its what() as description; anything else error 5 with its standard text.
// source is the source of all but a velmora::Error.
Error ErrorOfCurrentException(const std::string& source = "Velmora");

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
