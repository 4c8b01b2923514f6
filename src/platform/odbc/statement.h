// Private: one ODBC statement handle of a connection, with its bound parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/odbc/odbc_handle.h"
#include "platform/odbc/odbc_text.h"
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
  // The statement keeps the values and the buffers bound to them until its parameters are
  // reset (by the next Execute or by Free): a driver may read them while the rows are
  // fetched. Pass params with std::move to hand over a large byte array without a copy.
  SQLRETURN Execute(const std::string& sql, std::vector<Variant> params,
                    std::int32_t timeout_seconds);

  // Rows the last statement affected (-1 when the driver cannot tell).
  std::int64_t RowCount();

  SQLHSTMT get() const { return handle_.get(); }
  const Handle& handle() const { return handle_; }
  // False once freed, by its owner or by the connection closing underneath it.
  bool alive() const { return static_cast<bool>(handle_); }
  // Ends the query and frees the handle. The cursor and the parameters are let go of
  // first (psqlODBC keeps memory of a failed prepared statement otherwise), and only then
  // the values they were bound to.
  void Free();

  // The storage a bound parameter points at while it is bound.
  struct Parameter {
    SQLLEN indicator = 0;
    std::int32_t long_value = 0;
    double double_value = 0;
    unsigned char bit_value = 0;
    char dummy = 0;
    TextParameter text;
  };

 private:
  // Unbinds the parameters, then drops the values and buffers they pointed at.
  void ResetParameters();

  Handle handle_;
  std::vector<Variant> params_;     // the values bound, owned while bound
  std::vector<Parameter> storage_;  // sized once per Execute, before anything is bound
};

}  // namespace velmora::odbc
