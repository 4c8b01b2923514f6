// The database layer on SQLite and PostgreSQL through their ODBC drivers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/field.h"
#include "platform/odbc/recordset.h"
#include "support/db.h"

namespace velmora {
namespace {

using odbc::Connection;
using odbc::Recordset;
using test::CaptureError;
using test::DatabaseTest;

// Exercises connections, recordsets and fields against real databases, with the same test bodies
// serving SQLite and PostgreSQL and branching where the two differ. Most tests build the t_doc
// table, put rows in through db(), act through a Connection or Recordset, and look at the outcome
// again through db() or the recordset. Failures are caught as Error values and compared by number,
// and often by the text of the driver's message. The tests after the instantiation need no
// prepared database: they cover default settings, failed opens and use without an open connection.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  // The bytes run 7, 138, 13 and so on. As 131 is odd, 256 bytes in a row hold each byte value
  // exactly once, zero included, so a value cut at a zero byte or altered as text would not
  // compare equal.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) % 256);
  return bytes;
}

// Adds the table that most tests share. A test calls MakeDocTable itself, before its first use of
// t_doc; those that need no table leave it out.
class OdbcTest : public DatabaseTest {
 protected:
  void MakeDocTable() {
    // Only the binary column's type has a different name on the two databases. No column is
    // declared NOT NULL, so an INSERT may name just the columns it needs and the others read back
    // as Null.
    db().Execute(std::string("CREATE TABLE t_doc (FName VARCHAR(255), FBinaryImg ") +
                 (db().is_postgresql() ? "BYTEA" : "BLOB") +
                 ", FType VARCHAR(20), FChecked INTEGER, FBig BIGINT, FAmount NUMERIC(12,2), "
                 "FRatio DOUBLE PRECISION)");
  }
};

// Which database a connection is to is told before connecting by the driver's name and once
// connected by the database itself; both must name the same one.
TEST_P(OdbcTest, TheDatabaseIsToldAlikeBeforeAndAfterConnecting) {
  const odbc::DbmsKind expected =
      db().is_postgresql() ? odbc::DbmsKind::kPostgresql : odbc::DbmsKind::kSqlite;
  EXPECT_EQ(odbc::KindOfDriver(odbc::AttributeOf(db().connect_string(), "Driver").value_or("")),
            expected);
  Connection connection;
  connection.Open(db().connect_string());
  EXPECT_EQ(connection.Kind(), expected);
  connection.Close();
  // Both lookups answer kOther for a database they do not know, instead of throwing.
  EXPECT_EQ(odbc::KindOfDriver("Oracle in OraClient"), odbc::DbmsKind::kOther);
  EXPECT_EQ(odbc::KindOfDbmsName("Microsoft SQL Server"), odbc::DbmsKind::kOther);
}

TEST_P(OdbcTest, PropertiesAreTypedAsTheProviderReports) {
  auto connection = db().Connect();
  const bool pg = db().is_postgresql();
  EXPECT_EQ(connection->Properties("DBMS Name"), Variant(pg ? "PostgreSQL" : "SQLite"));
  EXPECT_EQ(connection->Properties("DBMS Version").type(), Variant::Type::String);
  EXPECT_FALSE(connection->Properties("DBMS Version").ToString().empty());
  struct Case {
    const char* name;
    Variant sqlite;
    Variant postgresql;
  };
  // Expectations are kept per database because the answers differ: Multiple Results, for example,
  // is false on SQLite and true on PostgreSQL.
  const Case cases[] = {
      {"Multiple Results", Variant(false), Variant(true)},
      {"Like Escape Clause", Variant("N"), Variant("Y")},
      {"Integrity Enhancement Facility", Variant(false), Variant(false)},
      {"Numeric Functions", Variant(0), Variant(0x00FFFFFF)},
      {"String Functions", Variant(0), Variant(0x00057EFF)},
      {"System Functions", Variant(0), Variant(0x5)},
      {"Time/Date Functions", Variant(0), Variant(0x001FFFFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connection->Properties(c.name), pg ? c.postgresql : c.sqlite);
  }
  // Names are matched without regard to case; a refresh reads them again.
  connection->RefreshProperties();
  EXPECT_EQ(connection->Properties("dbms name"), connection->Properties("DBMS Name"));

  // A property name that is not in the collection throws; it does not come back as an empty or
  // Null value.
  Error e = CaptureError([&] { connection->Properties("Active Sessions"); });
  EXPECT_EQ(e.number(), odbc::kItemNotFound);
}

TEST_P(OdbcTest, ParametersOfEveryTypeRoundTrip) {
  MakeDocTable();
  struct Case {
    const char* label;
    Variant name;
    Variant image;
  };
  // Empty bytes and a Null image are separate cases because each must come back as what it was.
  // 256 * 3 gives 768 bytes, in which each byte value occurs three times.
  const Case cases[] = {
      {"ascii", Variant("plain"), Variant(Pattern(10))},
      {"chinese", Variant("报表 一"), Variant(Pattern(1))},
      {"quotes", Variant("it's \"quoted\"; -- not SQL"), Variant(Pattern(300))},
      {"empty text and bytes", Variant(""), Variant(Bytes{})},
      {"every byte value", Variant("bytes"), Variant(Pattern(256 * 3))},
      {"null image", Variant("null"), Variant::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing the table leaves one row per case, so the row count below cannot be met by a row of
    // an earlier case.
    db().Execute("DELETE FROM t_doc");
    EXPECT_EQ(db().Execute("INSERT INTO t_doc (FName, FBinaryImg, FChecked, FRatio) "
                           "VALUES (?, ?, ?, ?)",
                           {c.name, c.image, Variant(7), Variant(2.5)}),
              1);
    // The name is bound a second time, now for comparison, so the row is found only if text is
    // sent alike when stored and when searched for.
    auto rows = db().Query("SELECT FName, FBinaryImg, FChecked, FRatio FROM t_doc WHERE FName = ?",
                           {c.name});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.name);
    EXPECT_EQ(rows[0][1], c.image);
    EXPECT_EQ(rows[0][2], Variant(7));
    EXPECT_EQ(rows[0][3], Variant(2.5));
  }
}

TEST_P(OdbcTest, ValuesAreTypedByColumn) {
  MakeDocTable();
  db().Execute(
      "INSERT INTO t_doc (FName, FChecked, FBig, FAmount, FRatio) VALUES ('a', 1, 5000000000, "
      "12.5, 0.25)");
  // The explicit NULL in FChecked checks that a typed integer column still yields Null, not 0.
  // FBig gets a small value here, to be compared with the large one in row 'a'.
  db().Execute("INSERT INTO t_doc (FName, FChecked, FBig) VALUES ('b', NULL, -7)");
  auto rows = db().Query(
      "SELECT FName, FChecked, FBig, FAmount, FRatio, FBinaryImg FROM t_doc "
      "ORDER BY FName");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant("a"));
  EXPECT_EQ(rows[0][1], Variant(1));
  // The type follows the value as well as the column: 5000000000 exceeds 2147483647, the largest
  // 32-bit signed integer, while -7 in the same column comes back as a Long.
  EXPECT_EQ(rows[0][2], Variant(5000000000.0));  // beyond 32 bits: a Double
  EXPECT_EQ(rows[0][3], Variant(12.5));
  EXPECT_EQ(rows[0][4], Variant(0.25));
  EXPECT_TRUE(rows[0][5].IsNull());
  EXPECT_TRUE(rows[1][1].IsNull());
  EXPECT_EQ(rows[1][2], Variant(-7));  // fits: a Long
}

TEST_P(OdbcTest, ExecuteCountsRowsAndTakesEffectAtOnce) {
  MakeDocTable();
  for (int i = 0; i < 3; ++i) db().Execute("INSERT INTO t_doc (FName) VALUES ('same')");
  auto connection = db().Connect();
  EXPECT_EQ(connection->Execute("UPDATE t_doc SET FChecked = 1 WHERE FName = ?", {Variant("same")}),
            3);
  // A statement that matches no row is a success with the count 0, not an error.
  EXPECT_EQ(connection->Execute("UPDATE t_doc SET FChecked = 1 WHERE FName = ?", {Variant("none")}),
            0);
  // Another connection sees the update without a commit.
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_doc WHERE FChecked = 1"), Variant(3));
}

TEST_P(OdbcTest, RecordsetWalksRowsAndFindsFieldsIgnoringCase) {
  MakeDocTable();
  db().Execute("INSERT INTO t_doc (FName, FType, FChecked) VALUES ('r1', 'DOC', 0)");
  db().Execute("INSERT INTO t_doc (FName, FType, FChecked) VALUES ('r2', 'XLS', 1)");
  auto connection = db().Connect();
  Recordset recordset;
  // The connection is set beforehand, so Open needs only the SQL text. Other tests pass the
  // connection to Open instead.
  recordset.SetActiveConnection(connection);
  recordset.Open("SELECT FName, FType, FChecked FROM t_doc ORDER BY FName");
  ASSERT_EQ(recordset.FieldCount(), 3u);
  // Enumeration in column order, with the names as the query returns them.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < recordset.FieldCount(); ++i)
    names.push_back(recordset.Fields(i).Name());
  // PostgreSQL folds unquoted identifiers to lower case, while SQLite returns them here as the
  // query spells them. Code that reads names by enumeration must expect either form.
  if (db().is_postgresql()) {
    EXPECT_EQ(names, (std::vector<std::string>{"fname", "ftype", "fchecked"}));
  } else {
    EXPECT_EQ(names, (std::vector<std::string>{"FName", "FType", "FChecked"}));
  }
  std::vector<std::string> seen;
  while (!recordset.Eof()) {
    // The three lookups use three spellings on purpose, none of which matches both databases'
    // column names throughout.
    seen.push_back(recordset.Fields("FNAME").Value().ToString() + "/" +
                   recordset.Fields("ftype").Value().ToString() + "/" +
                   recordset.Fields("FChecked").Value().ToString());
    recordset.MoveNext();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"r1/DOC/0", "r2/XLS/1"}));
  // The loop ended at Eof, where one more MoveNext throws, so a caller must test Eof before moving
  // on.
  Error past = CaptureError([&] { recordset.MoveNext(); });
  EXPECT_EQ(past.number(), odbc::kNoCurrentRecord);

  // The recordset is past its last row here, yet the error is about the unknown name: looking up a
  // column comes before any need for a current row.
  Error missing = CaptureError([&] { recordset.Fields("FPath"); });
  EXPECT_EQ(missing.number(), 3265);
  EXPECT_EQ(missing.description(),
            "Item cannot be found in the collection corresponding to the requested name or "
            "ordinal.");
  recordset.Close();
  EXPECT_FALSE(recordset.IsOpen());
  // After Close even Eof throws, so a closed recordset cannot be mistaken for an empty one; IsOpen
  // is the call that can still be asked.
  EXPECT_EQ(CaptureError([&] { recordset.Eof(); }).number(), odbc::kObjectClosed);
}

// The driver may read a query's parameters while it fetches the rows (SQLite compares them
// row by row as it steps): they stay with the query after the caller's values are gone.
TEST_P(OdbcTest, AQuerysParametersOutliveTheCallersValues) {
  MakeDocTable();
  const std::string wanted(200, 'w');  // long enough to live on the heap
  const std::string other(200, 'o');
  auto connection = db().Connect();
  // One transaction around the 300 inserts avoids a commit for each of them.
  connection->BeginTrans();
  for (int i = 0; i < 300; ++i) {
    // i % 3 is 0 for 0, 3, ... 297, which gives 100 rows with the wanted name and 200 with the
    // other one.
    connection->Execute("INSERT INTO t_doc (FName, FType, FChecked) VALUES (?, 'DOC', ?)",
                        {Variant(i % 3 ? other : wanted), Variant(i)});
  }
  connection->CommitTrans();
  Recordset recordset;
  recordset.SetActiveConnection(connection);
  // The parameter list is a temporary that dies at the end of this statement, before most of the
  // rows are fetched below.
  recordset.Open("SELECT FChecked FROM t_doc WHERE FName = ? ORDER BY FChecked",
                 {Variant(std::string(wanted))});
  // Reuse the memory the caller's values had.
  std::vector<std::string> churn;
  // These strings have the length and content of the other name. If the query still read the freed
  // memory, it could match the wrong rows, and the remainder check or the count of 100 would fail.
  for (int i = 0; i < 1000; ++i) churn.emplace_back(200, 'o');
  int rows = 0;
  for (; !recordset.Eof(); recordset.MoveNext()) {
    EXPECT_EQ(recordset.Fields("FChecked").Value().ToLong() % 3, 0);
    ++rows;
  }
  EXPECT_EQ(rows, 100);
}

TEST_P(OdbcTest, EmptyResultIsAtEofAtOnce) {
  MakeDocTable();
  Recordset recordset;
  recordset.Open("SELECT FName FROM t_doc WHERE FName = ?", db().Connect(), 0, 1, 1,
                 {Variant("nobody")});
  EXPECT_TRUE(recordset.Eof());
  // At Eof the column itself can still be looked up; it is reading its value that needs a current
  // row.
  EXPECT_EQ(CaptureError([&] { recordset.Fields("FName").Value(); }).number(),
            odbc::kNoCurrentRecord);
}

TEST_P(OdbcTest, RecordsetOnItsOwnConnection) {
  MakeDocTable();
  db().Execute("INSERT INTO t_doc (FName, FChecked) VALUES ('own', 5)");
  Recordset recordset;
  // Set before Open, since the recordset makes its own connection there from the connect string
  // and hands this setting on to it.
  recordset.SetCursorLocation(odbc::kUseClient);
  recordset.Open("select * from t_doc", db().connect_string(), -1, -1, -1);
  ASSERT_FALSE(recordset.Eof());
  ASSERT_TRUE(recordset.ActiveConnection());
  EXPECT_TRUE(recordset.ActiveConnection()->IsOpen());
  EXPECT_EQ(recordset.ActiveConnection()->CursorLocation(), odbc::kUseClient);
  EXPECT_EQ(recordset.Fields("fchecked").Value(), Variant(5));
  // A weak pointer does not keep the connection alive, so its expiry after Close shows that the
  // recordset held the last reference.
  std::weak_ptr<Connection> own = recordset.ActiveConnection();
  recordset.Close();
  EXPECT_TRUE(own.expired());  // released with the recordset
}

TEST_P(OdbcTest, ChunksOfALongBinaryValue) {
  MakeDocTable();
  struct Case {
    std::size_t size;
    bool null;
  };
  // The sizes sit around the 1024-byte chunk used below: 1025 bytes come as 1024 and 1, 5000 as
  // four full chunks and 904. Size 0 appears twice, to tell a Null from an empty value.
  const Case cases[] = {{0, true},     {0, false},    {1, false},   {1023, false},
                        {1024, false}, {1025, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.null ? " null" : ""));
    db().Execute("DELETE FROM t_doc");
    const Bytes data = Pattern(c.size);
    db().Execute("INSERT INTO t_doc (FName, FBinaryImg, FType, FChecked) VALUES ('d', ?, 'DOC', 0)",
                 {c.null ? Variant::Null() : Variant(data)});
    Recordset recordset;
    recordset.Open("SELECT FBinaryImg, FType, FChecked FROM t_doc WHERE FName = ?", db().Connect(),
                   0, 1, 1, {Variant("d")});
    ASSERT_FALSE(recordset.Eof());
    // The order of reads of the report store: a later column, the size, another column,
    // then the chunks.
    EXPECT_EQ(recordset.Fields("FChecked").Value().ToString(), "0");
    // The reference is used again after FType is read, so reading another column must neither
    // invalidate the field nor lose its data.
    odbc::Field& image = recordset.Fields("FBinaryImg");
    const std::int32_t size = image.ActualSize();
    EXPECT_EQ(recordset.Fields("FType").Value().ToString(), "DOC");
    if (c.null) {
      // A Null has no fixed size to rely on, only one that is not positive, and asking it for
      // chunks gives empty ones instead of an error.
      EXPECT_LE(size, 0);
      EXPECT_TRUE(image.GetChunk(10).empty());
      continue;
    }
    EXPECT_EQ(size, static_cast<std::int32_t>(c.size));
    // Asking for zero bytes consumes nothing: the loop below must still collect the whole value.
    EXPECT_TRUE(image.GetChunk(0).empty());
    Bytes read;
    for (;;) {
      Bytes chunk = image.GetChunk(1024);
      EXPECT_LE(chunk.size(), 1024u);
      // The end is marked by an empty chunk, not by a short one. A value of exactly 1024 bytes
      // gives one full chunk and then an empty one.
      if (chunk.empty()) break;
      read.insert(read.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(read, data);
    EXPECT_TRUE(image.GetChunk(1).empty());  // past the end
  }
}

TEST_P(OdbcTest, ChunksCanBeReadAfterTheValue) {
  MakeDocTable();
  const Bytes data = Pattern(3000);
  db().Execute("INSERT INTO t_doc (FName, FBinaryImg) VALUES ('v', ?)", {Variant(data)});
  Recordset recordset;
  recordset.Open("SELECT FBinaryImg FROM t_doc", db().Connect(), 0, 1, 1);
  odbc::Field& image = recordset.Fields(std::size_t{0});
  // Reading the whole value does not move the chunk position, which starts at the first byte
  // afterwards. The two requests for 2000 bytes then give 2000 and the remaining 1000.
  EXPECT_EQ(image.Value(), Variant(data));
  EXPECT_EQ(image.ActualSize(), 3000);
  Bytes first = image.GetChunk(2000);
  Bytes second = image.GetChunk(2000);
  EXPECT_EQ(first, Bytes(data.begin(), data.begin() + 2000));
  EXPECT_EQ(second, Bytes(data.begin() + 2000, data.end()));
}

TEST_P(OdbcTest, TransactionsCommitAndRollBack) {
  MakeDocTable();
  auto connection = db().Connect();
  EXPECT_EQ(connection->BeginTrans(), 1);
  connection->Execute("INSERT INTO t_doc (FName) VALUES ('rolled back')");
  connection->RollbackTrans();
  connection->BeginTrans();
  connection->Execute("INSERT INTO t_doc (FName) VALUES ('committed')");
  connection->CommitTrans();
  EXPECT_FALSE(connection->InTransaction());
  // After the transaction, statements commit by themselves again.
  connection->Execute("INSERT INTO t_doc (FName) VALUES ('auto')");
  // A connection released inside a transaction rolls it back.
  connection->BeginTrans();
  connection->Execute("INSERT INTO t_doc (FName) VALUES ('released')");
  // This drops the only reference while the transaction is open, so 'released' must be missing
  // below. Just 'auto' and 'committed' remain, in name order.
  connection.reset();
  auto rows = db().Query("SELECT FName FROM t_doc ORDER BY FName");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant("auto"));
  EXPECT_EQ(rows[1][0], Variant("committed"));
}

TEST_P(OdbcTest, FailedTransactionRollsBackEverything) {
  MakeDocTable();
  auto connection = db().Connect();
  connection->BeginTrans();
  connection->Execute("INSERT INTO t_doc (FName) VALUES ('first')");
  // PostgreSQL refuses further statements in a transaction after one has failed, until it is
  // rolled back. RollbackTrans must therefore still work here, and it takes the first insert away
  // too.
  EXPECT_THROW(connection->Execute("UPDATE t_missing SET x = 1"), Error);
  connection->RollbackTrans();
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_doc"), Variant(0));
}

TEST_P(OdbcTest, DriverFailuresCarryTheirDiagnostics) {
  auto connection = db().Connect();
  Error e = CaptureError([&] { connection->Execute("SELECT * FROM t_missing"); });
  EXPECT_EQ(e.number(), odbc::kProviderError);
  EXPECT_EQ(e.source(), "ODBC");
  // "[SQLSTATE] text": HY000 with the message on SQLite, the real state on PostgreSQL.
  EXPECT_EQ(e.description().rfind(db().is_postgresql() ? "[42P01] " : "[HY000] ", 0), 0u)
      << e.description();
  EXPECT_NE(e.description().find("t_missing"), std::string::npos) << e.description();
  // The connection stays usable.
  EXPECT_EQ(connection->Execute("CREATE TABLE t_after (x INTEGER)"), 0);
}

TEST_P(OdbcTest, RecordsetClosedWithItsConnection) {
  MakeDocTable();
  db().Execute("INSERT INTO t_doc (FName) VALUES ('x')");
  auto connection = db().Connect();
  Recordset recordset;
  recordset.Open("SELECT FName FROM t_doc", connection, 0, 1, 1);
  // Closing the connection closes the recordsets open on it. The recordset still remembers the
  // connection, so once that is open again, Open with the SQL alone works.
  connection->Close();
  EXPECT_FALSE(recordset.IsOpen());
  EXPECT_EQ(CaptureError([&] { recordset.Fields("FName"); }).number(), odbc::kObjectClosed);
  connection->Open(db().connect_string());
  recordset.Open("SELECT FName FROM t_doc");
  EXPECT_EQ(recordset.Fields("FName").Value(), Variant("x"));
}

TEST_P(OdbcTest, StatementTimeLimit) {
  if (!db().is_postgresql()) GTEST_SKIP() << "SQLite has no statement that waits";
  auto connection = db().Connect();
  // One second against a sleep of twenty: the statement can only end early by being cancelled.
  connection->SetCommandTimeout(1);
  Error e = CaptureError([&] { connection->Execute("SELECT pg_sleep(20)"); });
  EXPECT_EQ(e.number(), odbc::kProviderError);
  // With position 0, rfind can match only at the very start, which makes this a prefix test: the
  // message begins with the bracketed SQLSTATE.
  EXPECT_EQ(e.description().rfind("[", 0), 0u);
}

// Someone else holds a lock on the rows (PostgreSQL) or the whole file (SQLite) far longer
// than the statement time limit: the statement gives up within the limit with the driver's
// message instead of waiting for the lock. The holder lets go after a long while, so a
// statement that waited for it would succeed and fail the test.
TEST_P(OdbcTest, WaitForALockStaysWithinTheTimeLimit) {
  MakeDocTable();
  db().Execute("INSERT INTO t_doc (FName, FChecked) VALUES ('x', 0)");
  struct Case {
    const char* what;
    bool whole_file;  // SQLite only: readers are locked out too
    const char* statement;
  };
  const Case cases[] = {
      {"write", false, "UPDATE t_doc SET FChecked = 2 WHERE FName = 'x'"},
      {"read", true, "SELECT FName FROM t_doc WHERE FName = 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Readers in PostgreSQL do not wait for a writer's lock, so the read case has nothing to wait
    // for there.
    if (c.whole_file && db().is_postgresql()) continue;
    auto holder = db().Connect();
    if (c.whole_file) {
      // This transaction is begun in SQL, not with BeginTrans, so the releasing thread ends it in
      // SQL as well.
      holder->Execute("BEGIN EXCLUSIVE");
    } else {
      holder->BeginTrans();
      holder->Execute("UPDATE t_doc SET FType = 'held' WHERE FName = 'x'");
    }
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread release([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate covers both a spurious wakeup and a notification sent before this thread
      // began to wait. Without a notification the lock is let go after 20 seconds, far beyond the
      // one-second limit.
      done_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
      if (c.whole_file) {
        holder->Execute("ROLLBACK");
      } else {
        holder->RollbackTrans();
      }
    });

    auto connection = std::make_shared<Connection>();
    // The limit is set before Open here, so it must carry over to the statements of the connection
    // opened afterwards.
    connection->SetCommandTimeout(1);
    connection->Open(db().connect_string());
    Error e = CaptureError([&] {
      Recordset rs;
      rs.Open(c.statement, connection, 0, 1, 1);
    });
    {
      // Setting the flag under the mutex keeps the change from falling between the other thread's
      // check and its wait, where the notification would be lost.
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    done_changed.notify_one();
    // The thread uses the mutex, the flag and the holder by reference, so it must end before they
    // go out of scope at the end of this pass.
    release.join();
    EXPECT_EQ(e.number(), odbc::kProviderError) << e.description();
    EXPECT_EQ(e.description().rfind("[", 0), 0u) << e.description();
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(OdbcTest);

TEST(OdbcConnection, Defaults) {
  Connection connection;
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(connection.ConnectionTimeout(), 15);
  EXPECT_EQ(connection.CommandTimeout(), 30);
  connection.SetCursorLocation(odbc::kUseClient);
  EXPECT_EQ(connection.CursorLocation(), odbc::kUseClient);
  // Zero is stored as given, not replaced by the default of 30.
  connection.SetCommandTimeout(0);
  EXPECT_EQ(connection.CommandTimeout(), 0);
  EXPECT_EQ(CaptureError([&] { connection.Execute("SELECT 1"); }).number(), odbc::kObjectClosed);
  connection.Close();  // closing a closed connection does nothing
}

TEST(OdbcConnection, OpenFailuresCarryTheDriverManagersDiagnostics) {
  struct Case {
    const char* connection_string;
    const char* state;
  };
  const Case cases[] = {
      {"Driver=No Such Driver;Database=x", "[01000]"},
      {"", "[IM002]"},
      // A folder is there, so the driver tries it, and cannot open it as a database.
      {"Driver=SQLite3;Database=/", "[HY000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection_string);
    Connection connection;
    Error e = CaptureError([&] { connection.Open(c.connection_string); });
    EXPECT_EQ(e.number(), odbc::kProviderError);
    // The state is searched for anywhere in the text, since the description may hold more than one
    // diagnostic.
    EXPECT_NE(e.description().find(c.state), std::string::npos) << e.description();
    EXPECT_FALSE(connection.IsOpen());
  }
}

// The SQLite driver makes a database file that is not there; a connection never lets it: a
// store that is gone for a moment (a restore under way) would come back empty. The file is
// named, nothing is made, pooled or not, and once the file is there the same Open works.
TEST(OdbcConnection, AMissingSqliteFileIsAnErrorNamingItAndIsNotMade) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string file;
    bool pooling;
  };
  const Case cases[] = {
      {"in its folder", dir / "store.db", true},
      {"not pooled", dir / "unpooled.db", false},
      {"in a missing folder", dir / "absent/store.db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection;
    connection.SetPooling(c.pooling);
    Error e = CaptureError([&] { connection.Open("Driver=SQLite3;Database=" + c.file); });
    // The missing parent folder gives this number too, unlike in the file layer, where it is
    // kPathNotFound.
    EXPECT_EQ(e.number(), errc::kFileNotFound);
    EXPECT_NE(e.description().find("The database file " + c.file + " does not exist"),
              std::string::npos)
        << e.description();
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
  // SQLite takes a file of zero bytes as a new, empty database, so creating the file is enough for
  // Open to succeed.
  test::WriteFile(dir / "store.db", "");
  Connection connection;
  connection.Open("Driver=SQLite3;Database=" + (dir / "store.db"));
  EXPECT_EQ(connection.Execute("CREATE TABLE t (x INTEGER)"), 0);
}

TEST(OdbcConnection, ServerThatNeverAnswersFailsWithinTheLoginTimeout) {
  test::SilentServer server;
  Connection connection;
  // The login limit has to be set before Open, as connecting is the step it bounds.
  connection.SetConnectionTimeout(2);
  const auto start = std::chrono::steady_clock::now();
  Error e = CaptureError([&] { connection.Open(server.connect_string()); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.number(), odbc::kProviderError);
  EXPECT_NE(e.description().find("[08001]"), std::string::npos) << e.description();
  // A bound that proves the call does not hang, not a measure of speed.
  EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST(OdbcRecordset, NeedsAnOpenConnection) {
  Recordset recordset;
  EXPECT_EQ(CaptureError([&] { recordset.Open("SELECT 1"); }).number(), odbc::kConnectionInvalid);
  // A connection that was never opened counts the same as none at all. Execute on such a
  // connection reports kObjectClosed instead.
  recordset.SetActiveConnection(std::make_shared<Connection>());
  EXPECT_EQ(CaptureError([&] { recordset.Open("SELECT 1"); }).number(), odbc::kConnectionInvalid);
}

}  // namespace
}  // namespace velmora
