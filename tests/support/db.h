// Database fixtures: a fresh, empty database per test on SQLite or PostgreSQL, and a
// value-parameterised test base that runs a test on each.
//
//   class StoreTest : public velmora::test::DatabaseTest {};
//   TEST_P(StoreTest, Reads) { db().CreateSchema(); ... db().Dsn() ... }
//   VELMORA_INSTANTIATE_DATABASE_TESTS(StoreTest);
//
// SQLite: a new database file in a temporary folder ("Driver=SQLite3;Database=FILE").
// PostgreSQL: a schema of its own on the server named by the environment variable
// VELMORA_TEST_PG (an ODBC connection string, as scripts/pg start prints it), selected by
// the connection string and dropped at the end. Without VELMORA_TEST_PG the PostgreSQL
// runs are skipped, unless VELMORA_REQUIRE_PG=1 makes them fail.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/variant.h"
#include "support/fixtures.h"

namespace velmora::odbc {
class Connection;
}

namespace velmora::test {

inline constexpr const char* kSqlite = "sqlite";
inline constexpr const char* kPostgresql = "postgresql";

// The backends every database test runs on, in order.
std::vector<std::string> AllBackends();
// Names the instances of a parameterised test after their backend.
std::string BackendName(const ::testing::TestParamInfo<std::string>& info);

// Whether VELMORA_TEST_PG names a server; whether VELMORA_REQUIRE_PG=1.
bool PostgresConfigured();
bool PostgresRequired();

class TestDatabase {
 public:
  // A fresh database of backend ("sqlite" or "postgresql"). Throws std::runtime_error when
  // PostgreSQL is asked for and not configured, or the database cannot be made.
  explicit TestDatabase(const std::string& backend);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& backend() const { return backend_; }
  bool is_postgresql() const { return backend_ == kPostgresql; }
  // The ODBC connection string of this database. It holds no braces, so that a connection
  // description can carry it as the braced value of ConnectString.
  const std::string& connect_string() const { return connect_string_; }
  // The database file of an SQLite store, as its connection string names it ("" for
  // PostgreSQL).
  std::string sqlite_file() const;
  // As the driver reports them ("SQLite" / "PostgreSQL" and the version text).
  const std::string& dbms_name() const { return dbms_name_; }
  const std::string& dbms_version() const { return dbms_version_; }

  // A connection description of this database:
  // "ConnectString={...};DBMS Name=...;DBMS Version=...;Language=LANG" followed by
  // ";" and extra when extra is not empty.
  std::string Dsn(const std::string& language = "CHS", const std::string& extra = "") const;

  // A new open connection.
  std::shared_ptr<odbc::Connection> Connect() const;
  // Runs one statement with its parameters (on the fixture's own connection).
  std::int64_t Execute(const std::string& sql, const std::vector<Variant>& params = {}) const;
  // All rows of a query, each the values of its columns in order.
  std::vector<std::vector<Variant>> Query(const std::string& sql,
                                          const std::vector<Variant>& params = {}) const;
  // The first column of the first row of a query (Empty when there is no row).
  Variant QueryValue(const std::string& sql, const std::vector<Variant>& params = {}) const;

  // Runs the project's schema script of this backend (schema/sqlite.sql or
  // schema/postgresql.sql), creating the report store and catalogue tables.
  void CreateSchema() const;

  // Stores an unconverted report: its row in t_RPT_EISDOC with the document and type, and
  // its group row.
  void StoreReport(const std::string& name, const Bytes& document, const std::string& type) const;
  // The value of column of the report name's t_RPT_EISDOC row (Empty when there is none).
  Variant ReportColumn(const std::string& column, const std::string& name) const;

 private:
  std::string backend_;
  std::unique_ptr<TempDir> dir_;  // SQLite: the folder of the database file
  std::string schema_;            // PostgreSQL: the schema of this database
  std::string connect_string_;
  std::string dbms_name_;
  std::string dbms_version_;
  std::shared_ptr<odbc::Connection> connection_;
};

// A test run once per backend: SetUp makes db() or skips (fails when required).
class DatabaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The test's database; throws when SetUp skipped or failed (check IsSkipped() first).
  TestDatabase& db();

 private:
  std::unique_ptr<TestDatabase> db_;
};

// A TCP server on 127.0.0.1 that accepts connections and never answers them: a database
// server that hangs. Its connection string names the PostgreSQL driver.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  std::string connect_string() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::test

// Instantiates a DatabaseTest-derived suite on every backend.
#define VELMORA_INSTANTIATE_DATABASE_TESTS(suite)                                                 \
  INSTANTIATE_TEST_SUITE_P(Databases, suite, ::testing::ValuesIn(::velmora::test::AllBackends()), \
                           ::velmora::test::BackendName)
