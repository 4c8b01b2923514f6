// The report store's tables (t_RPT_EISDOC, t_Zq_RptGroup, t_SupportedProc,
// t_DataTypeInfo) and their indexes, as the scripts of schema/ create them for each kind of
// database; built into the library, so that the command, the tests and the benchmarks make
// the same tables from the installed files or the build tree alike.
#pragma once

namespace velmora::odbc {
class Connection;
}

namespace velmora::store {

// Creates the tables and indexes in the database of the open connection, in one
// transaction, with the script of its kind (SQLite or PostgreSQL). Throws velmora::Error
// for another kind of database (5), or when a statement fails (the tables exist already,
// say; nothing is then created).
void CreateTables(odbc::Connection& connection);

}  // namespace velmora::store
