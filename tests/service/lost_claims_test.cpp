// A batch whose claims session the PostgreSQL server ends while a report is in an office:
// the loss is noticed before the write-back, so that no report is converted twice and no
// page is left without its row, and the batch goes on with a new session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/factory.h"
#include "platform/office_application.h"
#include "platform/variant.h"
#include "service/batch_converter.h"
#include "store/report_claims.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/process.h"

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

// The sessions of this process that hold advisory locks, as the server lists them.
std::vector<std::string> ClaimSessions(const test::TestDatabase& db) {
  std::vector<std::string> pids;
  for (const auto& row :
       db.Query("SELECT DISTINCT a.pid FROM pg_stat_activity a JOIN pg_locks l ON l.pid = a.pid "
                "WHERE l.locktype = 'advisory' AND a.client_port IN (" +
                OwnPorts() + ") ORDER BY a.pid")) {
    pids.push_back(row.at(0).ToString());
  }
  return pids;
}

// What a holder finds of its claim: its live session keeps it (no new session is made); a
// session the server ended is replaced and the claim taken again, unless another converter
// took it or converted the report meanwhile.
TEST_P(LostClaims, AClaimIsConfirmedOnItsSessionOrTakenAgainOnANewOne) {
  db().CreateSchema();
  db().StoreReport("r", test::FileBytes(test::SamplePath("report.doc")), "DOC");
  struct Case {
    const char* what;
    bool end_session;
    std::function<void(std::unique_ptr<ReportClaims>& other)> meanwhile;
    ReportClaims::Check expected;
  };
  const Case cases[] = {
      {"a live session", false, [](auto&) {}, ReportClaims::Check::kHeld},
      {"an ended session, nobody meanwhile", true, [](auto&) {}, ReportClaims::Check::kHeld},
      {"an ended session, taken meanwhile", true,
       [&](std::unique_ptr<ReportClaims>& other) {
         other = std::make_unique<ReportClaims>(db().connect_string());
         EXPECT_TRUE(other->TryClaim("r"));
       },
       ReportClaims::Check::kLost},
      {"an ended session, converted meanwhile", true,
       [&](auto&) { db().Execute("UPDATE t_RPT_EISDOC SET FChecked = 1 WHERE FName = 'r'"); },
       ReportClaims::Check::kConverted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db().Execute("UPDATE t_RPT_EISDOC SET FChecked = 0 WHERE FName = 'r'");
    ReportClaims claims(db().connect_string());
    ASSERT_TRUE(claims.TryClaim(" r "));
    const std::vector<std::string> before = ClaimSessions(db());
    ASSERT_EQ(before.size(), 1u);
    std::unique_ptr<ReportClaims> other;
    if (c.end_session) {
      db().Execute("SELECT pg_terminate_backend(" + before.front() + ", 30000)");
      c.meanwhile(other);
    }
    EXPECT_EQ(claims.Confirm("r"), c.expected);
    other.reset();
    const std::vector<std::string> after = ClaimSessions(db());
    if (c.expected == ReportClaims::Check::kLost) {
      EXPECT_TRUE(after.empty());
    } else {
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after.front() == before.front(), !c.end_session);
    }
  }
}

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

// A relay to the PostgreSQL server that, once, passes a COMMIT on, reads the server's
// answer and ends the client's connection without it: the commit is applied, and the client
// cannot tell (what a connection lost at that moment does, which no server can be made to
// do on purpose).
class CommitCutter {
 public:
  explicit CommitCutter(int server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    threads_.emplace_back([this] { Accept(); });
  }
  ~CommitCutter() {
    stopping_ = true;
    for (std::thread& t : threads_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  CommitCutter(const CommitCutter&) = delete;
  CommitCutter& operator=(const CommitCutter&) = delete;
  int port() const { return port_; }
  bool cut() const { return cut_; }

 private:
  void Accept() {
    std::vector<std::thread> relays;
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) relays.emplace_back([this, client] { Relay(client); });
    }
    for (std::thread& t : relays) t.join();
  }
  void Relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server_port_));
    if (server >= 0 &&
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[65536];
      while (!stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        if (p[0].revents != 0) {
          const ssize_t n = ::read(client, buffer, sizeof buffer);
          if (n <= 0 || ::write(server, buffer, static_cast<std::size_t>(n)) != n) break;
          if (!cut_ && std::string(buffer, static_cast<std::size_t>(n)).find("COMMIT") !=
                           std::string::npos) {
            // The server's answer, read and dropped: it has committed by then.
            pollfd answer{server, POLLIN, 0};
            if (::poll(&answer, 1, 30000) > 0) {
              const ssize_t dropped = ::read(server, buffer, sizeof buffer);
              static_cast<void>(dropped);
            }
            cut_ = true;
            break;
          }
        }
        if (p[1].revents != 0) {
          const ssize_t n = ::read(server, buffer, sizeof buffer);
          if (n <= 0 || ::write(client, buffer, static_cast<std::size_t>(n)) != n) break;
        }
      }
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_{false};
  std::vector<std::thread> threads_;
};

// The write-back's COMMIT reaches the server, which applies it, and the connection is lost
// before its answer comes: the store, asked again, says the page is recorded, and the page
// stays with its row.
TEST_P(LostClaims, ACommitAppliedWhileTheConnectionWasLostKeepsThePage) {
  db().CreateSchema();
  const Bytes document = test::FileBytes(test::SamplePath("report.doc"));
  db().StoreReport("r", document, "DOC");
  std::smatch port;
  const std::string cs = db().connect_string();
  ASSERT_TRUE(std::regex_search(cs, port, std::regex("Port=([0-9]+)")));
  CommitCutter cutter(std::stoi(port[1]));
  ASSERT_GT(cutter.port(), 0);
  const std::string relayed =
      std::regex_replace(cs, std::regex("Port=[0-9]+"), "Port=" + std::to_string(cutter.port()));
  const std::string dsn = "ConnectString={" + relayed + "};DBMS Name=" + db().dbms_name() +
                          ";DBMS Version=" + db().dbms_version() + ";Language=ENG";
  CProcess process;
  EXPECT_EQ(process.ProcessAll(dsn, "r"), "");
  EXPECT_TRUE(cutter.cut()) << "no COMMIT went through the relay";
  EXPECT_EQ(Checked("r"), 1);
  const std::string page = db().ReportColumn("FPath", "r").ToString();
  ASSERT_EQ(page.rfind("Doc/", 0), 0u) << page;
  EXPECT_TRUE(stdfs::exists(install_.page_dir() + page.substr(4)));
  std::vector<std::string> pages;
  for (const std::string& file : test::Files(install_.page_dir())) {
    if (stdfs::path(file).extension() == ".asp") pages.push_back(file);
  }
  EXPECT_EQ(pages, std::vector<std::string>{page.substr(4)});
}

}  // namespace
}  // namespace velmora
