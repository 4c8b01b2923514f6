/*
 * Creates the store's tables by running the built-in script for the connection's kind of database,
 * statement by statement, inside one transaction. An unsupported kind is refused before the
 * transaction begins.
 */
#include "store/schema.h"

#include <string>

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/sql_script.h"
#include "schema_scripts.h"

namespace velmora::store {

void CreateTables(odbc::Connection& connection) {
  const odbc::DbmsKind kind = connection.Kind();
  if (kind == odbc::DbmsKind::kOther) {
    throw Error(errc::kInvalidCall, "Velmora",
                "the report store's tables are made on SQLite and PostgreSQL, not on \"" +
                    connection.Properties("DBMS Name").ToString() + "\"");
  }
  const char* script = kind == odbc::DbmsKind::kPostgresql ? kPostgresqlSchema : kSqliteSchema;
  connection.BeginTrans();
  try {
    for (const std::string& statement : odbc::SplitScript(script)) connection.Execute(statement);
    connection.CommitTrans();
  } catch (...) {
    // The failure may already have ended the transaction, so it is rolled back only if still open.
    // The inner catch keeps a failing rollback from replacing the first error, which the throw
    // below passes on.
    if (connection.InTransaction()) {
      try {
        connection.RollbackTrans();
      } catch (...) {
        // Ending the connection rolls back what the rollback could not.
      }
    }
    throw;
  }
}

}  // namespace velmora::store
