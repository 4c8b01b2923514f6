#include "support/fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// The suites never use or fill the user's own cache (where the office pool keeps its prepared
// profile): each test program gets a fresh cache folder, which the programs and commands it
// starts inherit, removed when it ends. Made before main, while the process has one thread.
class PrivateCacheHome {
 public:
  PrivateCacheHome() {
    if (std::getenv("VELMORA_TEST_CACHE_HOME")) return;  // a child of a test program
    // Below the user's cache folder (else the build folder), where no other user can swap
    // folders above it: the office uses a profile cache only in such a place. The system's
    // temp folder when none of them will do.
    fs::path base = VELMORA_BINARY_DIR;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::error_code ec;
    if (xdg && xdg[0] == '/' && fs::is_directory(xdg, ec)) {
      base = xdg;
    } else if (home && home[0] == '/' && fs::is_directory(fs::path(home) / ".cache", ec)) {
      base = fs::path(home) / ".cache";
    }
    std::string pattern = (base / "velmora-test-cache.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      pattern = (fs::temp_directory_path() / "velmora-test-cache.XXXXXX").string();
      if (!mkdtemp(pattern.data())) {
        // No cache at all rather than the user's: nobody can make a folder below a device
        // (the office makes its own cache folder with its parents).
        setenv("XDG_CACHE_HOME", "/dev/null/velmora-test-cache", 1);
        return;
      }
    }
    path_ = pattern;
    owner_ = getpid();
    setenv("XDG_CACHE_HOME", path_.c_str(), 1);
    setenv("VELMORA_TEST_CACHE_HOME", path_.c_str(), 1);
  }
  ~PrivateCacheHome() {
    if (path_.empty() || getpid() != owner_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

const PrivateCacheHome private_cache_home;

}  // namespace

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
  std::string pattern = (parent / "velmora-test.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

fs::path PrivateTempBase() {
  const char* home = std::getenv("VELMORA_TEST_CACHE_HOME");
  std::error_code ec;
  if (home && home[0] == '/' && fs::is_directory(home, ec)) return home;
  return fs::temp_directory_path();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission on anything a test made read-only, then remove it all.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes FileBytes(const std::string& path) {
  std::string s = ReadFile(path);
  return Bytes(s.begin(), s.end());
}

std::string SamplePath(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/samples/" + name;
}

std::vector<std::string> PictureSources(const std::string& page) {
  std::vector<std::string> names;
  static const std::regex src(R"(<img[^>]*\ssrc="?([^" >]+))", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), src); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string RegEscape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

TestInstallation::TestInstallation(const std::vector<std::string>& extra)
    : install_((dir_.path() / "install").string()),
      registry_((dir_.path() / "velmora.reg").string()),
      env_("VELMORA_REGISTRY", registry_.c_str()) {
  fs::create_directories(install_ + "/TWSystem/TWWEB");
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\n";
  text += "\"Path\"=\"" + RegEscape(install_) + "\"\n";
  for (const std::string& line : extra) text += line + "\n";
  WriteFile(registry_, text);
}

std::string TestInstallation::PlacePage(const std::string& page_name) const {
  fs::create_directories(page_dir());
  const std::string path = page_dir() + page_name;
  WriteFile(path, "<html><body>page</body></html>\r\n");
  return path;
}

namespace {
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Starts program with args, its standard input read from in_path and its output written to
// out_path and err_path; returns its pid. Everything the child needs is made before the
// fork: the test process has threads (offices, drivers), and the child may only call
// async-signal-safe functions.
pid_t Spawn(const std::string& program_path, const std::vector<std::string>& args,
            const std::string& in_path, const std::string& out_path, const std::string& err_path) {
  std::string program = program_path;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}
}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const std::string& input) {
  return RunCliProgram(VELMORA_CLI, args, input);
}

CliResult RunCliProgram(const std::string& program_path, const std::vector<std::string>& args,
                        const std::string& input) {
  TempDir io;
  std::string in_path = io / "in", out_path = io / "out", err_path = io / "err";
  WriteFile(in_path, input);
  const pid_t pid = Spawn(program_path, args, in_path, out_path, err_path);
  int status = 0;
  waitpid(pid, &status, 0);
  CliResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int fd = open(out_path.c_str(), O_RDONLY);
  result.out = ReadAll(fd);
  close(fd);
  fd = open(err_path.c_str(), O_RDONLY);
  result.err = ReadAll(fd);
  close(fd);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args,
                                     const std::string& program_path) {
  pid_ = Spawn(program_path.empty() ? std::string(VELMORA_CLI) : program_path, args, "/dev/null",
               io_ / "out", io_ / "err");
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void BackgroundProgram::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

std::string BackgroundProgram::OutputSoFar() const {
  return fs::exists(io_ / "out") ? ReadFile(io_ / "out") : "";
}

std::string BackgroundProgram::ErrorsSoFar() const {
  return fs::exists(io_ / "err") ? ReadFile(io_ / "err") : "";
}

CliResult BackgroundProgram::Wait(int* signal) {
  CliResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A program killed before it opened them has written none.
  if (fs::exists(io_ / "out")) result.out = ReadFile(io_ / "out");
  if (fs::exists(io_ / "err")) result.err = ReadFile(io_ / "err");
  return result;
}

}  // namespace velmora::test
