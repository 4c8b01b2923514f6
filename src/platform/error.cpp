/*
 * Turns failures of different kinds into one form, a number with a source and a description.
 * SystemError starts from an errno value, while ErrorOfCurrentException and DescribeCurrentFailure
 * rethrow the exception being handled to sort it by type. RaiseToRecord then copies an Error into
 * the calling thread's record, where it stays until overwritten.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace velmora {

// Numbers outside the list give an empty text, so an Error built without a description may have
// none.
std::string StandardErrorText(std::int32_t number) {
  switch (number) {
    case errc::kInvalidCall:
      return "Invalid procedure call or argument";
    case errc::kOverflow:
      return "Overflow";
    case errc::kOutOfMemory:
      return "Out of memory";
    case errc::kSubscript:
      return "Subscript out of range";
    case errc::kTypeMismatch:
      return "Type mismatch";
    case errc::kBadFileName:
      return "Bad file name or number";
    case errc::kFileNotFound:
      return "File not found";
    case errc::kPermissionDenied:
      return "Permission denied";
    case errc::kPathNotFound:
      return "Path not found";
    case errc::kObjectNotSet:
      return "Object variable or With block variable not set";
    case errc::kCantCreate:
      return "ActiveX component can't create object";
    case errc::kDuplicateKey:
      return "This key is already associated with an element of this collection";
    default:
      return "";
  }
}

Error::Error(std::int32_t number, std::string source, std::string description)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {}

Error::Error(std::int32_t number, std::string source)
    : Error(number, std::move(source), StandardErrorText(number)) {}

Error SystemError(int error_number, const std::string& source, const std::string& path) {
  // Stays in force for any errno the switch does not name.
  std::int32_t number = errc::kInvalidCall;
  switch (error_number) {
    case ENOENT:
      number = errc::kFileNotFound;
      break;
    case ENOTDIR:
      number = errc::kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
      number = errc::kPermissionDenied;
      break;
    default:
      break;
  }
  // ENOENT on /tmp/a, for example, gives number 53 and the system's text followed by ": /tmp/a".
  return Error(number, source, std::string(std::strerror(error_number)) + ": " + path);
}

Error ErrorOfCurrentException(const std::string& source) {
  try {
    // A bare throw with no exception being handled ends the program through std::terminate.
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    // Must be caught ahead of std::exception, its base class, or running out of memory would be
    // reported as error 5.
    return Error(errc::kOutOfMemory, source);
  } catch (const std::exception& e) {
    return Error(errc::kInvalidCall, source, e.what());
  } catch (...) {
    return Error(errc::kInvalidCall, source);
  }
}

std::string DescribeCurrentFailure() {
  try {
    throw;
  } catch (const Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    // Running out of memory also lands here and gives its what(), not the standard "Out of memory"
    // text.
    return e.what();
  } catch (...) {
    return StandardErrorText(errc::kInvalidCall);
  }
}

ErrorRecord& ThreadErrorRecord() {
  thread_local ErrorRecord record;
  return record;
}

void RaiseToRecord(const Error& error) {
  ErrorRecord& record = ThreadErrorRecord();
  record.number = error.number();
  record.description = error.description();
  record.source = error.source();
  // Cleared so that help details of an earlier error do not stay attached to this one.
  record.help_context = 0;
  record.help_file.clear();
}

}  // namespace velmora
