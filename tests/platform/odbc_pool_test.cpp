// The database layer's process-wide connection pool and the turns that the
// connections of one process take at an SQLite file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/connection_pool.h"
#include "platform/odbc/recordset.h"
#include "support/db.h"
#include "support/wait.h"

namespace velmora {
namespace {

using odbc::Connection;
using odbc::ConnectionPool;
using odbc::Recordset;
using test::CaptureError;

class OdbcPool : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!db().is_postgresql()) GTEST_SKIP() << "these read the server's sessions";
    ConnectionPool::Instance().CloseIdle(std::chrono::steady_clock::duration::zero());
    db().Execute("CREATE TABLE t_pool (x INTEGER)");
  }

  std::shared_ptr<Connection> Open() {
    auto connection = std::make_shared<Connection>();
    connection->Open(db().connect_string());
    return connection;
  }
  static std::string Session(Connection& connection) {
    Recordset rs;
    rs.Open("SELECT pg_backend_pid()", std::shared_ptr<Connection>(&connection, [](auto*) {}), 0, 1,
            1);
    return rs.Fields(std::size_t{0}).Value().ToString();
  }
};

TEST_P(OdbcPool, AClosedConnectionServesTheNextOpenWithoutLeakingItsTransaction) {
  auto first = Open();
  const std::string session = Session(*first);
  first->BeginTrans();
  first->Execute("INSERT INTO t_pool (x) VALUES (1)");
  first->Close();  // not committed: rolled back before the connection waits in the pool

  auto second = Open();
  EXPECT_EQ(Session(*second), session);  // the same server session, taken from the pool
  EXPECT_FALSE(second->InTransaction());
  EXPECT_EQ(db().QueryValue("SELECT count(*) FROM t_pool"), Variant(0));
  // Autocommit again: what the next user writes is committed by itself.
  second->Execute("INSERT INTO t_pool (x) VALUES (2)");
  EXPECT_EQ(db().QueryValue("SELECT count(*) FROM t_pool"), Variant(1));
}

TEST_P(OdbcPool, AConnectionThatFailedIsNotPooled) {
  auto first = Open();
  const std::string session = Session(*first);
  EXPECT_EQ(CaptureError([&] { first->Execute("SELECT no_such_column FROM t_pool"); }).number(),
            odbc::kProviderError);
  first->Close();
  auto second = Open();
  EXPECT_NE(Session(*second), session);
}

TEST_P(OdbcPool, IdleConnectionsAreClosedOnTheServer) {
  std::string session;
  {
    auto connection = Open();
    session = Session(*connection);
  }
  ConnectionPool& pool = ConnectionPool::Instance();
  pool.CloseIdle(std::chrono::hours(1));  // not idle long enough
  auto alive = [&] {
    return db().QueryValue("SELECT count(*) FROM pg_stat_activity WHERE pid = " + session) ==
           Variant(1);
  };
  EXPECT_TRUE(alive());
  pool.CloseIdle(std::chrono::steady_clock::duration::zero());
  // The server ends the session as soon as it reads the goodbye.
  EXPECT_TRUE(test::WaitUntil([&] { return !alive(); }));
}

TEST_P(OdbcPool, ConnectionsThatAskNotToBePooledAreEnded) {
  std::string session;
  {
    Connection connection;
    connection.SetPooling(false);
    connection.Open(db().connect_string());
    session = Session(connection);
  }
  auto next = Open();
  EXPECT_NE(Session(*next), session);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(OdbcPool);

// Connections to an SQLite file wait in the pool too, but only for as long as that file is
// the one they opened.
class SqlitePool : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (db().is_postgresql()) GTEST_SKIP() << "SQLite only";
    ConnectionPool::Instance().CloseIdle(std::chrono::steady_clock::duration::zero());
  }
  std::shared_ptr<Connection> Open() {
    auto connection = std::make_shared<Connection>();
    connection->Open(db().connect_string());
    return connection;
  }
  static Variant Query(const std::shared_ptr<Connection>& connection, const std::string& sql) {
    Recordset rs;
    rs.Open(sql, connection, 0, 1, 1);
    return rs.Fields(std::size_t{0}).Value();
  }
};

TEST_P(SqlitePool, AClosedConnectionServesTheNextOpenUntilItsFileIsReplaced) {
  const std::string file =
      db().QueryValue("SELECT file FROM pragma_database_list WHERE name = 'main'").ToString();
  // A temporary table lives as long as its connection: it tells which one an Open got.
  {
    auto first = Open();
    first->Execute("CREATE TEMP TABLE t_mine (x INTEGER)");
    first->BeginTrans();
    first->Execute("INSERT INTO t_mine (x) VALUES (1)");
  }  // not committed: rolled back before the connection waits in the pool
  {
    auto second = Open();
    EXPECT_EQ(Query(second, "SELECT count(*) FROM t_mine"), Variant(0));
    EXPECT_FALSE(second->InTransaction());
  }

  // Another store put in the file's place, as a restore from a backup does it.
  const std::string other = file + ".restored";
  test::WriteFile(other, "");  // a new store's file: no connection makes one
  {
    Connection writer;
    writer.SetPooling(false);
    writer.Open("Driver=SQLite3;Database=" + other);
    writer.Execute("CREATE TABLE t_restored (x INTEGER)");
  }
  std::filesystem::rename(other, file);

  auto third = Open();
  EXPECT_EQ(Query(third, "SELECT count(*) FROM t_restored"), Variant(0));
  EXPECT_EQ(CaptureError([&] { Query(third, "SELECT count(*) FROM t_mine"); }).number(),
            odbc::kProviderError);
  third->Execute("INSERT INTO t_restored (x) VALUES (7)");
  third->Close();
  // What was written is in the file under that name, not in the one it replaced.
  Connection reader;
  reader.SetPooling(false);
  reader.Open(db().connect_string());
  EXPECT_EQ(Query(std::shared_ptr<Connection>(&reader, [](auto*) {}),
                  "SELECT count(*) FROM t_restored WHERE x = 7"),
            Variant(1));
}

// A process working on store after store keeps the idle connections of the stores it used
// last, no more than the pool's bound in all: the longest idle one goes for a new one.
TEST_P(SqlitePool, ManyStoresKeepTheLastUsedOnesWithinTheBound) {
  test::TempDir dir;
  const std::size_t stores = ConnectionPool::kMaxIdle + 8;
  auto connect_string = [&](std::size_t i) {
    return "Driver=SQLite3;Database=" + (dir / ("store-" + std::to_string(i) + ".db"));
  };
  for (std::size_t i = 0; i < stores; ++i) {
    test::WriteFile(dir / ("store-" + std::to_string(i) + ".db"), "");
    auto connection = std::make_shared<Connection>();
    connection->Open(connect_string(i));
    // A temporary table lives as long as its connection: it tells which one an Open got.
    connection->Execute("CREATE TEMP TABLE t_mine (x INTEGER)");
  }
  EXPECT_EQ(ConnectionPool::Instance().IdleCount(), ConnectionPool::kMaxIdle);
  auto has_its_table = [&](std::size_t i) {
    auto connection = std::make_shared<Connection>();
    connection->Open(connect_string(i));
    return Query(connection, "SELECT count(*) FROM sqlite_temp_master WHERE name = 't_mine'") ==
           Variant(1);
  };
  EXPECT_TRUE(has_its_table(stores - 1));
  EXPECT_TRUE(has_its_table(stores - ConnectionPool::kMaxIdle));
  EXPECT_FALSE(has_its_table(0));
  ConnectionPool::Instance().CloseIdle(std::chrono::steady_clock::duration::zero());
}

VELMORA_INSTANTIATE_DATABASE_TESTS(SqlitePool);

// Threads of one process writing and reading one SQLite file, with a driver that gives up at
// once when it meets a lock ("Timeout=1"): none of them ever meets one, since they take turns.
class SqliteTurns : public test::DatabaseTest {};

TEST_P(SqliteTurns, ThreadsOfOneProcessNeverMeetALock) {
  if (db().is_postgresql()) GTEST_SKIP() << "SQLite only";
  db().Execute("CREATE TABLE t_turns (n INTEGER, x INTEGER)");
  for (int n = 0; n < 4; ++n)
    db().Execute("INSERT INTO t_turns (n, x) VALUES (" + std::to_string(n) + ", 0)");
  const std::string connect = db().connect_string() + ";Timeout=1";
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < 40; ++i) {
        try {
          auto connection = std::make_shared<Connection>();
          connection->Open(connect);
          Recordset rs;
          rs.Open("SELECT x FROM t_turns WHERE n = ?", connection, 0, 1, 1, {Variant(n)});
          const std::int32_t x = rs.Fields("x").Value().ToLong();
          rs.Close();
          connection->BeginTrans();
          connection->Execute("UPDATE t_turns SET x = ? WHERE n = ?", {Variant(x + 1), Variant(n)});
          connection->CommitTrans();
        } catch (const Error& e) {
          if (failures++ == 0) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            first_failure = e.description();
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(db().QueryValue("SELECT sum(x) FROM t_turns"), Variant(160));
}

VELMORA_INSTANTIATE_DATABASE_TESTS(SqliteTurns);

}  // namespace
}  // namespace velmora
