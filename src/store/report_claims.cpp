#include "store/report_claims.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/claim_file.h"
#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/process_state.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "store/report_states.h"

namespace velmora {

namespace {

// Advisory locks are per database; the table's identity keeps stores in different schemas
// of one database apart.
constexpr const char* kSelectTableId =
    "SELECT CAST(CAST(CAST('t_rpt_eisdoc' AS regclass) AS oid) AS bigint)";
constexpr const char* kTryLock =
    "SELECT CASE WHEN pg_try_advisory_lock(CAST(? AS bigint)) THEN 1 ELSE 0 END";
constexpr const char* kUnlock = "SELECT pg_advisory_unlock(CAST(? AS bigint))";
// Whether this session holds the advisory lock of a key (its two halves as pg_locks shows
// them), which it loses only with the session.
constexpr const char* kHoldsLock =
    "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND "
    "granted AND objsubid = 1 AND CAST(classid AS bigint) = CAST(? AS bigint) AND "
    "CAST(objid AS bigint) = CAST(? AS bigint)";
constexpr const char* kSelectDatabase = "SELECT current_database()";
constexpr const char* kSelectDatabaseFile =
    "SELECT file FROM pragma_database_list WHERE name = 'main'";

// FNV-1a, 64 bits: a slot that stays the same across processes, hosts and builds.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The first column of the first row of a query ("" when there is none or it is Null).
std::string QueryText(const std::shared_ptr<odbc::Connection>& connection, const std::string& sql,
                      const std::vector<Variant>& params = {}) {
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(connection);
  rs->Open(sql, params);
  if (rs->Eof()) return "";
  Variant value = rs->Fields(std::size_t{0}).Value();
  return value.type() == Variant::Type::Null ? "" : value.ToString();
}

// Claims among the holders of this process, for stores that offer nothing better: a part of
// the process state.
struct ProcessClaims final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>> held;  // connection string, trimmed name
};

ProcessClaims& Claims() {
  return ProcessState::Get().Use<ProcessClaims>();
}

}  // namespace

ReportClaims::ReportClaims(const std::string& connect_string) : connect_string_(connect_string) {
  connection_ = CurrentFactory().CreateConnection();
  connection_->SetPooling(false);  // its advisory locks live as long as its session
  connection_->Open(connect_string);
  const odbc::DbmsKind dbms = connection_->Kind();
  if (dbms == odbc::DbmsKind::kPostgresql) {
    kind_ = Kind::Postgresql;
    store_ = QueryText(connection_, kSelectTableId);
    return;
  }
  if (dbms == odbc::DbmsKind::kSqlite) {
    const std::string file = QueryText(connection_, kSelectDatabaseFile);
    if (!file.empty()) {
      // The claims are held on the database file itself, which every path to it reaches:
      // the slot of a name is the same whatever path named the file.
      kind_ = Kind::SqliteFile;
      store_.clear();
      file_name_ = file;
      file_ = std::make_unique<ClaimFile>(file);
      return;
    }
  }
  kind_ = Kind::Process;
  store_ = connect_string;
}

ReportClaims::~ReportClaims() {
  for (const std::string& name : std::set<std::string>(held_)) {
    try {
      Release(name);
    } catch (...) {
      // Ending the connection below drops what could not be released.
    }
  }
  // The connection first: the claim file's descriptor is let go only once no other
  // descriptor of the process has the file open (claim_file.h), and this one no longer needs
  // it.
  connection_.reset();
  file_.reset();
}

std::uint64_t ReportClaims::Slot(const std::string& name) const {
  return Fnv1a(store_ + '\n' + name);
}

bool ReportClaims::TryClaim(const std::string& name) {
  const std::string key = TrimCopy(name);
  if (held_.count(key) != 0) return true;
  bool claimed = false;
  switch (kind_) {
    case Kind::Postgresql: {
      const auto slot = static_cast<std::int64_t>(Slot(key));
      claimed = QueryText(connection_, kTryLock, {Variant(std::to_string(slot))}) == "1";
      break;
    }
    case Kind::SqliteFile:
      claimed = file_->TryClaim(Slot(key));
      break;
    case Kind::Process: {
      ProcessClaims& claims = Claims();
      std::lock_guard<std::mutex> lock(claims.mutex);
      claimed = claims.held.insert({store_, key}).second;
      break;
    }
  }
  if (claimed) held_.insert(key);
  return claimed;
}

void ReportClaims::Release(const std::string& name) {
  const std::string key = TrimCopy(name);
  if (held_.erase(key) == 0) return;
  switch (kind_) {
    case Kind::Postgresql: {
      const auto slot = static_cast<std::int64_t>(Slot(key));
      QueryText(connection_, kUnlock, {Variant(std::to_string(slot))});
      break;
    }
    case Kind::SqliteFile:
      file_->Release(Slot(key));
      break;
    case Kind::Process: {
      ProcessClaims& claims = Claims();
      std::lock_guard<std::mutex> lock(claims.mutex);
      claims.held.erase({store_, key});
      break;
    }
  }
}

ReportClaims::Check ReportClaims::Confirm(const std::string& name) noexcept {
  const std::string key = TrimCopy(name);
  if (kind_ != Kind::Postgresql) return Check::kHeld;
  const std::uint64_t slot = Slot(key);
  try {
    const std::vector<Variant> halves{Variant(std::to_string(slot >> 32)),
                                      Variant(std::to_string(slot & 0xFFFFFFFFu))};
    if (held_.count(key) != 0 && QueryText(connection_, kHoldsLock, halves) == "1") {
      return Check::kHeld;
    }
  } catch (...) {
    // The session is gone: its claims went with it.
  }
  // Every claim of the old session is gone; a new session claims the report again.
  held_.clear();
  try {
    auto connection = CurrentFactory().CreateConnection();
    connection->SetPooling(false);
    connection->Open(connect_string_);
    connection_ = std::move(connection);
    if (!TryClaim(key)) return Check::kLost;
    return IsConverted(key) ? Check::kConverted : Check::kHeld;
  } catch (...) {
    held_.clear();
    return Check::kLost;
  }
}

bool ReportClaims::SessionLost() noexcept {
  if (kind_ != Kind::Postgresql) return false;
  try {
    return QueryText(connection_, "SELECT 1") != "1";
  } catch (...) {
    return true;
  }
}

std::string ReportClaims::Where() noexcept {
  if (kind_ == Kind::SqliteFile) return file_name_;
  if (kind_ != Kind::Postgresql) return "";
  try {
    return "database " + QueryText(connection_, kSelectDatabase);
  } catch (...) {
    return "";
  }
}

bool ReportClaims::IsConverted(const std::string& name) {
  return store::IsConverted(connection_, name);
}

}  // namespace velmora
