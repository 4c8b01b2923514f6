// Text across the ODBC API on POSIX systems: the narrow calls, in UTF-8.
#include "platform/odbc/odbc_text.h"

#include <algorithm>
#include <vector>

namespace velmora::odbc {

namespace {

constexpr std::size_t kTextPiece = 4096;

// ODBC declares even its input text as non-const, hence the cast. Where the result is written
// through, as for the message and column name below, the string passed must itself be a non-const
// buffer.
SQLCHAR* Chars(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
}

}  // namespace

SQLRETURN DriverConnectText(SQLHDBC dbc, const std::string& connection_string) {
  // SQL_NTS makes the driver stop at the first NUL, which data() guarantees after the last
  // character. With no window and no prompting, an incomplete connection string fails instead of
  // opening a dialog.
  return SQLDriverConnect(dbc, nullptr, Chars(connection_string), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
}

SQLRETURN ExecDirectText(SQLHSTMT stmt, const std::string& sql) {
  return SQLExecDirect(stmt, Chars(sql), static_cast<SQLINTEGER>(sql.size()));
}

SQLRETURN PrepareText(SQLHSTMT stmt, const std::string& sql) {
  return SQLPrepare(stmt, Chars(sql), static_cast<SQLINTEGER>(sql.size()));
}

SQLRETURN GetDiagRecText(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, std::string& state,
                         SQLINTEGER& native, std::string& message) {
  SQLCHAR sqlstate[6] = {};
  SQLSMALLINT length = 0;
  message.assign(512, '\0');
  SQLRETURN rc = SQLGetDiagRec(type, handle, record, sqlstate, &native, Chars(message),
                               static_cast<SQLSMALLINT>(message.size()), &length);
  // The length reported leaves out the closing NUL, so a length equal to the buffer's size is
  // already cut short. A message of 600 bytes does not fit in 512 and is fetched again into 601;
  // reading the same record number twice is allowed.
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
    message.assign(static_cast<std::size_t>(length) + 1, '\0');
    rc = SQLGetDiagRec(type, handle, record, sqlstate, &native, Chars(message),
                       static_cast<SQLSMALLINT>(message.size()), &length);
  }
  if (!Succeeded(rc)) return rc;
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= message.size()) size = message.size() - 1;
  message.resize(size);
  state = reinterpret_cast<const char*>(sqlstate);
  return rc;
}

SQLRETURN GetInfoText(SQLHDBC dbc, SQLUSMALLINT info_type, std::string& text) {
  text.assign(256, '\0');
  SQLSMALLINT length = 0;
  SQLRETURN rc =
      SQLGetInfo(dbc, info_type, text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
  if (Succeeded(rc) && length >= static_cast<SQLSMALLINT>(text.size())) {
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    rc = SQLGetInfo(dbc, info_type, text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
  }
  // Cuts the zero padding off at the first NUL, so this suits only information types whose value
  // is text.
  if (Succeeded(rc)) text.resize(std::char_traits<char>::length(text.c_str()));
  return rc;
}

SQLRETURN DescribeColText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, SQLSMALLINT& type,
                          SQLULEN& size, SQLSMALLINT& digits, SQLSMALLINT& nullable) {
  name.assign(256, '\0');
  SQLSMALLINT name_length = 0;
  SQLRETURN rc = SQLDescribeCol(stmt, column, Chars(name), static_cast<SQLSMALLINT>(name.size()),
                                &name_length, &type, &size, &digits, &nullable);
  if (Succeeded(rc) && name_length >= static_cast<SQLSMALLINT>(name.size())) {
    name.assign(static_cast<std::size_t>(name_length) + 1, '\0');
    rc = SQLDescribeCol(stmt, column, Chars(name), static_cast<SQLSMALLINT>(name.size()),
                        &name_length, &type, &size, &digits, &nullable);
  }
  if (Succeeded(rc)) name.resize(std::char_traits<char>::length(name.c_str()));
  return rc;
}

// Collects the value in pieces, since each SQLGetData call on a column continues where the last
// one stopped. For 10000 bytes the first call yields 4095 and reports 10000; the buffer becomes
// 10000 - 4095 + 1 = 5906, and the second call brings the remaining 5905.
SQLRETURN GetDataText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& text, bool& is_null) {
  text.clear();
  is_null = false;
  SQLLEN indicator = 0;
  std::vector<char> buffer(kTextPiece);
  for (;;) {
    SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer.data(),
                              static_cast<SQLLEN>(buffer.size()), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) return rc;
    if (indicator == SQL_NULL_DATA) {
      is_null = true;
      break;
    }
    const std::size_t room = buffer.size() - 1;  // the driver ends the piece with a NUL
    // SQL_SUCCESS_WITH_INFO can also carry an unrelated warning, so the length decides too.
    // SQL_NO_TOTAL is negative and has to be tested before the cast to an unsigned size.
    const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                      (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room);
    if (!more) {
      text.append(buffer.data(), std::min(room, static_cast<std::size_t>(indicator)));
      break;
    }
    text.append(buffer.data(), room);
    if (indicator != SQL_NO_TOTAL) {
      // The rest in one more call.
      buffer.resize(static_cast<std::size_t>(indicator) - room + 1);
    }
  }
  return SQL_SUCCESS;
}

// The driver reads the text and its length only when the statement executes, so both stay in this
// object, which must live, without another Bind, until then. The column size is at least 1 because
// drivers may reject 0 for an empty string; indicator_ still gives the true length.
SQLRETURN TextParameter::Bind(SQLHSTMT stmt, SQLUSMALLINT number, const std::string& text) {
  narrow_ = text;
  indicator_ = static_cast<SQLLEN>(narrow_.size());
  return SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                          std::max<SQLULEN>(narrow_.size(), 1), 0, narrow_.data(),
                          static_cast<SQLLEN>(narrow_.size()), &indicator_);
}

}  // namespace velmora::odbc
