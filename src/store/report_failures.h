// The reports of a store whose last conversion failed, kept in a table of Velmora's own
// beside the product's (velmora_failures, schema/), so that every watcher of the store goes
// by one retry schedule, kept across restarts, and an operator can see why a report is not
// converted and ask for it to be tried again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::store {

struct ReportFailure {
  std::string name;     // trimmed
  std::string cause;    // service::CauseName: document, installation, store, conflict, internal
  std::string key;      // service::KeyName of the message
  std::string message;  // in English
  std::int32_t attempts = 0;  // failures counted against the report (its document's)
  std::int64_t last_try = 0;  // seconds since 1970, UTC
  std::int64_t next_try = 0;  // not tried again before then, unless its document changes
  std::string host;           // the host that tried last
  std::string digest;         // of the document tried (DocumentDigest)
};

// Makes the table when the store lacks it. false when it cannot be made (a user that may
// not make tables, a store that cannot be reached): the watch then keeps its schedule to
// itself. Never throws.
bool MakeFailureTable(const std::string& connect_string) noexcept;

// Every failure recorded, ordered by name. Throws velmora::Error when the store cannot be
// read (or has no such table).
std::vector<ReportFailure> ReportFailures(const std::string& connect_string);

// The row of the report name (trimmed); false when it has none. Throws velmora::Error when
// the store cannot be read.
bool FailureOf(const std::string& connect_string, const std::string& name, ReportFailure& failure);

// Records failure as the report's one row (made or replaced). Throws velmora::Error when the
// store cannot be written.
void RecordFailure(const std::string& connect_string, const ReportFailure& failure);

// Removes the report's row; nothing happens when it has none. Throws velmora::Error when the
// store cannot be written.
void ForgetFailure(const std::string& connect_string, const std::string& name);

// Makes the failed reports names (trimmed), or every failed report when names is null, due
// now (their next try set to now); the names that have a row of their own. Throws
// velmora::Error when the store cannot be written.
std::vector<std::string> RetryNow(const std::string& connect_string,
                                  const std::vector<std::string>* names, std::int64_t now);

// A digest of the document that the report name (trimmed) holds unconverted (of the first
// such row), which changes with any byte of it: 16 hexadecimal digits, "" when no unconverted
// row holds a document. Throws velmora::Error when the store cannot be read.
std::string DocumentDigest(const std::string& connect_string, const std::string& name);

// The time now as the table keeps it: seconds since 1970, UTC.
std::int64_t FailureClock();

// This host's name, as a failure names the host that tried.
std::string ThisHost();

}  // namespace velmora::store
