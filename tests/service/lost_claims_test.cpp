// A batch whose claims session the PostgreSQL server ends while a report is in an office:
// the loss is noticed before the write-back, so that no report is converted twice and no
// page is left without its row, and the batch goes on with a new session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/office_application.h"
#include "platform/variant.h"
#include "service/batch_converter.h"
#include "store/report_claims.h"
#include "support/db.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;

// The local ports of this process's TCP sockets: what the server shows as client_port of the
// sessions this process opened.
std::string OwnPorts() {
  std::string ports;
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int port = -1;
    if (address.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    if (port > 0) ports += (ports.empty() ? "" : ",") + std::to_string(port);
  }
  return ports;
}

// An office application that runs a hook once after a page is saved, before its
// write-back.
struct HookedApplication : OfficeApplication {
  std::shared_ptr<OfficeApplication> real;
  std::function<void()>* hook;
  void Open(const std::string& path) override { real->Open(path); }
  void SaveAs(const std::string& path, std::int16_t format) override {
    real->SaveAs(path, format);
    if (*hook) std::exchange(*hook, nullptr)();
  }
  void Close(std::int16_t save) override { real->Close(save); }
};
struct HookedFactory : FactoryWrapper {
  std::mutex mutex;
  std::function<void()> hook;  // run once, by the first page saved
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    auto app = std::make_shared<HookedApplication>();
    app->real = FactoryWrapper::CreateOfficeApplication(id);
    app->hook = &hook;
    return app;
  }
};

class LostClaims : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!db().is_postgresql()) GTEST_SKIP() << "claims on an SQLite file go only with the process";
  }
  long Checked(const std::string& name) { return db().ReportColumn("FChecked", name).ToLong(); }
  test::TestInstallation install_;
};

// The server ends the batch's claims sessions once the first page is saved. Given up with
// nothing kept when another converter took the reports meanwhile; taken again and converted
// once when nobody did; either way the report taken after converts on a new session.
TEST_P(LostClaims, ASessionEndedWhileAReportIsInAnOfficeIsNoticedBeforeTheWriteBack) {
  struct Case {
    const char* what;
    bool taken;  // by another converter once the session has ended
  };
  const Case cases[] = {{"taken meanwhile", true}, {"nobody took it", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db().Execute("DROP TABLE IF EXISTS t_Zq_RptGroup");
    db().Execute("DROP TABLE IF EXISTS t_RPT_EISDOC");
    db().Execute("DROP TABLE IF EXISTS t_SupportedProc");
    db().Execute("DROP TABLE IF EXISTS t_DataTypeInfo");
    db().CreateSchema();
    stdfs::remove_all(install_.page_dir());
    const Bytes document = test::FileBytes(test::SamplePath("report.doc"));
    for (const char* name : {"r0", "r1", "after"}) db().StoreReport(name, document, "DOC");

    std::unique_ptr<ReportClaims> other;
    HookedFactory hooked;
    hooked.hook = [&] {
      // Ends the sessions of this process that hold advisory locks (the batch's claims),
      // waiting until they are gone.
      db().Execute(
          "SELECT pg_terminate_backend(a.pid, 30000) FROM pg_stat_activity a WHERE a.client_port "
          "IN (" +
          OwnPorts() +
          ") AND a.pid <> pg_backend_pid() AND a.pid IN (SELECT pid FROM pg_locks WHERE "
          "locktype = 'advisory')");
      if (c.taken) {
        other = std::make_unique<ReportClaims>(db().connect_string());
        EXPECT_TRUE(other->TryClaim("r0"));
        EXPECT_TRUE(other->TryClaim("r1"));
      }
    };
    test::ScopedFactory scoped(&hooked);
    const std::vector<std::string> names = {"r0", "r1", "after"};
    BatchOptions options;
    options.jobs = 1;
    const BatchSummary summary = ConvertBatch(db().Dsn("ENG"), &names, options);
    EXPECT_EQ(hooked.hook, nullptr) << "no page was saved";
    EXPECT_EQ(summary.failed, 0);
    if (c.taken) {
      // Both were claimed when the sessions ended: given up, each with nothing kept.
      EXPECT_EQ(summary.converted, 1);
      EXPECT_EQ(summary.skipped, 2);
      EXPECT_EQ(Checked("r0"), 0);
      EXPECT_EQ(Checked("r1"), 0);
      EXPECT_EQ(db().ReportColumn("FBinaryImg", "r0"), Variant(document));
    } else {
      EXPECT_EQ(summary.converted, 3);
      EXPECT_EQ(Checked("r0"), 1);
      EXPECT_EQ(Checked("r1"), 1);
    }
    EXPECT_EQ(Checked("after"), 1);
    // Every page on disk is one that a row records.
    std::set<std::string> recorded;
    for (const auto& row : db().Query("SELECT FPath FROM t_RPT_EISDOC WHERE FChecked = 1")) {
      recorded.insert(row.at(0).ToString().substr(4));
    }
    std::set<std::string> pages;
    for (const std::string& file : test::Files(install_.page_dir())) {
      if (stdfs::path(file).extension() == ".asp") pages.insert(file);
    }
    EXPECT_EQ(pages, recorded);
    other.reset();
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(LostClaims);

}  // namespace
}  // namespace velmora
