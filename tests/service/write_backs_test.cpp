// Write-backs to one SQLite store that come while another is being written share one
// transaction, and each learns its own outcome.
#include "store/write_backs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "support/db.h"
#include "support/wait.h"

namespace velmora {
namespace {

using Outcome = WriteBack::Outcome;

class WriteBacks : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (db().is_postgresql()) GTEST_SKIP() << "written back together on SQLite only";
    db().Execute("CREATE TABLE t_written (FName VARCHAR(20), FDone INTEGER)");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      db().Execute(std::string("INSERT INTO t_written VALUES ('") + name + "', 0)");
    }
  }

  // What became of each write-back when "a" starts alone, and "b" to "e" come while it is
  // being written, and on which connection each one was written.
  struct Run {
    std::map<std::string, Outcome> outcomes;
    std::map<std::string, std::string> failures;
    std::map<std::string, const odbc::Connection*> written_on;
  };
  // decide tells for each name whether it is written (kRecorded), or its document was
  // replaced (kReplaced) or converted elsewhere (kElsewhere); it may throw instead.
  Run WriteAll(const std::function<Outcome(const std::string&)>& decide) {
    Run run;
    std::mutex mutex;
    std::condition_variable changed;
    bool first_inside = false;
    bool let_go = false;
    const WriteOne write = [&](odbc::Connection& connection, const WriteBack& write_back) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        run.written_on[write_back.name] = &connection;
        if (write_back.name == "a") {
          first_inside = true;
          changed.notify_all();
          changed.wait(lock, [&] { return let_go; });
        }
      }
      // As the conversions' own updates: nothing changes when the document was replaced.
      const Outcome decided = decide(write_back.name);
      if (decided != Outcome::kRecorded) return decided;
      connection.Execute("UPDATE t_written SET FDone = 1 WHERE FName = ?",
                         {Variant(write_back.name)});
      return Outcome::kRecorded;
    };
    auto one = [&](const std::string& name) {
      auto connection = std::make_shared<odbc::Connection>();
      connection->Open(db().connect_string());
      WriteBack write_back;
      write_back.name = name;
      WriteBackTogether(db().connect_string(), *connection, write_back, write);
      EXPECT_FALSE(connection->InTransaction()) << name;
      std::lock_guard<std::mutex> lock(mutex);
      run.outcomes[name] = write_back.outcome;
      if (write_back.failure) {
        try {
          std::rethrow_exception(write_back.failure);
        } catch (const Error& e) {
          run.failures[name] = e.description();
        }
      }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(one, "a");
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return first_inside; });
    }
    for (const char* name : {"b", "c", "d", "e"}) threads.emplace_back(one, name);
    // All four queue behind "a".
    EXPECT_TRUE(test::WaitUntil([&] { return WaitingWriteBacks(db().connect_string()) == 4; }))
        << WaitingWriteBacks(db().connect_string()) << " waiting";
    {
      std::lock_guard<std::mutex> lock(mutex);
      let_go = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
    return run;
  }

  std::int32_t Done(const std::string& name) {
    return db().QueryValue("SELECT FDone FROM t_written WHERE FName = '" + name + "'").ToLong();
  }
};

TEST_P(WriteBacks, ThoseThatComeMeanwhileShareTheNextTransaction) {
  Run run = WriteAll([](const std::string& name) {
    return name == "d"   ? Outcome::kReplaced
           : name == "e" ? Outcome::kElsewhere
                         : Outcome::kRecorded;
  });
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(run.outcomes[name], Outcome::kRecorded) << name;
    EXPECT_EQ(Done(name), 1) << name;
  }
  // The one whose document was replaced, and the one converted elsewhere, are not recorded.
  EXPECT_EQ(run.outcomes["d"], Outcome::kReplaced);
  EXPECT_EQ(Done("d"), 0);
  EXPECT_EQ(run.outcomes["e"], Outcome::kElsewhere);
  EXPECT_EQ(Done("e"), 0);
  // "b" to "e" went together, on the connection of one of them.
  const odbc::Connection* shared = run.written_on["b"];
  for (const char* name : {"c", "d", "e"}) EXPECT_EQ(run.written_on[name], shared) << name;
  EXPECT_NE(run.written_on["a"], shared);
}

TEST_P(WriteBacks, AFailureInASharedTransactionSendsEachBackAlone) {
  Run run = WriteAll([](const std::string& name) {
    if (name == "c") throw Error(5, "test", "c cannot be written");
    return Outcome::kRecorded;
  });
  EXPECT_EQ(run.outcomes["a"], Outcome::kRecorded);
  EXPECT_EQ(Done("a"), 1);
  for (const char* name : {"b", "c", "d", "e"}) {
    EXPECT_EQ(run.outcomes[name], Outcome::kAlone) << name;
    EXPECT_EQ(Done(name), 0) << name;  // nothing of the shared transaction stays
  }
}

TEST_P(WriteBacks, OneThatFailsOnItsOwnFailsWithItsOwnFailure) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(db().connect_string());
  WriteBack write_back;
  write_back.name = "a";
  WriteBackTogether(db().connect_string(), *connection, write_back,
                    [](odbc::Connection& c, const WriteBack&) {
                      c.Execute("UPDATE t_written SET FDone = 1 WHERE FName = 'a'");
                      c.Execute("UPDATE no_such_table SET x = 1");
                      return Outcome::kRecorded;
                    });
  EXPECT_EQ(write_back.outcome, Outcome::kFailed);
  EXPECT_TRUE(write_back.failure);
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(Done("a"), 0);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(WriteBacks);

}  // namespace
}  // namespace velmora
