// velmora watch --listen: the health and the metrics over HTTP, asked as a monitoring system
// asks them, of the command run as a process. The watch listens on 127.0.0.1:0 (any free
// port) and tells the port it bound on standard error.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace velmora {
namespace {

using test::BackgroundProgram;
using test::RunCli;
using test::WaitUntil;

struct Reply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
};

// One HTTP/1.0 request to 127.0.0.1:port, read to the end.
Reply Ask(int port, const std::string& method, const std::string& path) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, n);
    }
  }
  ::close(fd);
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || text.rfind("HTTP/1.", 0) != 0) return reply;
  reply.head = text.substr(0, end);
  reply.body = text.substr(end + 4);
  reply.status = std::stoi(text.substr(9, 3));
  return reply;
}

// The port the watch told it listens on, 0 until it has.
int PortOf(const BackgroundProgram& watch) {
  static const std::regex kServing(
      "velmora: serving /health and /metrics on http://127\\.0\\.0\\.1:([0-9]+)\n");
  std::smatch match;
  const std::string err = watch.ErrorsSoFar();
  return std::regex_search(err, match, kServing) ? std::stoi(match[1]) : 0;
}

int ListeningPort(const BackgroundProgram& watch) {
  WaitUntil([&] { return PortOf(watch) != 0; }, "the port on standard error");
  return PortOf(watch);
}

// The samples of a text in the Prometheus format, by name and labels as written
// ("velmora_conversions_total{outcome=\"failed\",cause=\"document\"}"); every line that is
// neither a comment nor a sample is a failure, and so is a sample of a metric without its
// HELP and TYPE lines before it.
std::map<std::string, double> Samples(const std::string& text) {
  static const std::regex kSample(
      "([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{([a-zA-Z_][a-zA-Z0-9_]*=\"[^\"]*\",?)*\\})? "
      "(-?[0-9.eE+-]+|\\+Inf|NaN)");
  static const std::regex kComment("# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) .+");
  std::map<std::string, double> samples;
  std::set<std::string> helped;
  std::set<std::string> typed;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kComment)) {
      (match[1] == "HELP" ? helped : typed).insert(match[2]);
      continue;
    }
    if (!std::regex_match(line, match, kSample)) {
      ADD_FAILURE() << "not a sample: " << line;
      continue;
    }
    std::string family = match[1];
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      if (!typed.contains(family) && family.ends_with(suffix)) {
        family.resize(family.size() - std::string(suffix).size());
      }
    }
    EXPECT_TRUE(helped.contains(family) && typed.contains(family)) << line;
    samples[match[1].str() + match[2].str()] = std::stod(match[4]);
  }
  return samples;
}

class WatchHttp : public test::DatabaseTest {
 protected:
  void Upload(const std::string& name, const std::string& file) {
    ASSERT_EQ(RunCli({"store", "upload", db().Dsn("ENG"), name, file}).exit_code, 0);
  }
  test::TestInstallation install_;
};

// With a store that answers and an office that starts, /health is 200; right after a
// report converted and a junk document failed, /metrics counts one of each, by outcome and
// cause, the histogram as many conversions; another path is 404, another method 405.
TEST_P(WatchHttp, TellsItsHealthAndCountsWhatItConverted) {
  db().CreateSchema();
  BackgroundProgram watch(
      {"watch", db().Dsn("ENG"), "--interval", "0.1", "--listen", "127.0.0.1:0"});
  const int port = ListeningPort(watch);
  ASSERT_NE(port, 0) << watch.ErrorsSoFar();
  WaitUntil([&] { return Ask(port, "GET", "/health").status == 200; }, "healthy");
  const Reply health = Ask(port, "GET", "/health");
  EXPECT_EQ(health.body, "{\"status\":\"ok\",\"store\":\"ok\",\"offices\":\"ok\"}\n");
  EXPECT_NE(health.head.find("Content-Type: application/json"), std::string::npos);

  Upload("good", std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  test::WriteFile(install_.dir() / "junk.doc", "not a document at all");
  Upload("junk", install_.dir() / "junk.doc");
  WaitUntil(
      [&] {
        const std::string out = watch.OutputSoFar();
        return out.find("converted: good") != std::string::npos &&
               out.find("failed: junk: ") != std::string::npos;
      },
      "both reports ended");
  const Reply metrics = Ask(port, "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200) << metrics.head;
  EXPECT_NE(metrics.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  std::map<std::string, double> samples = Samples(metrics.body);
  EXPECT_EQ(samples["velmora_conversions_total{outcome=\"converted\",cause=\"none\"}"], 1)
      << metrics.body;
  EXPECT_EQ(samples["velmora_conversions_total{outcome=\"failed\",cause=\"document\"}"], 1)
      << metrics.body;
  EXPECT_EQ(samples["velmora_conversion_seconds_count"], 2) << metrics.body;
  EXPECT_EQ(samples["velmora_conversion_seconds_bucket{le=\"+Inf\"}"], 2) << metrics.body;
  EXPECT_GT(samples["velmora_conversion_seconds_sum"], 0) << metrics.body;
  EXPECT_TRUE(samples.contains("velmora_reports_waiting")) << metrics.body;
  EXPECT_EQ(samples["velmora_store_errors_total"], 0) << metrics.body;

  EXPECT_EQ(Ask(port, "HEAD", "/metrics").status, 200);
  EXPECT_EQ(Ask(port, "GET", "/").status, 404);
  EXPECT_EQ(Ask(port, "GET", "/metrics/x").status, 404);
  const Reply post = Ask(port, "POST", "/health");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos) << post.head;
  watch.Signal(SIGTERM);
  const test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

VELMORA_INSTANTIATE_DATABASE_TESTS(WatchHttp);

// A store that cannot be read makes /health 503, naming the store, and is counted.
TEST(WatchHttpCommand, IsUnhealthyWhileTheStoreCannotBeRead) {
  test::TestInstallation install;
  const std::string db_file = install.dir() / "missing.db";
  const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + db_file + "};Language=ENG";
  BackgroundProgram watch({"watch", dsn, "--interval", "0.1", "--listen", "127.0.0.1:0"});
  const int port = ListeningPort(watch);
  ASSERT_NE(port, 0) << watch.ErrorsSoFar();
  WaitUntil(
      [&] {
        return watch.ErrorsSoFar().find("velmora: warning: the store cannot be read (") !=
               std::string::npos;
      },
      "the warning");
  const Reply health = Ask(port, "GET", "/health");
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body,
            "{\"status\":\"failing\",\"store\":\"failing\",\"offices\":\"unknown\"}\n");
  std::map<std::string, double> samples = Samples(Ask(port, "GET", "/metrics").body);
  EXPECT_GE(samples["velmora_store_errors_total"], 1);
  EXPECT_EQ(samples["velmora_conversion_seconds_count"], 0);
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Wait().exit_code, 0);
}

// A port already taken, or no address at all, is a usage error before anything starts.
TEST(WatchHttpCommand, AnAddressThatCannotBeListenedOnExits64) {
  test::TestInstallation install;
  const std::string db_file = install.dir() / "store.db";
  const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + db_file + "};Language=ENG";
  ASSERT_EQ(RunCli({"store", "init", dsn}).exit_code, 0);
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  struct Case {
    std::string listen;
    std::string message;
  };
  const Case cases[] = {
      {busy, "velmora: cannot listen on " + busy + ": Address already in use\n"},
      {"9464", "velmora: cannot listen on 9464: not an address and port (ADDRESS:PORT)\n"},
      {"127.0.0.1:http", "velmora: cannot listen on 127.0.0.1:http: not a port number: http\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    const test::CliResult run = RunCli({"watch", dsn, "--listen", c.listen});
    EXPECT_EQ(run.exit_code, 64);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  ::close(taken);
}

}  // namespace
}  // namespace velmora
