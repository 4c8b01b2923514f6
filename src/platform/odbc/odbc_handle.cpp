/*
 * Supplies the handles the database layer builds on and turns failures into Error objects. One
 * environment handle serves the whole process and is made lazily under a mutex; other handles are
 * allocated from a parent the caller passes in. When a driver call fails, the diagnostic records
 * on the handle are gathered into one text and thrown with kProviderError, while failures the
 * layer detects itself get a fixed text chosen by number.
 */
#include "platform/odbc/odbc_handle.h"

#include <mutex>

#include "platform/odbc/odbc_text.h"
#include "platform/process_state.h"

namespace velmora::odbc {

// Builds the error and returns it, so the caller has to throw it. A number outside the list is
// passed on without a text.
Error LayerError(std::int32_t number, const char* source) {
  const char* text = "";
  switch (number) {
    case kArgumentsWrong:
      text =
          "Arguments are of the wrong type, are out of acceptable range, or are in conflict "
          "with one another.";
      break;
    case kNoCurrentRecord:
      text =
          "Either BOF or EOF is True, or the current record has been deleted. Requested "
          "operation requires a current record.";
      break;
    case kItemNotFound:
      text =
          "Item cannot be found in the collection corresponding to the requested name or "
          "ordinal.";
      break;
    case kNotCapable:
      text = "Object or provider is not capable of performing requested operation.";
      break;
    case kObjectClosed:
      text = "Operation is not allowed when the object is closed.";
      break;
    case kObjectOpen:
      text = "Operation is not allowed when the object is open.";
      break;
    case kConnectionInvalid:
      text =
          "The connection cannot be used to perform this operation. It is either closed or "
          "invalid in this context.";
      break;
    default:
      return Error(number, source);
  }
  return Error(number, source, text);
}

namespace {

// The process's environment: made on first use and kept, since freeing it would unload the
// drivers, which the next connection would have to load again; let go when the process state
// is shut down, after the pooled connections (freed once the last connection made from it
// closes). A part of the process state, never destroyed, so that a thread that still
// connects while the process exits finds it.
class OdbcEnvironment final : public ProcessState::Part {
 public:
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kOdbcEnvironment;

  std::shared_ptr<Handle> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!env_) env_ = Make();
    return env_;
  }

  // The reference is moved out under the lock and dropped after it, so freeing the handle does not
  // hold up a thread waiting for mutex_. A later Get finds env_ empty and makes a new environment.
  void Shutdown() override {
    std::shared_ptr<Handle> env;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      env.swap(env_);
    }
  }

 private:
  static std::shared_ptr<Handle> Make() {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    // With no handle allocated there is nothing to read diagnostics from, hence the fixed text.
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
      throw Error(kProviderError, kDriverSource, "[HY001] cannot allocate the ODBC environment");
    }
    // Wrapped before the version is set, so that a throwing Check still frees the handle.
    auto made = std::make_shared<Handle>(SQL_HANDLE_ENV, handle);
    SQLRETURN rc =
        SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(rc, *made, "SQLSetEnvAttr");
    return made;
  }

  std::mutex mutex_;
  std::shared_ptr<Handle> env_;
};

}  // namespace

std::shared_ptr<Handle> Environment() {
  return ProcessState::Get().Use<OdbcEnvironment>().Get();
}

Handle AllocateHandle(SQLSMALLINT type, const Handle& parent) {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(type, parent.get(), &handle);
  // The child does not exist after a failure, so the diagnostics are read from the parent.
  Check(rc, parent, "SQLAllocHandle");
  return Handle(type, handle);
}

std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  if (handle == SQL_NULL_HANDLE) return text;
  // Records count from 1, and the first call that does not succeed ends the loop. Two records
  // give, for example, "[08001] no server; [HY000] login failed".
  for (SQLSMALLINT record = 1;; ++record) {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
    SQLRETURN rc = GetDiagRecText(type, handle, record, state, native, message);
    if (!Succeeded(rc)) break;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    if (!text.empty()) text += "; ";
    text += "[";
    text += state;
    text += "] ";
    text += message;
  }
  return text;
}

std::string FirstSqlState(SQLSMALLINT type, SQLHANDLE handle) {
  if (handle == SQL_NULL_HANDLE) return "";
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
  SQLRETURN rc = GetDiagRecText(type, handle, 1, state, native, message);
  return Succeeded(rc) ? state : std::string();
}

void ThrowDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  std::string text = DiagnosticText(type, handle);
  // A failed SQLFetch without records reads "[HY000] SQLFetch failed".
  if (text.empty()) text = std::string("[HY000] ") + what + " failed";
  throw Error(kProviderError, kDriverSource, std::move(text));
}

}  // namespace velmora::odbc
