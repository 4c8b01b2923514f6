/*
 * Runs a query and walks its rows forward, keeping one Field object per column that starts afresh
 * on each fetch. Open executes the statement, describes the columns and fetches the first row;
 * MoveNext fetches the next until eof_ is set; Close takes everything down and also runs from the
 * destructor. The gate is held from before the query executes until the rows run out or the
 * recordset is closed, whichever comes first.
 */
#include "platform/odbc/recordset.h"

#include "platform/odbc/connection.h"
#include "platform/odbc/odbc_handle.h"
#include "platform/odbc/odbc_text.h"
#include "platform/odbc/statement.h"
#include "platform/text.h"

namespace velmora::odbc {

namespace {
constexpr const char* kSource = "ADODB.Recordset";

bool IsBinaryType(SQLSMALLINT type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}
}  // namespace

Recordset::Recordset() = default;

Recordset::~Recordset() {
  Close();
}

void Recordset::SetActiveConnection(std::shared_ptr<Connection> connection) {
  if (IsOpen()) throw LayerError(kObjectOpen, kSource);
  connection_ = std::move(connection);
  owns_connection_ = false;
}

bool Recordset::IsOpen() const {
  return statement_ && statement_->alive();
}

void Recordset::RequireOpen() const {
  if (!IsOpen()) throw LayerError(kObjectClosed, kSource);
}

// The open check comes first: Close leaves eof_ true, so a closed recordset would otherwise report
// 3021 instead of 3704.
void Recordset::RequireRow() const {
  RequireOpen();
  if (eof_) throw LayerError(kNoCurrentRecord, kSource);
}

void Recordset::Open(const std::string& sql, const std::vector<Variant>& params) {
  if (IsOpen()) throw LayerError(kObjectOpen, kSource);
  if (!connection_ || !connection_->IsOpen()) throw LayerError(kConnectionInvalid, kSource);
  // Forget what a query closed underneath (by its connection closing) left behind.
  fields_.clear();
  statement_.reset();

  GateHold hold = connection_->HoldGate();
  // Statement and fields stay in locals until the last column is described, so a failure before
  // that leaves the recordset closed.
  std::shared_ptr<Statement> statement = connection_->NewStatement();
  const bool any_order = connection_->ReadsColumnsInAnyOrder();
  try {
    statement->Execute(sql, params, connection_->CommandTimeout());
  } catch (...) {
    connection_->NoteFailure();
    throw;
  }

  SQLSMALLINT columns = 0;
  Check(SQLNumResultCols(statement->get(), &columns), statement->handle(), "SQLNumResultCols");
  std::vector<std::unique_ptr<Field>> fields;
  for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
    std::string name;
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = DescribeColText(statement->get(), column, name, type, size, digits, nullable);
    Check(rc, statement->handle(), "SQLDescribeCol");
    // Streaming a binary column while the other columns are read at the fetch needs a
    // driver that serves columns in any order; otherwise the whole row is read at the fetch.
    const bool streamed = any_order && IsBinaryType(type);
    fields.push_back(
        std::unique_ptr<Field>(new Field(this, column, std::move(name), type, streamed)));
  }
  statement_ = std::move(statement);
  fields_ = std::move(fields);
  hold_ = std::move(hold);  // the rows may hold the database file until they are closed
  eof_ = false;
  if (columns == 0) {
    // A statement that returns no rows leaves the recordset closed, as ADO does.
    Close();
    return;
  }
  Fetch();
}

void Recordset::Open(const std::string& sql, std::shared_ptr<Connection> connection,
                     std::int32_t /*cursor_type*/, std::int32_t /*lock_type*/,
                     std::int32_t /*options*/, const std::vector<Variant>& params) {
  SetActiveConnection(std::move(connection));
  Open(sql, params);
}

void Recordset::Open(const std::string& sql, const std::string& connection_string,
                     std::int32_t /*cursor_type*/, std::int32_t /*lock_type*/,
                     std::int32_t /*options*/) {
  // Checked before connecting, so a call on an open recordset does not make a connection in vain.
  if (IsOpen()) throw LayerError(kObjectOpen, kSource);
  auto connection = std::make_shared<Connection>();
  connection->SetCursorLocation(cursor_location_);
  connection->Open(connection_string);
  SetActiveConnection(connection);
  // Set after SetActiveConnection, which clears the flag, and before the query, so that the Close
  // for a statement without rows also lets the connection go.
  owns_connection_ = true;
  try {
    Open(sql);
  } catch (...) {
    connection_.reset();
    owns_connection_ = false;
    throw;
  }
}

void Recordset::Fetch() {
  SQLRETURN rc = SQLFetch(statement_->get());
  // The statement stays open at the end, so Eof can still answer. With two rows, Open reads the
  // first, one MoveNext the second, the next sets eof_, and a further one throws 3021.
  if (rc == SQL_NO_DATA) {
    eof_ = true;
    hold_.Release();
    return;
  }
  Check(rc, statement_->handle(), "SQLFetch");
  eof_ = false;
  for (auto& field : fields_) field->StartRow();
}

bool Recordset::Eof() const {
  RequireOpen();
  return eof_;
}

void Recordset::MoveNext() {
  RequireRow();
  Fetch();
}

void Recordset::Close() {
  // Fields go before the statement they read from, and the statement before the connection it was
  // made on. An assigned connection is kept for the next Open; only an owned one is dropped.
  fields_.clear();
  if (statement_) {
    statement_->Free();
    statement_.reset();
  }
  hold_.Release();
  eof_ = true;
  if (owns_connection_) {
    connection_.reset();
    owns_connection_ = false;
  }
}

Field& Recordset::Fields(const std::string& name) {
  RequireOpen();
  for (auto& field : fields_) {
    if (EqualsNoCase(field->Name(), name)) return *field;
  }
  throw LayerError(kItemNotFound, kSource);
}

std::size_t Recordset::FieldCount() const {
  RequireOpen();
  return fields_.size();
}

Field& Recordset::Fields(std::size_t index) {
  RequireOpen();
  if (index >= fields_.size()) throw LayerError(kItemNotFound, kSource);
  // Indexes count from 0 while ODBC columns count from 1, so Fields(0) is column 1.
  return *fields_[index];
}

}  // namespace velmora::odbc
