// Claims on the reports of one store exclude each other however the store was named: an
// SQLite database file reached through a hard link in another folder or a bind mount, a
// PostgreSQL database reached through another spelling of its connection string.
#include "store/report_claims.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Names whose claims once shared a slot (a 32-bit hash of the name) are claimed apart: each
// by its own holder at once, and given back without touching the other's.
TEST_P(StoreClaims, NoTwoReportsShareAClaim) {
  db().CreateSchema();
  const std::pair<const char*, const char*> pairs[] = {
      {"Report 3458", "Report 1302820"},
      {"Report 3459", "Report 1302821"},
      {"Report 3450", "Report 1302828"},
  };
  for (const auto& [one, other] : pairs) {
    SCOPED_TRACE(one);
    ReportClaims first(db().connect_string());
    ReportClaims second(db().connect_string());
    EXPECT_TRUE(first.TryClaim(one));
    EXPECT_TRUE(second.TryClaim(other));
    EXPECT_FALSE(second.TryClaim(one));
    EXPECT_FALSE(first.TryClaim(other));
    first.Release(one);
    EXPECT_FALSE(first.TryClaim(other));
    EXPECT_TRUE(second.TryClaim(one));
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
  test::HeldFileLock lock(file, test::HeldFileLock::Kind::kRead, off_t{1} << 62, off_t{1} << 61);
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

// The descriptors of this process that have the file at path open.
std::size_t DescriptorsOf(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return 0;
  std::size_t count = 0;
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd")) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino) {
      ++count;
    }
  }
  return count;
}

// Every descriptor of this process.
std::size_t Descriptors() {
  std::size_t count = 0;
  for (auto it = stdfs::directory_iterator("/proc/self/fd"); it != stdfs::directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

// A store replaced again and again under one process (backups restored): the claims follow
// each new file, and the descriptors of the files replaced go with their last holder, so
// the process holds as many descriptors after fifty restores as after one.
TEST_P(SqliteClaims, AReplacedStoreLetsItsClaimDescriptorGo) {
  const std::string file = db().sqlite_file();
  const std::string backup = file + ".backup";
  stdfs::copy_file(file, backup);
  std::size_t after_first = 0;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    stdfs::copy_file(backup, file + ".restoring");
    stdfs::rename(file + ".restoring", file);
    {
      ReportClaims first(db().connect_string());
      ReportClaims second(db().connect_string());
      ASSERT_TRUE(first.TryClaim("r"));
      EXPECT_FALSE(second.TryClaim("r"));
    }
    EXPECT_EQ(DescriptorsOf(file), 0u);
    if (i == 0) after_first = Descriptors();
  }
  EXPECT_EQ(Descriptors(), after_first);
}

// A claim descriptor is not closed while another descriptor of the process has the file
// open: closing it would drop the record locks that SQLite holds through that one. Once
// the other is gone, the next claims let it go.
TEST_P(SqliteClaims, AClaimDescriptorOutlivesTheDriversLocks) {
  const std::string file = db().sqlite_file();
  const std::string copy = file + ".copy";
  stdfs::copy_file(file, copy);
  const std::string copy_cs = "Driver=SQLite3;Database=" + copy;
  auto writer = std::make_shared<odbc::Connection>();
  writer->SetPooling(false);
  writer->Open(copy_cs);
  int probe = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);  // closed once no lock is held
  ASSERT_GE(probe, 0);
  writer->Execute("BEGIN IMMEDIATE");  // a lock that lets the claims read the store
  {
    ReportClaims claims(copy_cs);
    EXPECT_TRUE(claims.TryClaim("r"));
  }
  // SQLite's lock bytes, as another process would meet them.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x40000000;
  lock.l_len = 512;
  ASSERT_EQ(::fcntl(probe, F_OFD_GETLK, &lock), 0);
  EXPECT_NE(lock.l_type, F_UNLCK) << "the writer's lock was dropped";
  writer->Execute("ROLLBACK");
  writer.reset();
  ::close(probe);
  EXPECT_EQ(DescriptorsOf(copy), 1u);  // the claims' own, kept
  { ReportClaims other(db().connect_string()); }
  EXPECT_EQ(DescriptorsOf(copy), 0u);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(SqliteClaims);

}  // namespace
}  // namespace velmora
