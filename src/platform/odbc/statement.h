// Private: one ODBC statement handle of a connection, with its bound parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/odbc/odbc_handle.h"
#include "platform/variant.h"

namespace velmora::odbc {

class Statement {
 public:
  explicit Statement(Handle handle) : handle_(std::move(handle)) {}
  ~Statement() { Free(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Runs sql with params bound in order (Null and Empty as NULL, Boolean as SQL_BIT, Long
  // as SQL_INTEGER, Double as SQL_DOUBLE, String as UTF-8 SQL_VARCHAR, Bytes as
  // SQL_VARBINARY), with a time limit in seconds (0: none). Returns SQL_NO_DATA for a
  // statement that touched no row, otherwise SQL_SUCCESS; throws the driver's failure.
  SQLRETURN Execute(const std::string& sql, const std::vector<Variant>& params,
                    std::int32_t timeout_seconds);

  // Rows the last statement affected (-1 when the driver cannot tell).
  std::int64_t RowCount();

  SQLHSTMT get() const { return handle_.get(); }
  const Handle& handle() const { return handle_; }
  // False once freed, by its owner or by the connection closing underneath it.
  bool alive() const { return static_cast<bool>(handle_); }
  // Ends the query and frees the handle. The cursor and the parameters are let go of
  // first: psqlODBC keeps memory of a failed prepared statement otherwise.
  void Free() {
    if (!alive()) return;
    SQLFreeStmt(get(), SQL_CLOSE);
    SQLFreeStmt(get(), SQL_RESET_PARAMS);
    handle_.Reset();
  }

 private:
  Handle handle_;
};

}  // namespace velmora::odbc
