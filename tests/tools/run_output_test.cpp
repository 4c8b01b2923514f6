// `velmora convert` and `velmora watch` writing into pipes, and stopped by SIGHUP: a reader
// that goes away stops the run as SIGTERM does (no death by SIGPIPE, the reports under way
// end, nothing left); a reader that reads nothing holds no worker up and no stop back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

extern char** environ;

namespace velmora {
namespace {

namespace stdfs = std::filesystem;

// What the test does with the run's standard output, a pipe of 4 KB.
enum class Reader {
  kAll,       // reads everything
  kTwoLines,  // reads two lines, then closes its end (as `| head -n 2` does)
  kNever,     // never reads: the pipe is full after 4 KB
};

// The velmora command with its standard output on a pipe of its own, its standard error in
// a file, its standard input empty.
class PipedRun {
 public:
  PipedRun(const std::vector<std::string>& args, const std::string& err_path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end_ = fds[0];
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(VELMORA_CLI)};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, VELMORA_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
  }
  ~PipedRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseReader();
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  int pid() const { return pid_; }
  void Signal(int sig) const { ::kill(pid_, sig); }

  // Reads until the end of the output, or until it holds lines lines; returns what it read.
  std::string Read(int lines = -1) {
    std::string text;
    char c;
    while (lines != 0 && ::read(read_end_, &c, 1) == 1) {
      text += c;
      if (c == '\n' && lines > 0) --lines;
    }
    return text;
  }
  void CloseReader() {
    if (read_end_ >= 0) ::close(read_end_);
    read_end_ = -1;
  }

  // Waits for the end, at most two minutes (then a failure, and the run is killed); the
  // exit status, or 128 plus the signal that ended it, with *signal that signal.
  int Wait(int* signal) {
    int status = 0;
    const bool ended = test::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                       std::chrono::minutes(2));
    if (!ended) {
      ADD_FAILURE() << "the run did not end";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int pid_ = -1;
  int read_end_ = -1;
};

std::vector<std::string> AllNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(folder, ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

class RunOutput : public test::DatabaseTest {
 protected:
  void SetUp() override {
    test::DatabaseTest::SetUp();
    if (IsSkipped()) return;
    install_.emplace(std::vector<std::string>{"\"OfficeInstances\"=\"2\""});
    // The private copies of the documents and the offices' roots go to a temporary folder of
    // the test's own.
    stdfs::create_directory(dir_ / "tmp");
    temp_.emplace("TMPDIR", (dir_ / "tmp").c_str());
    db().CreateSchema();
  }

  // count unconverted reports with long names, so that their lines fill a 4 KB pipe soon.
  void Fill(int count) {
    db().Execute("DELETE FROM t_RPT_EISDOC");
    std::error_code ignored;
    stdfs::remove_all(install_->page_dir(), ignored);
    const Bytes doc = test::FileBytes(test::SamplePath("report.doc"));
    const Bytes xls = test::FileBytes(test::SamplePath("report.xls"));
    for (int i = 0; i < count; ++i) {
      db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
                   {Variant(std::string(150, 'r') + std::to_string(i)), Variant(i % 2 ? xls : doc),
                    Variant(i % 2 ? "XLS" : "DOC")});
    }
  }
  long Converted() {
    return db().QueryValue("SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FChecked = 1").ToLong();
  }

  // Waits until a conversion is under way: a private folder of the run in the page folder.
  bool WaitForConversion(const PipedRun& run) {
    static const std::regex scratch(R"(\.velmora-[0-9a-f]{8}-[0-9a-f]{24})");
    bool seen = false;
    test::WaitUntil(
        [&] {
          for (const std::string& name : AllNames(install_->page_dir())) {
            if (std::regex_match(name, scratch)) seen = true;
          }
          return seen || ::kill(run.pid(), 0) != 0;
        },
        std::chrono::minutes(2));
    return seen;
  }

  void ExpectNothingLeft() {
    EXPECT_EQ(AllNames(install_->staging_dir()), std::vector<std::string>());
    std::vector<std::string> pages = AllNames(install_->page_dir());
    std::erase_if(pages, [](const std::string& name) { return !name.starts_with(".velmora"); });
    EXPECT_EQ(pages, std::vector<std::string>());
    std::vector<std::string> temporary = AllNames(dir_ / "tmp");
    std::erase_if(temporary, [](const std::string& name) {
      return !name.starts_with(".velmora") && !name.starts_with("velmora-office-");
    });
    EXPECT_EQ(temporary, std::vector<std::string>());
    // Every page has its report.
    long asp = 0;
    for (const std::string& name : AllNames(install_->page_dir())) asp += name.ends_with(".asp");
    EXPECT_EQ(asp, Converted());
  }

  std::optional<test::TestInstallation> install_;
  test::TempDir dir_;
  std::optional<test::ScopedVariable> temp_;
};

TEST_P(RunOutput, AClosedOutputIsAStopAndAnUnreadOneHoldsNothingUp) {
  constexpr int kReports = 40;
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the DSN
    Reader reader;
    // The signal sent: once every report is converted (a reader that never reads), or in
    // the middle of a round (one that reads everything); none when 0.
    int signal;
    int exit_code;
    bool summary;  // the summary closes the output
  };
  const Case cases[] = {
      {"convert | head -n 2",
       {"convert", "--pending", "-v", "--jobs", "2"},
       Reader::kTwoLines,
       0,
       141,
       false},
      {"watch | head -n 2", {"watch", "-v", "--interval", "0.1"}, Reader::kTwoLines, 0, 141, false},
      {"convert into a full pipe, then SIGTERM",
       {"convert", "--pending", "-v", "--jobs", "2"},
       Reader::kNever,
       SIGTERM,
       143,
       false},
      {"watch into a full pipe, then SIGTERM",
       {"watch", "-v", "--interval", "0.1"},
       Reader::kNever,
       SIGTERM,
       0,
       false},
      {"watch, SIGHUP in a round",
       {"watch", "-v", "--interval", "0.1"},
       Reader::kAll,
       SIGHUP,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(kReports);
    std::vector<std::string> args{c.args.front(), db().Dsn("ENG")};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    PipedRun run(args, dir_ / "err");
    std::string out;
    if (c.reader == Reader::kTwoLines) {
      out = run.Read(2);
      run.CloseReader();
    } else if (c.reader == Reader::kNever) {
      // Nobody reads, yet every report is converted.
      EXPECT_TRUE(test::WaitUntil([&] { return Converted() == kReports; }, std::chrono::minutes(2)))
          << Converted();
    } else {
      ASSERT_TRUE(WaitForConversion(run));
    }
    if (c.signal != 0) run.Signal(c.signal);
    if (c.reader == Reader::kAll) out = run.Read();
    int signal = 0;
    const int exit_code = run.Wait(&signal);
    EXPECT_EQ(signal, 0) << "ended by a signal";
    EXPECT_EQ(exit_code, c.exit_code) << test::ReadFile(dir_ / "err");
    if (c.reader == Reader::kTwoLines) {
      // Stopped after the reports under way: not every one is converted.
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
      EXPECT_LT(Converted(), kReports);
    }
    if (c.summary) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          out, m, std::regex("\nconverted ([0-9]+), already converted 0, failed 0, skipped 0\n$")))
          << out;
      EXPECT_EQ(std::stol(m[1]), Converted());
      EXPECT_LT(Converted(), kReports);
    }
    ExpectNothingLeft();
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(RunOutput);

}  // namespace
}  // namespace velmora
