/*
 * Runs SQL on one reusable ODBC statement handle: directly when there are no parameters, otherwise
 * by prepare, bind and execute. Binding hands the driver addresses inside params_ and storage_, so
 * both are filled before the first bind and cleared only after the driver has let go of them.
 * Execute begins by closing the previous cursor and dropping the previous parameters, including
 * those left by a run that threw halfway. RowCount refers to the latest run.
 */
#include "platform/odbc/statement.h"

#include <algorithm>

#include "platform/odbc/odbc_text.h"

namespace velmora::odbc {

void Statement::ResetParameters() {
  // With the handle gone there is nothing left to unbind, and only the buffers remain to be
  // dropped.
  if (alive() && !params_.empty()) SQLFreeStmt(get(), SQL_RESET_PARAMS);
  storage_.clear();
  params_.clear();
}

// Can be called again, as the destructor does after an explicit call: with no handle left, only
// the vectors are cleared.
void Statement::Free() {
  if (alive()) {
    SQLFreeStmt(get(), SQL_CLOSE);
    SQLFreeStmt(get(), SQL_RESET_PARAMS);
    handle_.Reset();
  }
  storage_.clear();
  params_.clear();
}

SQLRETURN Statement::Execute(const std::string& sql, std::vector<Variant> params,
                             std::int32_t timeout_seconds) {
  if (!alive()) throw LayerError(kObjectClosed, "ADODB.Command");
  SQLFreeStmt(get(), SQL_CLOSE);
  ResetParameters();
  // ODBC takes this integer in the pointer argument itself, not through an address. A negative
  // limit is raised to 0, which means none: -5 becomes 0.
  SQLRETURN rc = SQLSetStmtAttr(get(), SQL_ATTR_QUERY_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                    std::max<std::int32_t>(timeout_seconds, 0))),
                                0);
  // A driver without time limits refuses the attribute (or changes the value, 01S02); the
  // statement then runs without one, as it would have anyway.
  (void)rc;

  if (params.empty()) {
    rc = ExecDirectText(get(), sql);
  } else {
    rc = PrepareText(get(), sql);
    Check(rc, handle_, "SQLPrepare");
    // Owned by the statement from here on, so that what is bound outlives the call.
    params_ = std::move(params);
    // Growing the vector later would move its elements and leave the driver with stale addresses,
    // so it gets its full size here.
    storage_.resize(params_.size());
    for (std::size_t i = 0; i < params_.size(); ++i) {
      const Variant& value = params_[i];
      Parameter& p = storage_[i];
      // ODBC counts parameters from 1, so params_[0] is bound as number 1.
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
      switch (value.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
          // The indicator alone makes the value NULL; the driver does not read the dummy buffer.
          p.indicator = SQL_NULL_DATA;
          rc = SQLBindParameter(get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                &p.dummy, 0, &p.indicator);
          break;
        case Variant::Type::Boolean:
          p.bit_value = value.ToBool() ? 1 : 0;
          // For fixed-size types like this one the indicator only has to differ from the special
          // values such as SQL_NULL_DATA; its initial 0 will do.
          rc = SQLBindParameter(get(), number, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0,
                                &p.bit_value, 0, &p.indicator);
          break;
        case Variant::Type::Long:
          p.long_value = value.ToLong();
          rc = SQLBindParameter(get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                &p.long_value, 0, &p.indicator);
          break;
        case Variant::Type::Double:
          p.double_value = value.ToDouble();
          rc = SQLBindParameter(get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                &p.double_value, 0, &p.indicator);
          break;
        case Variant::Type::String:
          rc = p.text.Bind(get(), number, value.ToString());
          break;
        case Variant::Type::Bytes: {
          // Bound straight from the array the statement now holds.
          const Bytes& bytes = value.AsBytes();
          p.indicator = static_cast<SQLLEN>(bytes.size());
          // An empty array may have no data address, so dummy lends one. The indicator of 0 then
          // sends a value of length zero, not NULL, while the declared column size stays at least
          // 1.
          void* data = bytes.empty() ? static_cast<void*>(&p.dummy)
                                     : const_cast<std::uint8_t*>(bytes.data());
          rc = SQLBindParameter(get(), number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                                std::max<SQLULEN>(bytes.size(), 1), 0, data,
                                static_cast<SQLLEN>(bytes.size()), &p.indicator);
          break;
        }
        case Variant::Type::Object:
          // Thrown before SQLExecute, so the statement has not run; parameters bound so far stay
          // until the next reset.
          throw Error(errc::kTypeMismatch, "ADODB.Command");
      }
      Check(rc, handle_, "SQLBindParameter");
    }
    rc = SQLExecute(get());
  }
  // Handed back before Check, because touching no row is an answer for the caller and not a
  // failure.
  if (rc == SQL_NO_DATA) return rc;
  // Asks params_, not params, whose contents were moved away on the prepared path.
  Check(rc, handle_, params_.empty() ? "SQLExecDirect" : "SQLExecute");
  return SQL_SUCCESS;
}

std::int64_t Statement::RowCount() {
  SQLLEN count = -1;
  if (!Succeeded(SQLRowCount(get(), &count))) return -1;
  return static_cast<std::int64_t>(count);
}

}  // namespace velmora::odbc
