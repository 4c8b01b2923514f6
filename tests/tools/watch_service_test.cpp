// velmora watch as systemd runs it: lines with their journal priorities when a standard
// stream is the journal's (JOURNAL_STREAM), one line per event, and the notifications of a
// Type=notify service (READY=1 once the store has answered, STATUS= kept current,
// WATCHDOG=1 when the manager watches it), read from a notification socket of the test's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace velmora {
namespace {

using test::Lines;
using test::WaitUntil;
// "DEVICE:INODE" of an open file, as systemd names its journal stream.
std::string DeviceAndInode(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Where the command's standard output and error go, as a service manager sets them up.
enum class Journal {
  kNone,       // two files, no JOURNAL_STREAM
  kOther,      // two files, JOURNAL_STREAM naming some other file
  kErr,        // two files, JOURNAL_STREAM naming standard error's
  kOutAndErr,  // one file for both, which JOURNAL_STREAM names (StandardOutput=journal)
};

// The velmora command started with its output in files of the test's, and with the
// environment a service manager gives it (variables set for the start only).
class ServiceProgram {
 public:
  ServiceProgram(const std::vector<std::string>& args, Journal journal,
                 const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    out_path_ = io_ / "out";
    err_path_ = journal == Journal::kOutAndErr ? out_path_ : io_ / "err";
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = journal == Journal::kOutAndErr
                        ? dup(out)
                        : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int other = open((io_ / "other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<std::unique_ptr<test::ScopedVariable>> scoped;
    const std::string stream =
        journal == Journal::kOther ? DeviceAndInode(other) : DeviceAndInode(err);
    scoped.push_back(std::make_unique<test::ScopedVariable>(
        "JOURNAL_STREAM", journal == Journal::kNone ? nullptr : stream.c_str()));
    for (const auto& [name, value] : environment) {
      scoped.push_back(std::make_unique<test::ScopedVariable>(name.c_str(), value.c_str()));
    }
    std::string program = VELMORA_CLI;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out);
    close(err);
    close(other);
  }
  ~ServiceProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string Out() const { return test::ReadFile(out_path_); }
  std::string Err() const { return test::ReadFile(err_path_); }
  // Stops it with SIGTERM; its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    return Wait();
  }
  // Waits for the program to end by itself; its exit status (128 + the signal's number when
  // a signal ended it).
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  test::TempDir io_;
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
};

// A service manager's notification socket: a Unix datagram socket of the test's, whose path
// NOTIFY_SOCKET gives to the command.
class NotifySocket {
 public:
  NotifySocket() : path_(dir_ / "notify") {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path_;
  }
  ~NotifySocket() { close(fd_); }
  const std::string& path() const { return path_; }
  // Every message received so far, in order (one notification may carry several lines).
  const std::vector<std::string>& Messages() {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      for (const std::string& line : Lines(std::string(buffer, static_cast<std::size_t>(n)))) {
        messages_.push_back(line);
      }
    }
    return messages_;
  }
  bool Got(const std::string& message) {
    const auto& all = Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }

 private:
  test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

class WatchService : public test::DatabaseTest {
 protected:
  void Upload(const std::string& name, const char* sample = "report.doc") {
    const std::string file = std::string(VELMORA_SOURCE_DIR) + "/samples/" + sample;
    ASSERT_EQ(test::RunCli({"store", "upload", db().Dsn("ENG"), name, file}).exit_code, 0);
  }
  test::TestInstallation install_;
};

// Every line of a stream that is the journal's begins with its priority: failures <3>,
// warnings <4>, events <6>; a stream that is not the journal's has none.
TEST_P(WatchService, JournalLinesCarryTheirPriority) {
  db().CreateSchema();
  struct Case {
    Journal journal;
    bool out_prefixed;
    bool err_prefixed;
  };
  for (const Case& c : {Case{Journal::kNone, false, false}, Case{Journal::kOther, false, false},
                        Case{Journal::kErr, false, true}, Case{Journal::kOutAndErr, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.journal));
    // Another junk document each time: the failure of the last one is kept in the store, and
    // only a changed document is tried again at once.
    test::WriteFile(install_.dir() / "junk.doc",
                    "not a document at all, case " + std::to_string(static_cast<int>(c.journal)));
    Upload("first");
    ASSERT_EQ(
        test::RunCli({"store", "upload", db().Dsn("ENG"), "junk", install_.dir() / "junk.doc"})
            .exit_code,
        0);
    // VELMORA_TIMES: a line on standard error for each report converted.
    ServiceProgram watch({"watch", db().Dsn("ENG"), "--interval", "0.1"}, c.journal,
                         {{"VELMORA_TIMES", "1"}});
    const std::string converted = c.out_prefixed ? "<6>converted: first" : "converted: first";
    const std::string failed = c.out_prefixed ? "<3>failed: junk: " : "failed: junk: ";
    WaitUntil([&] { return watch.Out().find(converted + "\n") != std::string::npos; }, converted);
    WaitUntil([&] { return watch.Out().find(failed) != std::string::npos; }, failed);
    EXPECT_EQ(watch.Stop(), 0);
    const std::vector<std::string> out = Lines(watch.Out());
    ASSERT_FALSE(out.empty());
    const std::string summary = "converted 1, already converted 0, failed 1, skipped 0";
    EXPECT_EQ(out.back(), c.out_prefixed ? "<6>" + summary : summary) << watch.Out();
    for (const std::string& line : out) {
      const bool prefixed = line.size() > 3 && line[0] == '<' && line[2] == '>';
      if (c.out_prefixed) {
        EXPECT_TRUE(prefixed) << line;
        if (line.find("failed: ") == 3) {
          EXPECT_TRUE(line.starts_with("<3>")) << line;
        }
        if (line.find("velmora: warning") == 3) {
          EXPECT_TRUE(line.starts_with("<4>")) << line;
        }
      } else if (c.journal != Journal::kOutAndErr) {
        EXPECT_FALSE(prefixed) << line;
      }
    }
    if (c.journal != Journal::kOutAndErr) {
      const std::string time_line = c.err_prefixed ? "<6>velmora-time: " : "velmora-time: ";
      EXPECT_TRUE(watch.Err().starts_with(time_line)) << watch.Err();
      for (const std::string& line : Lines(watch.Err())) {
        const bool prefixed = line.size() > 3 && line[0] == '<' && line[2] == '>';
        EXPECT_EQ(prefixed, c.err_prefixed) << line;
        if (c.err_prefixed && line.find("velmora: warning") == 3) {
          EXPECT_TRUE(line.starts_with("<4>")) << line;
        }
      }
    }
  }
}

// A store that cannot be reached is one warning line, its driver's message of several lines
// joined, with its priority in the journal.
TEST_P(WatchService, AStoreWarningIsOneLine) {
  if (!db().is_postgresql()) GTEST_SKIP() << "the PostgreSQL driver's refusal spans lines";
  std::string connect_string;
  {
    test::SilentServer server;  // a port that nothing listens on once it has gone
    connect_string = server.connect_string();
  }
  const std::string dsn = "ConnectString={" + connect_string + "};Language=ENG";
  for (Journal journal : {Journal::kNone, Journal::kErr}) {
    ServiceProgram watch({"watch", dsn, "--interval", "0.1"}, journal);
    const std::string start = std::string(journal == Journal::kErr ? "<4>" : "") +
                              "velmora: warning: the store cannot be read (database error [";
    WaitUntil([&] { return watch.Err().find("; asking again in 2 s\n") != std::string::npos; },
              "a second warning");
    EXPECT_EQ(watch.Stop(), 0);
    std::vector<std::string> err;
    for (const std::string& line : Lines(watch.Err())) {
      if (line.find("velmora: warning: the store cannot be read") != std::string::npos) {
        err.push_back(line);
      }
    }
    ASSERT_GE(err.size(), 2u) << watch.Err();
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(err[i].starts_with(start)) << watch.Err();
      EXPECT_TRUE(err[i].ends_with("; asking again in " + std::to_string(1 << i) + " s"))
          << watch.Err();
    }
  }
  // A command that fails, its error in the journal: one line, with its priority.
  ServiceProgram list({"store", "list", dsn}, Journal::kErr);
  EXPECT_EQ(list.Wait(), 2);
  const std::vector<std::string> err = Lines(list.Err());
  ASSERT_EQ(err.size(), 1u) << list.Err();
  EXPECT_TRUE(err[0].starts_with("<3>velmora: database error [")) << err[0];
}

// READY=1 only once the store has answered (here once its tables are made) and an office
// has started; STATUS= says what the watch does and has done; WATCHDOG=1 as often as
// WATCHDOG_USEC asks; STOPPING=1 at the end.
TEST_P(WatchService, TellsTheServiceManagerHowItStands) {
  NotifySocket manager;
  ServiceProgram watch({"watch", db().Dsn("ENG"), "--interval", "0.1"}, Journal::kNone,
                       {{"NOTIFY_SOCKET", manager.path()}, {"WATCHDOG_USEC", "200000"}});
  WaitUntil([&] { return manager.Got("STATUS=the store cannot be read"); }, "store status");
  WaitUntil([&] { return watch.Err().find("asking again in 2 s") != std::string::npos; },
            "a second look");
  EXPECT_FALSE(manager.Got("READY=1")) << "ready before the store answered";
  db().CreateSchema();
  WaitUntil([&] { return manager.Got("READY=1"); }, "READY=1");
  WaitUntil([&] { return manager.Got("STATUS=watching; converted 0, failed 0, waiting 0"); },
            "status of an empty store");
  Upload("first");
  WaitUntil([&] { return manager.Got("STATUS=watching; converted 1, failed 0, waiting 0"); },
            "status after a conversion");
  WaitUntil(
      [&] {
        const auto& all = manager.Messages();
        return std::count(all.begin(), all.end(), "WATCHDOG=1") >= 3;
      },
      "WATCHDOG=1");
  EXPECT_EQ(watch.Stop(), 0) << watch.Err();
  const auto& all = manager.Messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), "READY=1"), 1);
  EXPECT_EQ(all.back(), "STOPPING=1");
  // Without WATCHDOG_USEC, no WATCHDOG=1.
  NotifySocket quiet;
  ServiceProgram unwatched({"watch", db().Dsn("ENG"), "--interval", "0.1"}, Journal::kNone,
                           {{"NOTIFY_SOCKET", quiet.path()}});
  WaitUntil([&] { return quiet.Got("READY=1"); }, "READY=1 unwatched");
  EXPECT_EQ(unwatched.Stop(), 0);
  EXPECT_FALSE(quiet.Got("WATCHDOG=1"));
}

VELMORA_INSTANTIATE_DATABASE_TESTS(WatchService);

}  // namespace
}  // namespace velmora
