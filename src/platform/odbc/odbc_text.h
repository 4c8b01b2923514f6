// Text across the ODBC API, in one place per system. The layer speaks UTF-8; on POSIX
// systems the narrow calls carry it as it is (unixODBC and the drivers take UTF-8), on
// Windows the wide calls carry UTF-16, converted here, so that no ANSI code page ever
// touches a name, a statement or a message.
#pragma once

#include <string>
#include <vector>

#include "platform/odbc/odbc_handle.h"

namespace velmora::odbc {

// SQLDriverConnect without a prompt.
SQLRETURN DriverConnectText(SQLHDBC dbc, const std::string& connection_string);
// SQLExecDirect and SQLPrepare of a statement text.
SQLRETURN ExecDirectText(SQLHSTMT stmt, const std::string& sql);
SQLRETURN PrepareText(SQLHSTMT stmt, const std::string& sql);

// Diagnostic record number `record`: its SQLSTATE, native code and message (the whole
// message, however long).
SQLRETURN GetDiagRecText(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, std::string& state,
                         SQLINTEGER& native, std::string& message);

// A text answer of SQLGetInfo, whole.
SQLRETURN GetInfoText(SQLHDBC dbc, SQLUSMALLINT info_type, std::string& text);

// SQLDescribeCol, with the whole column name.
SQLRETURN DescribeColText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, SQLSMALLINT& type,
                          SQLULEN& size, SQLSMALLINT& digits, SQLSMALLINT& nullable);

// The rest of a column's value as text, read by SQLGetData in pieces; is_null tells SQL
// NULL. Returns the first failing code, else SQL_SUCCESS.
SQLRETURN GetDataText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& text, bool& is_null);

// The storage of a text parameter, bound as SQL_VARCHAR (SQL_WVARCHAR on Windows); it must
// outlive the statement's execution.
class TextParameter {
 public:
  SQLRETURN Bind(SQLHSTMT stmt, SQLUSMALLINT number, const std::string& text);

 private:
  std::vector<SQLWCHAR> wide_;
  std::string narrow_;
  SQLLEN indicator_ = 0;
};

}  // namespace velmora::odbc
