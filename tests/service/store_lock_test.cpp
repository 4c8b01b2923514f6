// The report store when someone else holds the database locked far longer than the
// statement time limit: the read and the write-back give up within the limit with their
// message, and nothing is changed. A test seam gives the service's connections a limit of
// one second; the holder lets go after a long while, so a step that waited for it would
// succeed and fail the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/variant.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

// Connections with a short statement time limit.
class ShortLimitFactory : public FactoryWrapper {
 public:
  std::shared_ptr<odbc::Connection> CreateConnection() override {
    auto connection = FactoryWrapper::CreateConnection();
    connection->SetCommandTimeout(1);
    return connection;
  }
};

// Holds a lock on its own connection until Release, or until a long while has passed: the
// whole SQLite file (readers too, or only writers), or the report's row.
class LockHolder {
 public:
  LockHolder(std::shared_ptr<odbc::Connection> connection, bool whole_file, const std::string& name,
             bool readers_too = true)
      : connection_(std::move(connection)), whole_file_(whole_file) {
    if (whole_file_) {
      connection_->Execute(readers_too ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
    } else {
      connection_->BeginTrans();
      connection_->Execute("UPDATE t_RPT_EISDOC SET FType = FType WHERE FName = ?",
                           {Variant(name)});
    }
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      if (whole_file_) {
        connection_->Execute("ROLLBACK");
      } else {
        connection_->RollbackTrans();
      }
    });
  }
  ~LockHolder() { Release(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<odbc::Connection> connection_;
  bool whole_file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::thread thread_;
};

class StoreLocked : public test::DatabaseTest {};

TEST_P(StoreLocked, StepsGiveUpWithinTheTimeLimit) {
  test::TestInstallation install;
  db().CreateSchema();
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r"), Variant(Bytes(3000, 7)), Variant("DOC")});
  db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES ('r', 1)");
  const std::string dsn = db().Dsn("ENG");
  install.PlacePage("rpt20240131174502.asp");
  ShortLimitFactory factory;
  test::ScopedFactory scoped(&factory);

  struct Case {
    const char* what;
    bool whole_file;  // SQLite: readers are locked out too; PostgreSQL: not applicable
    bool read;
    const char* prefix;
  };
  const Case cases[] = {
      {"read, file locked", true, true, "EISBinaryRead error description: "},
      {"write-back, file locked", true, false, "EISUpdImgAndPath error description: "},
      {"write-back, row locked", false, false, "EISUpdImgAndPath error description: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.whole_file && db().is_postgresql()) continue;
    CProcess process;
    std::string result;
    {
      LockHolder holder(db().Connect(), c.whole_file, "r");
      if (c.read) {
        std::string type;
        std::int32_t size = 0;
        std::vector<Variant> chunks;
        result = process.EISBinaryRead(dsn, "r", type, size, chunks);
      } else {
        result = process.EISUpdImgAndPath(dsn, "r", "rpt20240131174502.DOC");
      }
    }
    EXPECT_EQ(result.rfind(c.prefix, 0), 0u) << result;
    EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = 'r'"), Variant(0));
    EXPECT_EQ(db().QueryValue("SELECT FPath FROM t_RPT_EISDOC WHERE FName = 'r'").type(),
              Variant::Type::Null);
  }
}

// A conversion whose write-back gives up on a store locked by another writer: its page is
// not left behind, and the report keeps its document for the next run.
TEST_P(StoreLocked, AConversionWhoseWriteBackGivesUpLeavesNoPage) {
  test::TestInstallation install;
  db().CreateSchema();
  std::string document = test::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r"), Variant(Bytes(document.begin(), document.end())), Variant("DOC")});
  db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES ('r', 1)");
  const std::string dsn = db().Dsn("ENG");
  ShortLimitFactory factory;
  test::ScopedFactory scoped(&factory);
  CProcess process;
  std::string result;
  {
    // SQLite: the other writer lets readers in; PostgreSQL: it holds the report's row.
    LockHolder holder(db().Connect(), !db().is_postgresql(), "r", false);
    result = process.ProcessAll(dsn, "r");
  }
  EXPECT_EQ(result.rfind("EISUpdImgAndPath error description: ", 0), 0u) << result;
  EXPECT_TRUE(std::filesystem::is_empty(install.page_dir()));
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = 'r'"), Variant(0));
  EXPECT_EQ(process.ProcessAll(dsn, "r"), "");
  EXPECT_FALSE(std::filesystem::is_empty(install.page_dir()));
}

VELMORA_INSTANTIATE_DATABASE_TESTS(StoreLocked);

}  // namespace
}  // namespace velmora
