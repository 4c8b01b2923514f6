#include "platform/odbc/connection.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/claim_file.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/odbc/connection_attributes.h"
#include "platform/odbc/connection_pool.h"
#include "platform/odbc/odbc_handle.h"
#include "platform/odbc/odbc_text.h"
#include "platform/odbc/statement.h"
#include "platform/system.h"
#include "platform/text.h"

namespace velmora::odbc {

namespace {

constexpr const char* kSource = "ADODB.Connection";

// How a provider property is read and typed.
enum class InfoKind { Text, YesNoText, YesNoBoolean, Bitmask };

struct InfoProperty {
  const char* name;
  SQLUSMALLINT info_type;
  InfoKind kind;
};

constexpr InfoProperty kInfoProperties[] = {
    {"DBMS Name", SQL_DBMS_NAME, InfoKind::Text},
    {"DBMS Version", SQL_DBMS_VER, InfoKind::Text},
    {"Multiple Results", SQL_MULT_RESULT_SETS, InfoKind::YesNoBoolean},
    {"Like Escape Clause", SQL_LIKE_ESCAPE_CLAUSE, InfoKind::YesNoText},
    {"Integrity Enhancement Facility", SQL_INTEGRITY, InfoKind::YesNoBoolean},
    {"Numeric Functions", SQL_NUMERIC_FUNCTIONS, InfoKind::Bitmask},
    {"String Functions", SQL_STRING_FUNCTIONS, InfoKind::Bitmask},
    {"System Functions", SQL_SYSTEM_FUNCTIONS, InfoKind::Bitmask},
    {"Time/Date Functions", SQL_TIMEDATE_FUNCTIONS, InfoKind::Bitmask},
};

// An attribute value of a connection string, braced when it needs to be.
std::string AttributeValue(const std::string& value) {
  if (value.find_first_of(";{}=") == std::string::npos && Trim(value) == value) return value;
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

// The name of the driver a connection string leads to: its Driver attribute, or the
// driver of its data source name; "" when neither tells.
std::string DriverOf(const std::string& text, const Handle& env) {
  if (auto driver = AttributeOf(text, "Driver")) return *driver;
  const auto dsn = AttributeOf(text, "DSN");
  if (!dsn) return "";
  SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
  SQLCHAR description[256];
  SQLSMALLINT name_length = 0;
  SQLSMALLINT description_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (Succeeded(SQLDataSources(env.get(), direction, name, sizeof name, &name_length,
                                  description, sizeof description, &description_length))) {
    direction = SQL_FETCH_NEXT;
    if (EqualsNoCase(reinterpret_cast<const char*>(name), *dsn)) {
      return reinterpret_cast<const char*>(description);
    }
  }
  return "";
}

// The SQLite driver ignores the statement time limit: connecting, and each statement, wait
// for a lock held elsewhere as long as the driver's own busy timeout says (the attribute
// "Timeout", in milliseconds, 100 s unless given), and a statement may wait that long
// twice (once inside SQLite, once more in the driver's retry). Without a Timeout of the
// caller's own, a SQLite connection is made with half the time limit, so that the wait for
// a lock stays within the limit too.
std::string WithSqliteBusyTimeout(const std::string& text, std::int32_t limit_seconds) {
  if (AttributeOf(text, "Timeout")) return text;
  const std::int64_t milliseconds = std::max<std::int64_t>(std::int64_t{limit_seconds} * 500, 1);
  std::string result = text;
  if (!result.empty() && result.back() != ';') result += ';';
  return result + "Timeout=" + std::to_string(milliseconds);
}

// The name of the SQLite database file a connection works on, as the driver tells it, else
// as the connection string gives it.
std::string DatabaseName(const Handle& dbc, const std::string& text) {
  std::string name;
  if (Succeeded(GetInfoText(dbc.get(), SQL_DATABASE_NAME, name)) && !name.empty()) return name;
  return AttributeOf(text, "Database").value_or(text);
}

// An SQLite driver makes the database file when nothing is there: a store removed for a
// moment (a restore under way, say) would come back as an empty database that this process
// then holds, and the restored file would land beside it. A connection needs the file to be
// there; only the making of a store creates it (store::CreateStoreFile). An in-memory
// database, a URI and a name the driver makes up itself are the driver's own.
void RequireSqliteFile(const std::string& text) {
  const std::optional<std::string> database = AttributeOf(text, "Database");
  if (!database || database->empty() || *database == ":memory:" ||
      database->rfind("file:", 0) == 0) {
    return;
  }
  if (fs::FileExists(*database) || fs::FolderExists(*database)) return;
  throw Error(errc::kFileNotFound, kSource,
              "The database file " + *database +
                  " does not exist; a store is made only by 'store init', never by opening it");
}

// Whether the driver refused an information type it does not know or implement.
bool IsUnsupportedInfo(const Handle& dbc) {
  const std::string state = FirstSqlState(SQL_HANDLE_DBC, dbc.get());
  return state == "HY096" || state == "HYC00";
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
  try {
    Close();
  } catch (...) {
    // Ending a connection cannot be reported from a destructor; the handles are freed below.
  }
}

void Connection::RequireOpen() const {
  if (!open_) throw LayerError(kObjectClosed, kSource);
}

bool Connection::IsOpen() const {
  return open_;
}

void Connection::Open(const std::string& connection_string, const std::string& user,
                      const std::string& password, std::int32_t /*options*/) {
  if (open_) throw LayerError(kObjectOpen, kSource);
  if (!env_) env_ = Environment();
  std::string text = connection_string;
  if (!user.empty()) text += ";UID=" + AttributeValue(user);
  if (!password.empty()) text += ";PWD=" + AttributeValue(password);
  const std::string driver = DriverOf(text, *env_);
  const DbmsKind driver_kind = KindOfDriver(driver);
  const bool sqlite = driver_kind == DbmsKind::kSqlite;
  if (sqlite) RequireSqliteFile(text);
  if (sqlite && command_timeout_ > 0) text = WithSqliteBusyTimeout(text, command_timeout_);
  // A connection to an SQLite file is pooled under the identity of the file it opened: once
  // another file is put in its place (a store restored from a backup, say), the next Open
  // connects to that one, and nothing is written into the replaced file through a handle
  // that still has it open. Connecting anew each time costs about a millisecond, and while
  // connecting the driver reads the file, so it meets the writers of other connections.
  // Where an open file cannot be replaced, a pooled handle would stand in the way of the
  // replacement: there SQLite connections are not pooled.
  std::optional<std::string> file;
  if (sqlite && sys::kOpenFilesCanBeReplaced) {
    if (auto database = AttributeOf(text, "Database")) file = fs::FileIdentity(*database);
  }
  pooled_ = pooling_ && (!sqlite || file);
  pool_key_ = pooled_
                  ? text + '\x1f' + std::to_string(connection_timeout_) + '\x1f' + file.value_or("")
                  : std::string();
  std::unique_ptr<Handle> dbc;
  if (pooled_) dbc = ConnectionPool::Instance().Take(pool_key_);
  if (!dbc) {
    // While the driver opens an SQLite file, no claim descriptor is closed (claim_file.h).
    std::shared_lock<std::shared_mutex> opening;
    if (sqlite) opening = HoldDriverOpens();
    dbc = Connect(text, driver_kind == DbmsKind::kPostgresql);
  }
  gate_ = sqlite ? DatabaseGate::For(DatabaseName(*dbc, text)) : nullptr;
  dbc_ = std::move(dbc);
  open_ = true;
  failed_ = false;
  in_transaction_ = false;
  any_order_ = -1;
  kind_ = -1;
  properties_.clear();
}

DbmsKind Connection::Kind() {
  RequireOpen();
  if (kind_ < 0) {
    const Variant name = Properties("DBMS Name");
    const std::string dbms = name.type() == Variant::Type::String ? name.ToString() : "";
    kind_ = static_cast<int>(KindOfDbmsName(dbms));
  }
  return static_cast<DbmsKind>(kind_);
}

std::unique_ptr<Handle> Connection::Connect(const std::string& text, bool one_at_a_time) {
  auto dbc = std::make_unique<Handle>(AllocateHandle(SQL_HANDLE_DBC, *env_));
  SQLRETURN rc = SQLSetConnectAttr(
      dbc->get(), SQL_ATTR_LOGIN_TIMEOUT,
      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(connection_timeout_, 0))), 0);
  Check(rc, *dbc, "SQLSetConnectAttr");
  {
    // psqlODBC sets the process's locale while it connects (setlocale, which is not safe
    // from two threads at once: AddressSanitizer saw one connect read what another's had
    // freed): its connects are made one at a time.
    static std::mutex serial_connects;
    std::unique_lock<std::mutex> lock(serial_connects, std::defer_lock);
    if (one_at_a_time) lock.lock();
    rc = DriverConnectText(dbc->get(), text);
  }
  Check(rc, *dbc, "SQLDriverConnect");
  return dbc;
}

void Connection::CloseStatements() {
  for (auto& weak : statements_) {
    if (auto statement = weak.lock()) statement->Free();
  }
  statements_.clear();
}

void Connection::Close() {
  if (!dbc_) {
    open_ = false;
    return;
  }
  CloseStatements();
  if (open_) {
    bool whole = pooled_ && !failed_;
    if (in_transaction_) {
      whole = whole && Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK)) &&
              Succeeded(SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
      if (!whole) SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
      in_transaction_ = false;
    }
    transaction_hold_.Release();
    if (whole) {
      SQLUINTEGER dead = SQL_CD_FALSE;
      if (Succeeded(SQLGetConnectAttr(dbc_->get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
          dead == SQL_CD_TRUE) {
        whole = false;
      }
    }
    if (whole) {
      ConnectionPool::Instance().Give(pool_key_, std::move(dbc_));
    } else {
      Disconnect(std::move(dbc_));
    }
  }
  open_ = false;
  dbc_.reset();
  gate_.reset();
  properties_.clear();
}

std::shared_ptr<Statement> Connection::NewStatement() {
  RequireOpen();
  // Forget the statements that are gone, so a long-lived connection keeps a short list.
  statements_.erase(std::remove_if(statements_.begin(), statements_.end(),
                                   [](const std::weak_ptr<Statement>& w) { return w.expired(); }),
                    statements_.end());
  auto statement = std::make_shared<Statement>(AllocateHandle(SQL_HANDLE_STMT, *dbc_));
  statements_.push_back(statement);
  return statement;
}

bool Connection::ReadsColumnsInAnyOrder() {
  RequireOpen();
  if (any_order_ < 0) {
    SQLUINTEGER extensions = 0;
    SQLRETURN rc =
        SQLGetInfo(dbc_->get(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
    any_order_ =
        Succeeded(rc) && (extensions & SQL_GD_ANY_ORDER) && (extensions & SQL_GD_ANY_COLUMN) ? 1
                                                                                             : 0;
  }
  return any_order_ == 1;
}

std::int64_t Connection::Execute(const std::string& sql, std::vector<Variant> params) {
  RequireOpen();
  GateHold hold = HoldGate();
  std::shared_ptr<Statement> statement = NewStatement();
  try {
    SQLRETURN rc = statement->Execute(sql, std::move(params), command_timeout_);
    std::int64_t count = rc == SQL_NO_DATA ? 0 : statement->RowCount();
    statement->Free();
    return count;
  } catch (...) {
    failed_ = true;
    throw;
  }
}

GateHold Connection::HoldGate() const {
  return GateHold(gate_);
}

Variant Connection::Properties(const std::string& name) {
  RequireOpen();
  const InfoProperty* property = nullptr;
  for (const InfoProperty& p : kInfoProperties) {
    if (EqualsNoCase(p.name, name)) property = &p;
  }
  if (!property) throw LayerError(kItemNotFound, "ADODB.Properties");
  auto cached = properties_.find(property->name);
  if (cached != properties_.end()) return cached->second;

  Variant value;
  if (property->kind == InfoKind::Bitmask) {
    SQLUINTEGER mask = 0;
    SQLRETURN rc = SQLGetInfo(dbc_->get(), property->info_type, &mask, sizeof mask, nullptr);
    if (Succeeded(rc)) {
      value = Variant(static_cast<std::int32_t>(mask));
    } else if (!IsUnsupportedInfo(*dbc_)) {
      ThrowDiagnostics(SQL_HANDLE_DBC, dbc_->get(), "SQLGetInfo");
    }
  } else {
    std::string text;
    SQLRETURN rc = GetInfoText(dbc_->get(), property->info_type, text);
    if (Succeeded(rc)) {
      if (property->kind == InfoKind::YesNoBoolean) {
        value = Variant(EqualsNoCase(text, "Y"));
      } else {
        value = Variant(text);
      }
    } else if (!IsUnsupportedInfo(*dbc_)) {
      ThrowDiagnostics(SQL_HANDLE_DBC, dbc_->get(), "SQLGetInfo");
    }
  }
  properties_[property->name] = value;
  return value;
}

void Connection::RefreshProperties() {
  RequireOpen();
  properties_.clear();
}

void Connection::SetCommandTimeout(std::int32_t seconds) {
  if (seconds < 0) throw LayerError(kArgumentsWrong, kSource);
  command_timeout_ = seconds;
}

void Connection::SetConnectionTimeout(std::int32_t seconds) {
  if (seconds < 0) throw LayerError(kArgumentsWrong, kSource);
  if (open_) throw LayerError(kObjectOpen, kSource);
  connection_timeout_ = seconds;
}

std::int32_t Connection::BeginTrans() {
  RequireOpen();
  if (in_transaction_) throw LayerError(kNotCapable, kSource);
  GateHold hold = HoldGate();
  SQLRETURN rc = SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  Check(rc, *dbc_, "SQLSetConnectAttr");
  in_transaction_ = true;
  transaction_hold_ = std::move(hold);  // until the transaction ends
  return 1;
}

void Connection::EndTransaction(bool commit) {
  RequireOpen();
  // ADO's "No transaction is active." has no number of its own among the layer's; the
  // closest is the refusal of an operation the object cannot perform now.
  if (!in_transaction_) throw LayerError(kNotCapable, kSource);
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (!Succeeded(rc)) {
    // The transaction stays open: the caller rolls it back (or closing the connection does).
    failed_ = true;
    ThrowDiagnostics(SQL_HANDLE_DBC, dbc_->get(), "SQLEndTran");
  }
  in_transaction_ = false;
  transaction_hold_.Release();
  rc = SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  Check(rc, *dbc_, "SQLSetConnectAttr");
}

void Connection::CommitTrans() {
  EndTransaction(true);
}
void Connection::RollbackTrans() {
  EndTransaction(false);
}

}  // namespace velmora::odbc
