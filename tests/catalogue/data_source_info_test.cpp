// The data-source object's connection, cached capability values and supported procedures,
// on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_helpers.h"
#include "platform/keyed_dictionary.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/shared_property.h"
#include "support/db.h"

namespace velmora::test {
namespace {

// Checks how a data-source object fills and reads a property group shared by the whole process.
// The first question about a DBMS name and version opens a connection, stores the provider's
// values and the supported procedures, and sets Connected last; later questions are answered from
// the group. Tests count connections through a wrapped factory to tell a load from a cached
// answer, and look into the group directly to see what a load left. As groups outlive a test,
// nearly every test makes up its own version.
std::shared_ptr<SharedPropertyGroup> Group(const std::string& name, bool& exists) {
  // The manager takes both settings by reference, so they have to be variables.
  std::int32_t isolation = kLockSetGet, release = kReleaseProcess;
  // This creates the group if it is absent and says so in exists, so even a mere look leaves a
  // group behind under that name.
  return CreateProcessPropertyGroupManager()->CreatePropertyGroup(name, isolation, release, exists);
}

// The cached answers in one line, for comparing whole sets of them.
std::string Answers(const CDataSource& ds) {
  // Flags print as 0 or 1. The order of the fields must stay that of ProviderAnswers, because the
  // two strings are compared whole.
  return ds.DBMSVersion() + "|" + std::to_string(ds.MultipleResults()) + "|" +
         std::to_string(ds.LikeEscapeClause()) + "|" + std::to_string(ds.IEF()) + "|" +
         std::to_string(ds.NumericFunctions()) + "|" + std::to_string(ds.StringFunctions()) + "|" +
         std::to_string(ds.SystemFunctions()) + "|" + std::to_string(ds.DateTimeFunctions());
}

// The same answers as the provider gives them on a connection of its own.
std::string ProviderAnswers(odbc::Connection& c) {
  // ToBool first, so that a flag prints as 0 or 1 whatever number the provider uses for true.
  auto flag = [&](const char* name) { return std::to_string(c.Properties(name).ToBool()); };
  auto number = [&](const char* name) { return std::to_string(c.Properties(name).ToLong()); };
  // The escape clause is the one flag the provider gives as text: "Y" becomes 1 and anything else
  // 0.
  return c.Properties("DBMS Version").ToString() + "|" + flag("Multiple Results") + "|" +
         std::to_string(c.Properties("Like Escape Clause").ToString() == "Y") + "|" +
         flag("Integrity Enhancement Facility") + "|" + number("Numeric Functions") + "|" +
         number("String Functions") + "|" + number("System Functions") + "|" +
         number("Time/Date Functions");
}

// The failure of the supported-procedure query, run as the load runs it.
Error SupportedProcQueryError(const TestDatabase& db) {
  // The expected error is taken from the database itself, because SQLite and PostgreSQL word a
  // missing table differently.
  auto connection = db.Connect();
  odbc::Recordset recordset;
  return CaptureError(
      [&] { recordset.Open("SELECT FProcName FROM t_SupportedProc", connection, 0, 1, 1); });
}

// Forwards to the real store and logs every write of a property by name; can make the
// write of one property fail, as no real store would.
struct WriteLog {
  // Guards the list of writes, which every property made through one factory shares.
  std::mutex mutex;
  std::vector<std::string> writes;
  // The property whose write is refused. Tests set it without the lock, so it may change only
  // while no load is running.
  std::string fail_on;
};

// Wraps one stored property; reads pass through unlogged. The wrapper is made anew for each
// request and the process-wide store keeps only the real property, so nothing in the store refers
// to a test's log after the test ends.
class LoggingProperty : public SharedProperty {
 public:
  LoggingProperty(std::shared_ptr<SharedProperty> target, std::string name, WriteLog& log)
      : target_(std::move(target)), name_(std::move(name)), log_(log) {}
  Variant Value() const override { return target_->Value(); }
  void SetValue(Variant value) override {
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      // Thrown before the write is logged or forwarded, so a refused write appears neither in the
      // log nor in the store.
      if (name_ == log_.fail_on) throw Error(70, "InjectedStore", "write refused: " + name_);
      log_.writes.push_back(name_);
    }
    // Forwarded after the lock is released, so the log's mutex is not held while the real store
    // does its work.
    target_->SetValue(std::move(value));
  }

 private:
  std::shared_ptr<SharedProperty> target_;
  std::string name_;
  WriteLog& log_;
};

class LoggingGroup : public SharedPropertyGroup {
 public:
  LoggingGroup(std::shared_ptr<SharedPropertyGroup> target, WriteLog& log)
      : target_(std::move(target)), log_(log) {}
  // Only properties obtained here are wrapped. Writes through one fetched by position or with
  // Property go straight to the store and are missing from the log.
  std::shared_ptr<SharedProperty> CreateProperty(const std::string& name, bool& exists) override {
    return std::make_shared<LoggingProperty>(target_->CreateProperty(name, exists), name, log_);
  }
  std::shared_ptr<SharedProperty> CreatePropertyByPosition(std::int32_t position,
                                                           bool& exists) override {
    return target_->CreatePropertyByPosition(position, exists);
  }
  std::shared_ptr<SharedProperty> Property(const std::string& name) const override {
    return target_->Property(name);
  }
  std::shared_ptr<SharedProperty> PropertyByPosition(std::int32_t position) const override {
    return target_->PropertyByPosition(position);
  }

 private:
  std::shared_ptr<SharedPropertyGroup> target_;
  WriteLog& log_;
};

// Wraps the groups the real manager hands out. Isolation, release and exists are passed on by
// reference, so the caller sees the real store's answers.
class LoggingManager : public SharedPropertyGroupManager {
 public:
  LoggingManager(std::shared_ptr<SharedPropertyGroupManager> target, WriteLog& log)
      : target_(std::move(target)), log_(log) {}
  std::shared_ptr<SharedPropertyGroup> CreatePropertyGroup(const std::string& name,
                                                           std::int32_t& isolation,
                                                           std::int32_t& release,
                                                           bool& exists) override {
    return std::make_shared<LoggingGroup>(
        target_->CreatePropertyGroup(name, isolation, release, exists), log_);
  }

 private:
  std::shared_ptr<SharedPropertyGroupManager> target_;
  WriteLog& log_;
};

// Adds the write log to the counting factory. The wrappers hold references to log, so this factory
// must outlive every manager, group and property made from it.
class LoggingFactory : public CountingFactory {
 public:
  WriteLog log;
  std::shared_ptr<SharedPropertyGroupManager> CreateSharedPropertyGroupManager() override {
    return std::make_shared<LoggingManager>(CountingFactory::CreateSharedPropertyGroupManager(),
                                            log);
  }
};

class DataSourceInfoTest : public DatabaseTest {
 protected:
  // The version here only selects the group and need not be the database's own; the connection
  // string decides which database is asked.
  std::string Dsn(const std::string& version) {
    return Describe(db().connect_string(), db().dbms_name(), version);
  }
};

TEST_P(DataSourceInfoTest, AnswersTheProvidersValuesAndTheSupportedProcedures) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_Post'), ('SP_Close')");
  CDataSource ds = DataSourceOn(Dsn(UniqueVersion()));

  auto connection = db().Connect();
  EXPECT_EQ(Answers(ds), ProviderAnswers(*connection));
  // The provider's version, not the made-up one in the description.
  EXPECT_EQ(ds.DBMSVersion(), db().dbms_version());
  if (db().is_postgresql()) {
    // Both strings compared above come from the same provider, so these fixed expectations are
    // needed to show that the two databases really give different answers.
    EXPECT_TRUE(ds.MultipleResults());
    EXPECT_TRUE(ds.LikeEscapeClause());
    EXPECT_NE(ds.NumericFunctions(), 0);
  } else {
    EXPECT_FALSE(ds.MultipleResults());
    EXPECT_FALSE(ds.LikeEscapeClause());
  }

  EXPECT_TRUE(ds.ProcSupported("sp_Post"));
  EXPECT_TRUE(ds.ProcSupported("sp_close"));  // names match ignoring ASCII case
  EXPECT_FALSE(ds.ProcSupported("sp_Open"));
  EXPECT_FALSE(ds.ProcSupported(""));
}

TEST_P(DataSourceInfoTest, LoadsOncePerProcessAndPerNameAndVersion) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_a')");
  const std::string version = UniqueVersion();
  CountingFactory factory;
  ScopedFactory scoped(&factory);

  CDataSource first = DataSourceOn(Dsn(version));
  // Eight questions but one load: the first fills the group and the other seven read it, hence one
  // connection and one recordset below.
  const std::string answers = Answers(first);
  EXPECT_EQ(factory.connections, 1);
  EXPECT_EQ(factory.recordsets, 1);

  for (int round = 0; round < 3; ++round) {
    CDataSource again = DataSourceOn(Dsn(version));  // a new object, the same group
    EXPECT_EQ(Answers(again), answers);
    EXPECT_TRUE(again.ProcSupported("sp_a"));
    EXPECT_FALSE(again.ProcSupported("sp_b"));
  }
  EXPECT_EQ(factory.connections, 1);
  EXPECT_EQ(factory.recordsets, 1);
  // Later changes are not seen.
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_b')");
  // The row is in the table by now, but the group still holds the list read at the first load.
  EXPECT_FALSE(first.ProcSupported("sp_b"));

  // Another version (or name) is another group, loaded by itself.
  CDataSource other = DataSourceOn(Dsn(UniqueVersion()));
  // A new version means a new load, which reads the table as it is now and finds sp_b.
  EXPECT_TRUE(other.ProcSupported("sp_b"));
  EXPECT_EQ(factory.connections, 2);
  EXPECT_EQ(factory.recordsets, 2);
  CDataSource other_name =
      DataSourceOn(Describe(db().connect_string(), "Another" + db().dbms_name(), version));
  // The same version under another name loads a third time. The answers are equal because they
  // come from the database, not from the name in the description.
  EXPECT_EQ(Answers(other_name), answers);
  EXPECT_EQ(factory.connections, 3);
}

TEST_P(DataSourceInfoTest, AnotherConnectStringWithTheSameNameAndVersionSharesTheFirstGroup) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_first')");
  TestDatabase second(GetParam());
  second.CreateSchema();
  second.Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_second')");
  // With equal connection strings the rest of the test would pass without showing anything.
  ASSERT_NE(second.connect_string(), db().connect_string());

  const std::string name = db().dbms_name(), version = UniqueVersion();
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource first = DataSourceOn(Describe(db().connect_string(), name, version));
  EXPECT_TRUE(first.ProcSupported("sp_first"));
  CDataSource later = DataSourceOn(Describe(second.connect_string(), name, version));
  EXPECT_TRUE(later.ProcSupported("sp_first"));
  // The second database does have sp_second, but it is not asked: name and version match a loaded
  // group, so the first database's list answers.
  EXPECT_FALSE(later.ProcSupported("sp_second"));
  EXPECT_EQ(later.DBMSVersion(), first.DBMSVersion());
  EXPECT_EQ(factory.connections, 1);

  bool exists = false;
  // The group's name is the DBMS name, the version and "DataSource" joined without separators.
  auto group = Group(name + version + "DataSource", exists);
  ASSERT_TRUE(exists);
  // The group records the connection string of the one that loaded it; the later object does not
  // replace it.
  EXPECT_EQ(group->Property("ConnectString")->Value(), Variant(db().connect_string()));
}

TEST_P(DataSourceInfoTest, GroupIsNamedByDbmsNameAndVersion) {
  db().CreateSchema();
  const std::string version = UniqueVersion("9.2");
  // The description says Oracle while the connection goes to the test database, which separates
  // the two sources: a version such as 9.2-t7 gives the group Oracle9.2-t7DataSource, yet the
  // properties below hold what the provider reports.
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "Oracle", version));
  // The answer is not needed; the call is made to trigger the load.
  ds.DBMSVersion();

  bool exists = false;
  auto group = Group("Oracle" + version + "DataSource", exists);
  ASSERT_TRUE(exists);
  EXPECT_EQ(group->Property("Connected")->Value(), Variant(true));
  EXPECT_EQ(group->Property("ConnectString")->Value(), Variant(db().connect_string()));
  EXPECT_EQ(group->Property("DBMSName")->Value(), Variant(db().dbms_name()));
  EXPECT_EQ(group->Property("DBMSVersion")->Value(), Variant(db().dbms_version()));
  // The procedure table is empty, but the property still holds a dictionary, so lookups need no
  // special case for it.
  EXPECT_EQ(group->Property("SupportedProc")->Value().As<KeyedDictionary>()->Count(), 0u);
  // Property types as the provider gives them.
  EXPECT_EQ(group->Property("MultipleResults")->Value().type(), Variant::Type::Boolean);
  EXPECT_EQ(group->Property("LikeEscapeClause")->Value().type(), Variant::Type::Boolean);
  EXPECT_EQ(group->Property("IEF")->Value().type(), Variant::Type::Boolean);
  EXPECT_EQ(group->Property("NumericFunctions")->Value().type(), Variant::Type::Long);
  // The data-source operations open no data-type group.
  Group("Oracle" + version + "DataTypeInfo", exists);
  // False means that the look just made created the group, so the load had not.
  EXPECT_FALSE(exists);
}

TEST_P(DataSourceInfoTest, EmptyNameAndVersionUseTheGroupDataSource) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_empty_name')");
  // The only test in this program that uses the group "DataSource": its first backend
  // loads it, the second is answered from it (the same name and version).
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "", ""));
  // True for both backends because both use the same procedure name. A value that differs between
  // them, such as the version, could not be checked here, since the second backend gets the first
  // one's answers.
  EXPECT_TRUE(ds.ProcSupported("sp_empty_name"));
  bool exists = false;
  auto group = Group("DataSource", exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(group->Property("Connected")->Value(), Variant(true));
}

TEST_P(DataSourceInfoTest, MissingDbmsVersionFailsWithTheParsersMissingKey) {
  db().CreateSchema();
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn("ConnectString={" + db().connect_string() +
                                "};DBMS Name=" + db().dbms_name() + ";Language=ENG");
  // The getters raise this error as ProcSupported does, although they hide a failed load behind
  // empty values.
  for (auto op : std::vector<std::function<void()>>{
           [&] { ds.DBMSVersion(); }, [&] { ds.MultipleResults(); },
           [&] { ds.DateTimeFunctions(); }, [&] { ds.ProcSupported("x"); }}) {
    EXPECT_EQ(CaptureError(op).number(), errc::kInvalidCall);
  }
  // Without a version there is no group name to look under, so the call fails before a connection
  // is made.
  EXPECT_EQ(factory.connections, 0);
}

TEST_P(DataSourceInfoTest, WithoutTheProcedureTableEveryCallTriesAgain) {
  // A database without the store's tables.
  const std::string version = UniqueVersion();
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Dsn(version));
  // Each of the eight getters tries the load again, so the count is 8 after the first round and 16
  // after the second.
  for (int round = 1; round <= 2; ++round) {
    // A getter whose load fails answers an empty string, false or 0 and raises nothing, so a
    // caller cannot tell this from a real empty value.
    EXPECT_EQ(ds.DBMSVersion(), "");
    EXPECT_FALSE(ds.MultipleResults());
    EXPECT_FALSE(ds.LikeEscapeClause());
    EXPECT_FALSE(ds.IEF());
    EXPECT_EQ(ds.NumericFunctions(), 0);
    EXPECT_EQ(ds.StringFunctions(), 0);
    EXPECT_EQ(ds.SystemFunctions(), 0);
    EXPECT_EQ(ds.DateTimeFunctions(), 0);
    EXPECT_EQ(factory.connections, 8 * round) << "a new load attempt on every call";
  }
  // ProcSupported receives the query's own error.
  Error expected = SupportedProcQueryError(db());
  Error actual = CaptureError([&] { ds.ProcSupported("sp_a"); });
  ExpectSameError(actual, expected);

  // The failed loads wrote the provider values but never the marker.
  bool exists = false;
  auto group = Group(db().dbms_name() + version + "DataSource", exists);
  // Asked for with CreateProperty because the failed loads may not have made the property at all;
  // an empty value means the group does not count as loaded.
  EXPECT_TRUE(group->CreateProperty("Connected", exists)->Value().IsEmpty());
  // The version is in the group although the getter answered an empty string above: answers depend
  // on the marker, not on whether a value happens to be present.
  EXPECT_EQ(group->Property("DBMSVersion")->Value(), Variant(db().dbms_version()));

  // Once the table is there, the next call loads.
  db().CreateSchema();
  // Taken now because the failed ProcSupported call above has added to the count as well.
  const int before = factory.connections;
  EXPECT_EQ(ds.DBMSVersion(), db().dbms_version());
  EXPECT_FALSE(ds.ProcSupported("sp_a"));
  // One connection for both calls: the first loads and the second finds the marker set.
  EXPECT_EQ(factory.connections, before + 1);
}

TEST_P(DataSourceInfoTest, EmptyProcedureTableStillLoads) {
  db().CreateSchema();
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Dsn(UniqueVersion()));
  for (const char* name : {"sp_a", "", "t_SupportedProc"}) EXPECT_FALSE(ds.ProcSupported(name));
  EXPECT_EQ(ds.DBMSVersion(), db().dbms_version());
  // Four questions and one load, so an empty list of procedures counts as loaded and is not read
  // again.
  EXPECT_EQ(factory.connections, 1);
}

TEST_P(DataSourceInfoTest, ANullProcedureNameFailsTheLoad) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_a')");
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES (NULL)");
  CDataSource ds = DataSourceOn(Dsn(UniqueVersion()));
  EXPECT_EQ(ds.DBMSVersion(), "");
  // A null cannot serve as a name in the dictionary, and one such row fails the whole load, even
  // for sp_a, which is valid. The getter above hid the same failure.
  EXPECT_EQ(CaptureError([&] { ds.ProcSupported("sp_a"); }).number(), errc::kTypeMismatch);
  db().Execute("DELETE FROM t_SupportedProc WHERE FProcName IS NULL");
  // The failure was not remembered: with the row gone, the next call loads and succeeds.
  EXPECT_TRUE(ds.ProcSupported("sp_a"));
}

TEST_P(DataSourceInfoTest, ALoadWritesConnectedLastAndOnlyOnSuccess) {
  db().CreateSchema();
  LoggingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Dsn(UniqueVersion()));
  EXPECT_EQ(ds.DBMSVersion(), db().dbms_version());
  // The whole order is compared, but the last place is what matters. Whoever finds Connected set
  // may read every other property, so all of them must be written before it, and a failure at any
  // earlier step leaves the group unloaded.
  EXPECT_EQ(factory.log.writes,
            (std::vector<std::string>{"DBMSName", "DBMSVersion", "MultipleResults",
                                      "LikeEscapeClause", "IEF", "NumericFunctions",
                                      "StringFunctions", "SystemFunctions", "DateTimeFunctions",
                                      "SupportedProc", "ConnectString", "Connected"}));
}

TEST_P(DataSourceInfoTest, AFailedLoadIsRaisedUnchangedAndRetried) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_a')");
  LoggingFactory factory;
  // This is the last write before the marker, so the load fails as late as it can, with all the
  // other values already stored.
  factory.log.fail_on = "ConnectString";
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Dsn(UniqueVersion()));

  EXPECT_EQ(ds.DBMSVersion(), "");
  Error e = CaptureError([&] { ds.ProcSupported("sp_a"); });
  // Number, source and text are those the store threw; the load adds nothing of its own.
  ExpectSameError(e, Error(70, "InjectedStore", "write refused: ConnectString"));
  for (const std::string& write : factory.log.writes) EXPECT_NE(write, "Connected");
  // Two calls made two attempts, although the first had already filled most of the group.
  EXPECT_EQ(factory.connections, 2);

  factory.log.fail_on.clear();
  EXPECT_TRUE(ds.ProcSupported("sp_a"));
  // The retry writes everything again over the values left by the failed loads and ends with the
  // marker.
  EXPECT_EQ(factory.log.writes.back(), "Connected");
  EXPECT_EQ(factory.connections, 3);
}

// Needs no database, since the driver named does not exist, and so runs once instead of once per
// backend.
TEST(DataSourceInfo, AFailedConnectIsReportedByProcSupportedOnly) {
  const std::string bad = "Driver=VelmoraNoSuchDriver;Database=x";
  CDataSource ds = DataSourceOn(Describe(bad, "NoSuchDBMS", UniqueVersion()));
  EXPECT_EQ(ds.DBMSVersion(), "");
  EXPECT_EQ(ds.NumericFunctions(), 0);

  // Opening the same string directly gives the driver manager's own error, so its text need not be
  // written out here.
  Error expected = CaptureError([&] { odbc::Connection().Open(bad, "", "", -1); });
  ExpectSameError(CaptureError([&] { ds.ProcSupported("sp"); }), expected);
}

TEST_P(DataSourceInfoTest, TwoThreadsAskingFirstAtOnceBothGetTheValues) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_a')");
  // Loaded under a version of its own, so the groups the threads compete for are still empty.
  const std::string expected = Answers(DataSourceOn(Dsn(UniqueVersion())));
  // Each attempt uses a fresh version and a fresh count; with a repeated version the second
  // attempt would find the group loaded and there would be no race.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string dsn = Dsn(UniqueVersion());
    CountingFactory factory;
    ScopedFactory scoped(&factory);
    std::atomic<int> ready{0};
    // Each thread writes only its own element, and the elements are read after the join, so they
    // need no lock.
    std::string answers[2];
    bool supported[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      // The index is captured by value because the loop changes it while the threads run;
      // everything else is shared by reference and outlives them through the join.
      threads.emplace_back([&, t] {
        // Each thread has its own objects, as each apartment would.
        CDataSource ds = DataSourceOn(dsn);
        // Each thread reports in and waits for the other, so that both ask their first question at
        // nearly the same moment.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        answers[t] = Answers(ds);
        supported[t] = ds.ProcSupported("sp_a");
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(answers[0], expected);
    EXPECT_EQ(answers[1], expected);
    EXPECT_TRUE(supported[0]);
    EXPECT_TRUE(supported[1]);
    // One connection if a thread finds the other's load finished, two if both find the group
    // unloaded. A thread's later questions find the marker set and add none.
    EXPECT_GE(factory.connections, 1);
    EXPECT_LE(factory.connections, 2) << "at most one load per thread";
  }
}

TEST_P(DataSourceInfoTest, ConnectionIsANewOpenClientSideConnectionEveryCall) {
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  // The schema is not created: opening a connection reads none of the store's tables.
  CDataSource ds = DataSourceOn(Dsn(UniqueVersion()));
  auto one = ds.Connection();
  auto two = ds.Connection();
  // The caller gets a connection of its own, so closing it or changing its settings does not
  // affect another caller.
  ASSERT_NE(one, two);
  for (const auto& c : {one, two}) {
    EXPECT_TRUE(c->IsOpen());
    EXPECT_EQ(c->CursorLocation(), odbc::kUseClient);
    EXPECT_EQ(c->CommandTimeout(), 0);
  }
  odbc::Recordset rs;
  // A query that needs no table shows that the connection is usable and not merely marked open.
  rs.Open("SELECT 1", one, 0, 1, 1);
  EXPECT_FALSE(rs.Eof());
  EXPECT_EQ(factory.connections, 2);
  EXPECT_EQ(factory.managers, 0) << "the cache is not touched";
}

TEST(DataSourceInfo, ConnectionPassesOnAnOpenFailure) {
  CDataSource ds =
      DataSourceOn(Describe("Driver=VelmoraNoSuchDriver", "NoSuchDBMS", UniqueVersion()));
  Error expected =
      CaptureError([&] { odbc::Connection().Open("Driver=VelmoraNoSuchDriver", "", "", -1); });
  // Two empty errors would also compare equal, so the expected one must be shown to say something.
  EXPECT_FALSE(expected.description().empty());
  ExpectSameError(CaptureError([&] { ds.Connection(); }), expected);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(DataSourceInfoTest);

// Without a parser every operation fails with "object not set".
TEST(DataSourceInfo, EveryOperationNeedsTheParser) {
  // No parser is set, so there is no description to take a name, version or connection string
  // from.
  CDataSource ds;
  // Output arguments the type calls require; their values are not checked, as the calls fail.
  std::int32_t p = 0, s = 0, t = 0, z = 0, b = 0;
  for (auto op : std::vector<std::function<void()>>{
           [&] { ds.Connection(); }, [&] { ds.DBMSVersion(); }, [&] { ds.IEF(); },
           [&] { ds.NumericFunctions(); }, [&] { ds.ProcSupported("x"); },
           [&] { ds.GetTypeName(1, p, s, t, z, b); }, [&] { ds.GetActualType(1, p, s, z, b); },
           [&] { ds.GetBindType(1); }}) {
    // The getters raise this as well: only a failed load is turned into an empty answer, not a
    // missing parser.
    EXPECT_EQ(CaptureError(op).number(), errc::kObjectNotSet);
  }
}

}  // namespace
}  // namespace velmora::test
