/*
 * Keeps one row per failed report in velmora_failures and computes the digest that tells whether a
 * report's document has changed. Each public function that touches the store opens a connection of
 * its own through Open, and names are trimmed before they are bound, so that writing, looking up,
 * retrying and deleting meet the same row. The rows are stored as the caller worked them out:
 * attempts and next_try are not computed here. A store without the table needs MakeFailureTable to
 * succeed before the other functions can use it.
 */
#include "store/report_failures.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace velmora::store {

namespace {

// The table as the schema scripts make it, for a store made before it existed.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS velmora_failures (name VARCHAR(255) PRIMARY KEY, cause "
    "VARCHAR(20) NOT NULL, message_key VARCHAR(40) NOT NULL, message TEXT NOT NULL, attempts "
    "INTEGER NOT NULL, last_try BIGINT NOT NULL, next_try BIGINT NOT NULL, host VARCHAR(255) "
    "NOT NULL, document_digest VARCHAR(40) NOT NULL)";
// FailureOfRow reads the columns by position, so this list, the one in kSelectFailure and the
// indexes there must change together.
constexpr const char* kSelectFailures =
    "SELECT name, cause, message_key, message, attempts, last_try, next_try, host, "
    "document_digest FROM velmora_failures ORDER BY name";
constexpr const char* kSelectFailure =
    "SELECT name, cause, message_key, message, attempts, last_try, next_try, host, "
    "document_digest FROM velmora_failures WHERE name = ?";
// The numbers are bound as text, hence the casts. ON CONFLICT relies on name being the primary
// key, and excluded is the row that was to be inserted, so every other column is replaced.
// attempts is replaced too, not added to: a stored 2 followed by a failure with 3 leaves 3.
constexpr const char* kUpsertFailure =
    "INSERT INTO velmora_failures (name, cause, message_key, message, attempts, last_try, "
    "next_try, host, document_digest) VALUES (?, ?, ?, ?, CAST(? AS INTEGER), CAST(? AS BIGINT), "
    "CAST(? AS BIGINT), ?, ?) ON CONFLICT (name) DO UPDATE SET cause = excluded.cause, "
    "message_key = excluded.message_key, message = excluded.message, attempts = "
    "excluded.attempts, last_try = excluded.last_try, next_try = excluded.next_try, host = "
    "excluded.host, document_digest = excluded.document_digest";
constexpr const char* kDeleteFailure = "DELETE FROM velmora_failures WHERE name = ?";
constexpr const char* kRetryOne =
    "UPDATE velmora_failures SET next_try = CAST(? AS BIGINT) WHERE name = ?";
constexpr const char* kRetryAll = "UPDATE velmora_failures SET next_try = CAST(? AS BIGINT)";
// The IS NULL test is needed because FChecked <> 1 is not true for NULL in SQL, and a row with no
// state would otherwise be passed over.
constexpr const char* kSelectDocument =
    "SELECT FBinaryImg FROM t_RPT_EISDOC WHERE FName = ? AND (FChecked IS NULL OR FChecked <> 1) "
    "AND FBinaryImg IS NOT NULL";

std::shared_ptr<odbc::Connection> Open(const std::string& connect_string) {
  std::shared_ptr<odbc::Connection> connection = CurrentFactory().CreateConnection();
  connection->Open(connect_string);
  return connection;
}

std::string Text(const Variant& value) {
  return value.IsNull() || value.type() == Variant::Type::Empty ? "" : value.ToString();
}

// The value goes through a double, which is exact for whole numbers up to 2^53, far above any time
// in seconds kept here.
std::int64_t Number(const Variant& value) {
  return value.IsNull() || value.type() == Variant::Type::Empty
             ? 0
             : static_cast<std::int64_t>(value.ToDouble());
}

// FNV-1a, 64 bits: any byte changed changes it (but by chance, one in 2^64).
std::string Digest(const Bytes& bytes) {
  // The FNV offset basis, with the 64-bit FNV prime below. The multiplication is meant to wrap,
  // which unsigned arithmetic guarantees. Digests are stored, so a change to the calculation would
  // make unchanged documents look changed. A document of no bytes gives cbf29ce484222325, not an
  // empty string.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Sixteen digits and the terminating zero; the format pads with zeros, so the length is fixed.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

// Everything thrown is turned into false, since an exception leaving a noexcept function would end
// the process.
bool MakeFailureTable(const std::string& connect_string) noexcept {
  try {
    Open(connect_string)->Execute(kCreateTable);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// A row of kSelectFailures or kSelectFailure.
ReportFailure FailureOfRow(odbc::Recordset& row) {
  // cause, key and digest are trimmed so that they compare equal even if the database pads them;
  // the message and the host are kept as stored.
  ReportFailure f;
  f.name = Text(row.Fields(std::size_t{0}).Value());
  f.cause = TrimCopy(Text(row.Fields(std::size_t{1}).Value()));
  f.key = TrimCopy(Text(row.Fields(std::size_t{2}).Value()));
  f.message = Text(row.Fields(std::size_t{3}).Value());
  f.attempts = static_cast<std::int32_t>(Number(row.Fields(std::size_t{4}).Value()));
  f.last_try = Number(row.Fields(std::size_t{5}).Value());
  f.next_try = Number(row.Fields(std::size_t{6}).Value());
  f.host = Text(row.Fields(std::size_t{7}).Value());
  f.digest = TrimCopy(Text(row.Fields(std::size_t{8}).Value()));
  return f;
}

}  // namespace

// failure is written only when a row is found, so after false it still holds what the caller had
// in it.
bool FailureOf(const std::string& connect_string, const std::string& name, ReportFailure& failure) {
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(Open(connect_string));
  rs->Open(kSelectFailure, {Variant(TrimCopy(name))});
  if (rs->Eof()) return false;
  failure = FailureOfRow(*rs);
  return true;
}

std::vector<ReportFailure> ReportFailures(const std::string& connect_string) {
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(Open(connect_string));
  rs->Open(kSelectFailures);
  std::vector<ReportFailure> failures;
  for (; !rs->Eof(); rs->MoveNext()) failures.push_back(FailureOfRow(*rs));
  return failures;
}

// Only the name is trimmed here; the other fields go in as they are.
void RecordFailure(const std::string& connect_string, const ReportFailure& f) {
  Open(connect_string)
      ->Execute(kUpsertFailure,
                {Variant(TrimCopy(f.name)), Variant(f.cause), Variant(f.key), Variant(f.message),
                 Variant(std::to_string(f.attempts)), Variant(std::to_string(f.last_try)),
                 Variant(std::to_string(f.next_try)), Variant(f.host), Variant(f.digest)});
}

void ForgetFailure(const std::string& connect_string, const std::string& name) {
  Open(connect_string)->Execute(kDeleteFailure, {Variant(TrimCopy(name))});
}

// A null names and an empty list differ: null makes every row due, an empty list changes nothing
// and returns nothing.
std::vector<std::string> RetryNow(const std::string& connect_string,
                                  const std::vector<std::string>* names, std::int64_t now) {
  std::shared_ptr<odbc::Connection> connection = Open(connect_string);
  std::vector<std::string> retried;
  if (!names) {
    connection->Execute(kRetryAll, {Variant(std::to_string(now))});
    // The names are read back after the update, through a second connection that ReportFailures
    // opens.
    for (const ReportFailure& f : ReportFailures(connect_string)) retried.push_back(f.name);
    return retried;
  }
  for (const std::string& name : *names) {
    // A positive row count means the name has a failure row. Names without one are left out of the
    // result, and a name given twice comes back twice.
    if (connection->Execute(kRetryOne, {Variant(std::to_string(now)), Variant(TrimCopy(name))}) >
        0) {
      retried.push_back(TrimCopy(name));
    }
  }
  return retried;
}

// The query has no ORDER BY, so when several unconverted rows share the name, the database decides
// which one comes first.
std::string DocumentDigest(const std::string& connect_string, const std::string& name) {
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(Open(connect_string));
  rs->Open(kSelectDocument, {Variant(TrimCopy(name))});
  if (rs->Eof()) return "";
  const Variant document = rs->Fields(std::size_t{0}).Value();
  // A value of another type than bytes is treated like a missing document.
  if (document.type() != Variant::Type::Bytes) return "";
  return Digest(document.AsBytes());
}

// Uses the wall clock, not a steady one, because the values are stored and compared by other
// processes and after restarts.
std::int64_t FailureClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ThisHost() {
  // The last field of the process's owner line is the host's name (and, after a slash, its
  // machine identity).
  const std::string owner = sys::ProcessOwner();
  // Without a space find_last_of gives npos, and npos + 1 wraps to 0, so the whole line is kept. A
  // line ending in " alpha/9f" gives alpha/9f here and alpha after the next step; without a slash
  // that step keeps everything.
  std::string host = owner.substr(owner.find_last_of(' ') + 1);
  host = host.substr(0, host.find('/'));
  return host.empty() ? "-" : host;
}

}  // namespace velmora::store
