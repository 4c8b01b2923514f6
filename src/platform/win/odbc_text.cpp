// Text across the ODBC API on Windows: the wide calls, UTF-16 converted from and to the
// layer's UTF-8 here. (The narrow calls would pass through the ANSI code page, which
// cannot hold Chinese names and messages on most systems.)
#include "platform/odbc/odbc_text.h"

#include <algorithm>
#include <vector>

#include "platform/win/utf16.h"

namespace velmora::odbc {

namespace {

// Passes text to and from the wide ODBC functions, handing the driver's return code back to the
// caller. The readers of diagnostics, driver information and column names try a fixed buffer and
// repeat the call once with a larger one if the text was cut. GetDataText instead collects a value
// piece by piece and returns SQL_SUCCESS when it is whole. Units differ: SQLGetInfoW, SQLGetData
// and the parameter indicator count bytes, the other calls characters.
constexpr std::size_t kTextPiece = 4096;  // characters

std::wstring Wide(const std::string& text) {
  return win::Widen(text);
}

// ODBC takes input text through non-const pointers. The result points into text, which must
// outlive the call.
SQLWCHAR* Chars(std::wstring& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

std::string Utf8(const SQLWCHAR* text, std::size_t length) {
  return win::Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(text), length));
}

// Without a NUL this is the size of the whole buffer, so a conversion never reads past its end.
std::size_t Length(const std::vector<SQLWCHAR>& text) {
  return static_cast<std::size_t>(std::find(text.begin(), text.end(), 0) - text.begin());
}

}  // namespace

SQLRETURN DriverConnectText(SQLHDBC dbc, const std::string& connection_string) {
  std::wstring text = Wide(connection_string);
  // SQL_NTS relies on the NUL that ends a wstring's data. With no window and no prompt, an
  // incomplete connection string fails instead of opening a dialog.
  return SQLDriverConnectW(dbc, nullptr, Chars(text), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
}

SQLRETURN ExecDirectText(SQLHSTMT stmt, const std::string& sql) {
  std::wstring text = Wide(sql);
  return SQLExecDirectW(stmt, Chars(text), static_cast<SQLINTEGER>(text.size()));
}

SQLRETURN PrepareText(SQLHSTMT stmt, const std::string& sql) {
  std::wstring text = Wide(sql);
  return SQLPrepareW(stmt, Chars(text), static_cast<SQLINTEGER>(text.size()));
}

SQLRETURN GetDiagRecText(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, std::string& state,
                         SQLINTEGER& native, std::string& message) {
  // An SQLSTATE has five characters, plus the NUL.
  SQLWCHAR sqlstate[6] = {};
  SQLSMALLINT length = 0;
  std::vector<SQLWCHAR> text(512, 0);
  SQLRETURN rc = SQLGetDiagRecW(type, handle, record, sqlstate, &native, text.data(),
                                static_cast<SQLSMALLINT>(text.size()), &length);
  // The length leaves out the NUL, so 512 characters are already cut in a buffer of 512. A message
  // of 700 is read again into 701.
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
    text.assign(static_cast<std::size_t>(length) + 1, 0);
    rc = SQLGetDiagRecW(type, handle, record, sqlstate, &native, text.data(),
                        static_cast<SQLSMALLINT>(text.size()), &length);
  }
  if (!Succeeded(rc)) return rc;
  // Bounded by the reported length, the buffer and the first NUL, whichever comes first.
  std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - 1);
  message = Utf8(text.data(), std::min(size, Length(text)));
  state = Utf8(sqlstate,
               std::min<std::size_t>(
                   5, static_cast<std::size_t>(std::find(sqlstate, sqlstate + 6, 0) - sqlstate)));
  return rc;
}

SQLRETURN GetInfoText(SQLHDBC dbc, SQLUSMALLINT info_type, std::string& text) {
  // Lengths of SQLGetInfoW are in bytes.
  std::vector<SQLWCHAR> buffer(256, 0);
  SQLSMALLINT length = 0;
  // Worked out anew at each use, so the second call passes the size of the enlarged buffer.
  auto bytes = [&] { return static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)); };
  SQLRETURN rc = SQLGetInfoW(dbc, info_type, buffer.data(), bytes(), &length);
  if (Succeeded(rc) && length >= bytes()) {
    // A reported 600 bytes are 300 characters, so the buffer grows to 301 with the NUL.
    buffer.assign(static_cast<std::size_t>(length) / sizeof(SQLWCHAR) + 1, 0);
    rc = SQLGetInfoW(dbc, info_type, buffer.data(), bytes(), &length);
  }
  if (Succeeded(rc)) text = Utf8(buffer.data(), Length(buffer));
  return rc;
}

SQLRETURN DescribeColText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, SQLSMALLINT& type,
                          SQLULEN& size, SQLSMALLINT& digits, SQLSMALLINT& nullable) {
  std::vector<SQLWCHAR> buffer(256, 0);
  SQLSMALLINT length = 0;
  SQLRETURN rc =
      SQLDescribeColW(stmt, column, buffer.data(), static_cast<SQLSMALLINT>(buffer.size()), &length,
                      &type, &size, &digits, &nullable);
  // Counted in characters here, so no division by the character size. The second call simply
  // writes the other outputs again.
  if (Succeeded(rc) && length >= static_cast<SQLSMALLINT>(buffer.size())) {
    buffer.assign(static_cast<std::size_t>(length) + 1, 0);
    rc = SQLDescribeColW(stmt, column, buffer.data(), static_cast<SQLSMALLINT>(buffer.size()),
                         &length, &type, &size, &digits, &nullable);
  }
  if (Succeeded(rc)) name = Utf8(buffer.data(), Length(buffer));
  return rc;
}

SQLRETURN GetDataText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& text, bool& is_null) {
  text.clear();
  is_null = false;
  std::vector<SQLWCHAR> wide;
  std::vector<SQLWCHAR> buffer(kTextPiece);
  SQLLEN indicator = 0;  // in bytes
  for (;;) {
    SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(),
                              static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
    // Nothing is left after an earlier piece, so what has been collected is the whole value.
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) return rc;
    if (indicator == SQL_NULL_DATA) {
      is_null = true;
      break;
    }
    const std::size_t room = buffer.size() - 1;  // the driver ends the piece with a NUL
    // The indicator tells what was left before this call, not the size of this piece. An unknown
    // total counts as one character more than fits, so that the loop goes on.
    const std::size_t chars = indicator == SQL_NO_TOTAL
                                  ? room + 1
                                  : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
    // SQL_SUCCESS_WITH_INFO may also carry an unrelated warning, so the length must show the cut
    // as well.
    const bool more = rc == SQL_SUCCESS_WITH_INFO && chars > room;
    if (!more) {
      wide.insert(wide.end(), buffer.begin(), buffer.begin() + std::min(room, chars));
      break;
    }
    wide.insert(wide.end(), buffer.begin(), buffer.begin() + room);
    // For 10000 characters the first piece brings 4095 and the buffer becomes 5906, room for the
    // other 5905 and the NUL.
    if (indicator != SQL_NO_TOTAL) buffer.resize(chars - room + 1);  // the rest in one call
  }
  text = Utf8(wide.data(), wide.size());
  return SQL_SUCCESS;
}

// ODBC keeps the addresses of wide_ and indicator_ and reads them when the statement is executed,
// so this object must stay alive and in place until then.
SQLRETURN TextParameter::Bind(SQLHSTMT stmt, SQLUSMALLINT number, const std::string& text) {
  std::wstring w = Wide(text);
  wide_.assign(w.begin(), w.end());
  wide_.push_back(0);
  const std::size_t chars = w.size();
  indicator_ = static_cast<SQLLEN>(chars * sizeof(SQLWCHAR));
  // Text of 3 characters binds with column size 3, indicator 6 and a buffer of 8 bytes. Empty text
  // keeps indicator 0, which is not NULL, but gets column size 1 because a size of 0 may be
  // refused.
  return SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                          std::max<SQLULEN>(chars, 1), 0, wide_.data(),
                          static_cast<SQLLEN>(wide_.size() * sizeof(SQLWCHAR)), &indicator_);
}

}  // namespace velmora::odbc
