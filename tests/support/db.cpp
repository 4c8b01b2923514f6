/*
 * Gives a database test a store of its own, either an SQLite file in a temporary folder or a
 * randomly named schema on a PostgreSQL server, and removes it afterwards. SetUp reads the
 * environment to decide whether the test runs, is skipped or fails, then makes the TestDatabase.
 * Its connection string is what the helpers' own queries, further connections and the connection
 * description are all built from. TearDown destroys the store before it empties the connection
 * pool. Apart from that, a small listener on the loopback address accepts connections and sends
 * nothing, to stand in for a server that does not answer.
 */
#include "support/db.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/connection_pool.h"
#include "platform/odbc/recordset.h"
#include "platform/odbc/sql_script.h"
#include "store/schema.h"
#ifdef _WIN32
#include "support/win_fixtures.h"
#endif

namespace velmora::test {

namespace {

// An empty variable counts as unset, so callers need only test for null.
const char* PgEnv() {
  const char* value = std::getenv("VELMORA_TEST_PG");
  return value && *value ? value : nullptr;
}

// The connection string with the braces taken off every attribute value that does not
// need them (Driver={PostgreSQL Unicode} becomes Driver=PostgreSQL Unicode).
std::string WithoutBraces(const std::string& text) {
  // Dsn() puts the result inside ConnectString={...}, which ends at the first closing brace, so a
  // brace left in a value would cut the string short there. Each turn of the loop copies one key
  // with its "=", then the value, then the ";". For "Driver={X Y};Port=1" the turns add "Driver=X
  // Y;" and "Port=1".
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t eq = text.find('=', i);
    if (eq == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, eq + 1 - i);
    i = eq + 1;
    if (i < text.size() && text[i] == '{') {
      std::size_t close = text.find('}', i);
      if (close == std::string::npos) throw std::runtime_error("unbalanced braces: " + text);
      std::string value = text.substr(i + 1, close - i - 1);
      // Without its braces, such a value would end at its own semicolon and the rest would be read
      // as another attribute.
      if (value.find(';') != std::string::npos) {
        throw std::runtime_error("a value needs its braces: " + text);
      }
      out += value;
      i = close + 1;
    }
    // After a braced value, i stands just past the closing brace, so this finds the semicolon that
    // ends the attribute; after a plain value it takes in the value too.
    std::size_t semi = text.find(';', i);
    if (semi == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, semi + 1 - i);
    i = semi + 1;
  }
  return out;
}

// Twelve hex digits from the low 48 bits of one random number, lowest four bits first. The
// generator is shared by all callers, hence the lock.
std::string RandomSuffix() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  static const char* digits = "0123456789abcdef";
  std::string s;
  std::uint64_t value = generator();
  for (int k = 0; k < 12; ++k, value >>= 4) s += digits[value & 15];
  return s;
}

// One connection to the PostgreSQL server for making and dropping the tests' schemas.
std::shared_ptr<odbc::Connection> PgAdmin() {
  static std::mutex mutex;
  static std::shared_ptr<odbc::Connection> admin;
  std::lock_guard<std::mutex> lock(mutex);
  // Opened on first use and kept for the whole process; opened anew if it was found closed.
  if (!admin || !admin->IsOpen()) {
    admin = std::make_shared<odbc::Connection>();
    admin->Open(PgEnv());
  }
  return admin;
}

}  // namespace

std::vector<std::string> AllBackends() {
  return {kSqlite, kPostgresql};
}

// googletest makes this part of the test's name and allows only letters, digits and underscores
// there, so a backend's name must keep to those.
std::string BackendName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

bool PostgresConfigured() {
  return PgEnv() != nullptr;
}

bool PostgresRequired() {
  const char* value = std::getenv("VELMORA_REQUIRE_PG");
  return value && std::string(value) == "1";
}

TestDatabase::TestDatabase(const std::string& backend) : backend_(backend) {
  try {
    if (backend == kSqlite) {
      dir_ = std::make_unique<TempDir>();
      // The store's file, empty as a new store's is: a connection never makes one.
      WriteFile(*dir_ / "store.db", "");
#ifdef _WIN32
      // The driver behind Wine's ODBC opens the file itself, by its Unix path.
      connect_string_ = "Driver=SQLite3;Database=" + DriverPath(*dir_ / "store.db");
#else
      connect_string_ = "Driver=SQLite3;Database=" + (*dir_ / "store.db");
#endif
    } else if (backend == kPostgresql) {
      if (!PgEnv()) throw std::runtime_error("VELMORA_TEST_PG is not set");
      schema_ = "vt_" + RandomSuffix();
      PgAdmin()->Execute("CREATE SCHEMA " + schema_);
      // The driver runs ConnSettings on every connection it opens, so unqualified table names lead
      // to this test's schema whoever connects with this string.
      connect_string_ = WithoutBraces(PgEnv()) + ";ConnSettings=SET search_path TO " + schema_;
    } else {
      throw std::runtime_error("unknown backend " + backend);
    }
    connection_ = Connect();
    dbms_name_ = connection_->Properties("DBMS Name").ToString();
    dbms_version_ = connection_->Properties("DBMS Version").ToString();
  } catch (const Error& e) {
    throw std::runtime_error("cannot make the " + backend + " test database: " + e.description());
  }
}

TestDatabase::~TestDatabase() {
  // The test's own session goes first: a transaction still open on it would hold locks that DROP
  // SCHEMA has to wait for.
  connection_.reset();
  if (!schema_.empty()) {
    try {
      PgAdmin()->Execute("DROP SCHEMA " + schema_ + " CASCADE");
    } catch (const Error&) {
      // Left for the server's end; its folder is removed with it.
    }
  }
}

std::string TestDatabase::Dsn(const std::string& language, const std::string& extra) const {
  std::string dsn = "ConnectString={" + connect_string_ + "};DBMS Name=" + dbms_name_ +
                    ";DBMS Version=" + dbms_version_ + ";Language=" + language;
  if (!extra.empty()) dsn += ";" + extra;
  return dsn;
}

std::shared_ptr<odbc::Connection> TestDatabase::Connect() const {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string_);
  return connection;
}

std::int64_t TestDatabase::Execute(const std::string& sql,
                                   const std::vector<Variant>& params) const {
  return connection_->Execute(sql, params);
}

std::vector<std::vector<Variant>> TestDatabase::Query(const std::string& sql,
                                                      const std::vector<Variant>& params) const {
  std::vector<std::vector<Variant>> rows;
  odbc::Recordset recordset;
  recordset.Open(sql, connection_, 0, 1, 1, params);
  while (!recordset.Eof()) {
    std::vector<Variant> row;
    for (std::size_t i = 0; i < recordset.FieldCount(); ++i) {
      row.push_back(recordset.Fields(i).Value());
    }
    rows.push_back(std::move(row));
    recordset.MoveNext();
  }
  return rows;
}

Variant TestDatabase::QueryValue(const std::string& sql, const std::vector<Variant>& params) const {
  auto rows = Query(sql, params);
  // No row gives a default-made Variant instead of an error.
  if (rows.empty() || rows.front().empty()) return Variant();
  return rows.front().front();
}

std::string TestDatabase::sqlite_file() const {
  // rfind from position 0 tests for a prefix only. On PostgreSQL the string starts otherwise and
  // the result is empty.
  const std::string key = "Driver=SQLite3;Database=";
  return connect_string_.rfind(key, 0) == 0 ? connect_string_.substr(key.size()) : "";
}

void TestDatabase::CreateSchema() const {
  odbc::Connection connection;
  connection.SetPooling(false);
  connection.Open(connect_string());
  store::CreateTables(connection);
}

void TestDatabase::StoreReport(const std::string& name, const Bytes& document,
                               const std::string& type) const {
  // FChecked 0 makes the report one still to convert. The tables must exist already, as after
  // CreateSchema().
  Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
          {Variant(name), Variant(document), Variant(type)});
  Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, 1)", {Variant(name)});
}

Variant TestDatabase::ReportColumn(const std::string& column, const std::string& name) const {
  // A column name cannot be bound as a parameter, so it goes into the text; the report's name is
  // bound.
  return QueryValue("SELECT " + column + " FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)});
}

#ifndef _WIN32  // Windows: tests/win/support/silent_server.cpp
SilentServer::SilentServer() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname reads back below, so tests running
  // side by side do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Accepted sockets are kept open and never read or written: a client gets its connection, then
  // waits for a reply. They are closed only when the loop ends.
  thread_ = std::thread([fd = listener_] {
    std::vector<int> accepted;
    for (;;) {
      int connection = accept(fd, nullptr, nullptr);
      if (connection < 0) break;  // the listener was shut down
      accepted.push_back(connection);
    }
    for (int connection : accepted) close(connection);
  });
}

SilentServer::~SilentServer() {
  // The order matters: shutdown wakes the thread blocked in accept, join waits until it is done
  // with the descriptor, and only then is it closed. Closed earlier, its number could be given to
  // another socket while the thread still used it.
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
}
#endif

std::string SilentServer::connect_string() const {
  return "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=velmora;Uid=velmora;Pwd=never";
}

void DatabaseTest::SetUp() {
  const std::string& backend = GetParam();
  // FAIL and GTEST_SKIP both return from here, so db_ stays null and db() throws. A derived SetUp
  // goes on after this one returns and must check for that before it uses db().
  if (backend == kPostgresql && !PostgresConfigured()) {
    if (PostgresRequired()) {
      FAIL() << "VELMORA_REQUIRE_PG=1 but VELMORA_TEST_PG names no PostgreSQL server";
    }
    GTEST_SKIP() << "no PostgreSQL server (VELMORA_TEST_PG unset)";
  }
  db_ = std::make_unique<TestDatabase>(backend);
}

TestDatabase& DatabaseTest::db() {
  if (!db_) throw std::runtime_error("no test database: SetUp was skipped or failed");
  return *db_;
}

void DatabaseTest::TearDown() {
  // Also reached after a skipped or failed SetUp, where db_ is null and this does nothing.
  db_.reset();
  // The connections the test's steps left in the process's pool are for its own database,
  // which no later test uses: they go now, not after the pool's idle time, so that a suite
  // does not hold one server connection per test that ran before.
  odbc::ConnectionPool::Instance().CloseIdle(std::chrono::seconds(0));
}

}  // namespace velmora::test
