// Claims on the reports of one store exclude each other however the store was named: an
// SQLite database file reached through a hard link in another folder or a bind mount, a
// PostgreSQL database reached through another spelling of its connection string.
#include "store/report_claims.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "support/bound_folder.h"
#include "support/db.h"
#include "support/file_lock.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;

class StoreClaims : public test::DatabaseTest {};

TEST_P(StoreClaims, TwoPathsToOneStoreExcludeEachOther) {
  db().CreateSchema();
  std::vector<std::string> others;  // connection strings of the same store, spelt otherwise
  test::TempDir elsewhere;
  std::unique_ptr<test::BoundFolder> bound;
  if (db().is_postgresql()) {
    std::string cs = db().connect_string();
    const std::size_t at = cs.find("Database=");
    ASSERT_NE(at, std::string::npos);
    cs.replace(at, 9, "DATABASE=");
    others.push_back(cs);
  } else {
    const std::string file = db().sqlite_file();
    stdfs::create_hard_link(file, elsewhere / "linked.db");
    others.push_back("Driver=SQLite3;Database=" + (elsewhere / "linked.db"));
    bound = std::make_unique<test::BoundFolder>(stdfs::path(file).parent_path().string());
    ASSERT_TRUE(bound->mounted()) << "cannot bind a folder here";
    others.push_back("Driver=SQLite3;Database=" + bound->path() + "/" +
                     stdfs::path(file).filename().string());
  }
  // Holders of each pair of paths, made before the store is locked below (making one reads
  // the store).
  std::vector<std::pair<std::unique_ptr<ReportClaims>, std::unique_ptr<ReportClaims>>> holders;
  for (const std::string& other : others) {
    holders.emplace_back(std::make_unique<ReportClaims>(db().connect_string()),
                         std::make_unique<ReportClaims>(other));
  }
  // The driver's own locks stay what they were while claims are taken and given back: a
  // transaction of this process that holds the SQLite file keeps holding it.
  auto writer = db().Connect();
  int probe = -1;  // closed only once this process holds no lock of the driver's
  if (!db().is_postgresql()) {
    probe = ::open(db().sqlite_file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    writer->Execute("BEGIN EXCLUSIVE");
  }
  for (std::size_t i = 0; i < holders.size(); ++i) {
    SCOPED_TRACE(others[i]);
    ReportClaims& first = *holders[i].first;
    ReportClaims& second = *holders[i].second;
    const std::string r = "r" + std::to_string(i), s = "s" + std::to_string(i);
    EXPECT_TRUE(first.TryClaim(r));
    EXPECT_FALSE(second.TryClaim(" " + r + " "));
    EXPECT_TRUE(second.TryClaim(s));  // another report
    EXPECT_FALSE(first.TryClaim(s));
    first.Release(r);
    EXPECT_TRUE(second.TryClaim(r));
  }
  holders.clear();
  if (!db().is_postgresql()) {
    // SQLite's lock bytes, as another process would meet them.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    lock.l_len = 512;
    ASSERT_EQ(::fcntl(probe, F_OFD_GETLK, &lock), 0);
    EXPECT_NE(lock.l_type, F_UNLCK) << "the writer's lock was dropped";
    writer->Execute("ROLLBACK");
    ::close(probe);
    // The claims are on the database file itself: nothing is made beside it.
    EXPECT_FALSE(stdfs::exists(db().sqlite_file() + "-claims"));
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(StoreClaims);

class SqliteClaims : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (db().is_postgresql()) GTEST_SKIP() << "claims on the database file are SQLite's";
    db().CreateSchema();
  }
};

// Anyone who may read the store could lock the claims' range for reading, and so keep
// every report from being claimed. A converter does not take that for another converter's
// claim: each report fails, naming the file.
TEST_P(SqliteClaims, AReadLockOnTheClaimsIsNoClaim) {
  const std::string file = db().sqlite_file();
  test::HeldFileLock lock(file, test::HeldFileLock::Kind::kRead, off_t{1} << 62, off_t{1} << 32);
  ASSERT_TRUE(lock.held());
  {
    ReportClaims claims(db().connect_string());
    const Error e = test::CaptureError([&] { claims.TryClaim("r"); });
    EXPECT_EQ(e.number(), errc::kPermissionDenied);
    EXPECT_NE(e.description().find(file), std::string::npos) << e.description();
  }
  ASSERT_TRUE(lock.Release());
  ReportClaims claims(db().connect_string());
  EXPECT_TRUE(claims.TryClaim("r"));
}

VELMORA_INSTANTIATE_DATABASE_TESTS(SqliteClaims);

}  // namespace
}  // namespace velmora
