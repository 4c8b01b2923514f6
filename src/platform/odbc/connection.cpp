#include "platform/odbc/connection.h"

#include <algorithm>

#include "platform/odbc/odbc_handle.h"
#include "platform/odbc/statement.h"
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
  auto dbc = std::make_unique<Handle>(AllocateHandle(SQL_HANDLE_DBC, *env_));
  SQLRETURN rc = SQLSetConnectAttr(
      dbc->get(), SQL_ATTR_LOGIN_TIMEOUT,
      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(connection_timeout_, 0))), 0);
  Check(rc, *dbc, "SQLSetConnectAttr");

  std::string text = connection_string;
  if (!user.empty()) text += ";UID=" + AttributeValue(user);
  if (!password.empty()) text += ";PWD=" + AttributeValue(password);
  rc = SQLDriverConnect(dbc->get(), nullptr,
                        reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  Check(rc, *dbc, "SQLDriverConnect");
  dbc_ = std::move(dbc);
  open_ = true;
  in_transaction_ = false;
  any_order_ = -1;
  properties_.clear();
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
    if (in_transaction_) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
      in_transaction_ = false;
    }
    SQLDisconnect(dbc_->get());
  }
  open_ = false;
  dbc_.reset();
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

std::int64_t Connection::Execute(const std::string& sql, const std::vector<Variant>& params) {
  RequireOpen();
  std::shared_ptr<Statement> statement = NewStatement();
  SQLRETURN rc = statement->Execute(sql, params, command_timeout_);
  std::int64_t count = rc == SQL_NO_DATA ? 0 : statement->RowCount();
  statement->Free();
  return count;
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
    std::string text(256, '\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfo(dbc_->get(), property->info_type, text.data(),
                              static_cast<SQLSMALLINT>(text.size()), &length);
    if (Succeeded(rc) && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.assign(static_cast<std::size_t>(length) + 1, '\0');
      rc = SQLGetInfo(dbc_->get(), property->info_type, text.data(),
                      static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (Succeeded(rc)) {
      text.resize(std::char_traits<char>::length(text.c_str()));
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
  SQLRETURN rc = SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  Check(rc, *dbc_, "SQLSetConnectAttr");
  in_transaction_ = true;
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
    ThrowDiagnostics(SQL_HANDLE_DBC, dbc_->get(), "SQLEndTran");
  }
  in_transaction_ = false;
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
