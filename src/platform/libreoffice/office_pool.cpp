#include "platform/libreoffice/office_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <rtl/digest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <com/sun/star/uno/Exception.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/libreoffice/office_connection.h"
#include "platform/libreoffice/process_keeper.h"
#include "platform/system.h"

extern char** environ;

namespace velmora::office {

namespace {

constexpr const char* kSource = "Velmora.OfficePool";
constexpr const char* kOfficeProgram = VELMORA_LIBREOFFICE_PROGRAM_DIR "/soffice.bin";
// A fresh profile makes the office set itself up and exit with this code, asking to be
// started again.
constexpr int kRestartExitCode = 81;
constexpr int kMaxRestarts = 3;
constexpr std::chrono::milliseconds kConnectRetry{10};
// SIGTERM takes seconds to end soffice.bin; it gets this long before SIGKILL.
constexpr std::chrono::milliseconds kEndGrace{500};
// A profile root is made and its owner written at once; one without a readable owner that has
// not changed for this long was left by a host killed in between (or by a removal cut short
// after the owner went), and is removed.
constexpr std::chrono::minutes kOwnerlessGrace{5};
// How long a sweep waits for another process that is removing the same stale root.
constexpr std::chrono::seconds kSweepWait{30};
// How long the shutdown waits for the threads still using the pool.
constexpr std::chrono::seconds kUsersGrace{10};

// The offices started to set a fresh profile up, in this process.
std::atomic<int> set_up_runs{0};

// The folders below a profile root that stand in for the user's own in an office's
// environment: temporary files, and the base directories that the office and the libraries
// it loads (dconf, fontconfig, GLib) write to. Made with mode 0700 with the root, so that the
// office writes nothing outside its root.
constexpr const char* kTempFolder = "/tmp";
constexpr const char* kHomeFolders = "/xdg";
constexpr struct {
  const char* variable;
  const char* folder;
} kUserFolders[] = {
    {"XDG_CACHE_HOME", "/xdg/cache"},
    {"XDG_CONFIG_HOME", "/xdg/config"},
    {"XDG_DATA_HOME", "/xdg/data"},
    {"XDG_RUNTIME_DIR", "/xdg/runtime"},
};

// Makes the folders of OfficeEnvironment below the profile root root; 0, else the error
// number of the first one that cannot be made, whose path goes to failed.
int MakeOfficeFolders(const std::string& root, std::string* failed) {
  std::vector<std::string> folders = {root + kTempFolder, root + kHomeFolders};
  for (const auto& user : kUserFolders) folders.push_back(root + user.folder);
  for (const std::string& folder : folders) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
      const int error = errno;
      *failed = folder;
      return error;
    }
  }
  return 0;
}

// The host's environment with the office's temporary folder and the user's base directories
// put below its profile root, so that what the office writes there goes with the profile and
// nothing of it lands in the user's own folders. The host's own settings of those names are
// dropped, and so is DCONF_PROFILE, which may name a settings database elsewhere: the
// office's settings database is then the one in its own configuration folder.
std::vector<std::string> OfficeEnvironment(const std::string& root) {
  std::vector<std::string> replaced = {"TMPDIR=", "DCONF_PROFILE="};
  for (const auto& user : kUserFolders) replaced.push_back(std::string(user.variable) + "=");
  std::vector<std::string> env;
  for (char** var = environ; var && *var; ++var) {
    const std::string_view entry(*var);
    if (std::none_of(replaced.begin(), replaced.end(),
                     [&](const std::string& name) { return entry.starts_with(name); })) {
      env.emplace_back(entry);
    }
  }
  env.push_back("TMPDIR=" + root + kTempFolder);
  for (const auto& user : kUserFolders) {
    env.push_back(std::string(user.variable) + "=" + root + user.folder);
  }
  return env;
}

// The office's arguments for a profile root: headless, without the user's first-start and
// recovery dialogues, on the profile below root, and with the installation's cache of shared
// extensions (which an office running as root would otherwise write into the installation's
// own folder) below root as well; accept: how the office is to accept UNO connections, ""
// for none.
std::vector<std::string> OfficeArguments(const std::string& root, const std::string& accept) {
  std::vector<std::string> argv = {
      kOfficeProgram,
      "--headless",
      "--invisible",
      "--norestore",
      "--nologo",
      "--nodefault",
      "--nolockcheck",
      "-env:UserInstallation=" + FileUrl(root + "/profile"),
      "-env:UNO_SHARED_PACKAGES_CACHE=" + FileUrl(root + "/shared-packages"),
  };
  if (!accept.empty()) argv.push_back("--accept=" + accept);
  return argv;
}

std::string PipePrefix() {
  return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_";
}

// The socket files an office with the profile at profile_url makes besides the pipe of its
// --accept: the pipe by which an office finds another instance of its own profile, named
// after the MD5 sum of the profile's URL in UTF-16, in hexadecimal. Known before the office
// starts, so that it is removed also after an office that was killed while starting. The
// office writes each byte's digits without a leading zero: both spellings are listed (they
// are the same name unless a byte is below 0x10); only socket files are ever removed.
std::vector<std::string> ProfilePipeSockets(const std::string& profile_url) {
  const rtl::OUString url = ToOUString(profile_url);
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength()) * sizeof(sal_Unicode),
                 digest, sizeof digest);
  std::string unpadded, padded;
  for (sal_uInt8 byte : digest) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%x", byte);
    unpadded += digits;
    std::snprintf(digits, sizeof digits, "%02x", byte);
    padded += digits;
  }
  std::vector<std::string> paths = {PipePrefix() + "SingleOfficeIPC_" + unpadded};
  if (padded != unpadded) paths.push_back(PipePrefix() + "SingleOfficeIPC_" + padded);
  return paths;
}

// The paths of the unix sockets that process pid listens on below the office pipe prefix:
// the pipe of its --accept and the pipe by which an office finds another instance of its
// own profile. Neither is removed when the office is killed. The office's own table of
// sockets is read: it has a network namespace of its own.
std::vector<std::string> ListeningSockets(pid_t pid) {
  const std::string prefix = PipePrefix();
  std::set<std::string> inodes;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fd_dir.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      char target[128];
      const std::string link = fd_dir + "/" + entry->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view text(target, static_cast<std::size_t>(n));
      if (text.starts_with("socket:[") && text.ends_with("]")) {
        inodes.emplace(text.substr(8, text.size() - 9));
      }
    }
    ::closedir(dir);
  }
  std::vector<std::string> paths;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/unix");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, st, inode, path;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> st >> inode >> path)) continue;
    if (inodes.count(inode) && path.starts_with(prefix) &&
        std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(path);
    }
  }
  return paths;
}

// Removes the tree at path; true when it is gone. Another process may be removing the same
// tree (an older pool's sweep, which takes no lock): what vanishes under the removal stops
// it, so it goes on while it makes progress.
bool RemoveTree(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return true;
    if (ec != std::errc::no_such_file_or_directory) break;
  }
  std::error_code ec;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Removes what an ended office left behind: its socket files and its profile root.
void RemoveLeftovers(const std::string& root_dir, const std::vector<std::string>& sockets) {
  for (const std::string& path : sockets) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
      ::unlink(path.c_str());
    }
  }
  if (root_dir.empty()) return;
  // The owner file goes last: a removal cut short (the host killed meanwhile) or failed
  // leaves a root that the next pool still recognises as stale and removes, and the list of
  // its sockets just before it.
  std::error_code ignored;
  bool emptied = true;
  for (auto it = std::filesystem::directory_iterator(root_dir, ignored);
       !ignored && it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name != "owner" && name != "sockets" && !RemoveTree(it->path())) emptied = false;
  }
  if (ignored || !emptied) return;
  std::filesystem::remove(root_dir + "/sockets", ignored);
  std::filesystem::remove(root_dir + "/owner", ignored);
  RemoveTree(root_dir);
}

// Who made a profile root: the host process's owner line (sys::ProcessOwner). A root whose
// host is gone (killed, or ended without running its exit handlers) is stale; the next pool
// in the same pid namespace removes it with the sockets it lists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\n";
}

bool IsStale(const std::string& root, const struct stat& st) {
  const sys::OwnerState owner = sys::OwnerOf(ReadText(root + "/owner"));
  if (owner == sys::OwnerState::kUnreadable) {
    // The owner file is written first, so a root with anything else in it but no owner was
    // being removed (by a host or sweep cut short, or an older pool's sweep that went on
    // after a failure); an empty one is being made right now, unless it has lain like this
    // for long.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(root, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != "owner") return true;
    }
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - changed > kOwnerlessGrace;
  }
  // An earlier boot's, or a process's that has ended; a host of another pid namespace is not
  // this process's to judge.
  return owner == sys::OwnerState::kGone;
}

// Registers the page converter in a profile the way the office registers the components
// of a user's extensions: their services and types are listed in the unorc file of the
// profile's component registry, which the office reads when it starts.
void RegisterComponent(const std::string& profile_dir) {
  const std::string component = ComponentDir();
  for (const char* file : {"/services.rdb", "/types.rdb"}) {
    if (::access((component + file).c_str(), R_OK) != 0) {
      throw SystemError(errno, kSource, component + file);
    }
  }
  const std::filesystem::path registry =
      std::filesystem::path(profile_dir) / "user/uno_packages/cache/registry" /
      "com.sun.star.comp.deployment.component.PackageRegistryBackend";
  std::error_code ec;
  std::filesystem::create_directories(registry, ec);
  if (ec) throw SystemError(ec.value(), kSource, registry.string());
  const std::string unorc = (registry / "unorc").string();
  WriteLines(unorc, {"[Bootstrap]", "UNO_SERVICES=" + FileUrl(component + "/services.rdb"),
                     "UNO_TYPES=" + FileUrl(component + "/types.rdb")});
  if (::access(unorc.c_str(), R_OK) != 0) throw SystemError(errno, kSource, unorc);
}

// The office's version ("7.4"), as its installation's configuration gives it; "" when it
// cannot be read.
std::string ReadOfficeVersion() {
  // Megabytes: read in one piece, not character by character.
  std::ifstream in(VELMORA_LIBREOFFICE_PROGRAM_DIR "/../share/registry/main.xcd",
                   std::ios::binary | std::ios::ate);
  std::string text;
  if (const std::streamoff size = in.tellg(); size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(text.data(), size)) return "";
  }
  const std::string prop = "<prop oor:name=\"ooSetupVersion\">";
  std::size_t at = text.find(prop);
  if (at == std::string::npos) return "";
  at = text.find("<value>", at);
  const std::size_t end = at == std::string::npos ? at : text.find("</value>", at);
  if (end == std::string::npos) return "";
  std::string version = text.substr(at + 7, end - at - 7);
  version.erase(0, version.find_first_not_of(" \t\r\n"));
  version.erase(version.find_last_not_of(" \t\r\n") + 1);
  const bool plain = !version.empty() && version.size() <= 16 &&
                     version.find_first_not_of("0123456789.") == std::string::npos;
  return plain ? version : "";
}

// The installation's version, read once per process: both the profile cache's key and the
// marking of a set-up profile need it.
const std::string& OfficeVersion() {
  static const std::string version = ReadOfficeVersion();
  return version;
}

// Records in a set-up profile that its office has started this version already. Without
// that, every start on a copy of the profile counts as the first after an upgrade, on which
// the office runs its graphics self-tests first (over a second of its start here); they
// change nothing the conversions use. Left as it is when anything is amiss.
void MarkVersionStarted(const std::string& profile_dir) {
  const std::string& version = OfficeVersion();
  if (version.empty()) return;
  const std::string path = profile_dir + "/user/registrymodifications.xcu";
  std::string text;
  {
    std::ifstream in(path);
    if (!in) return;
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const std::string close = "</oor:items>";
  const std::size_t at = text.rfind(close);
  if (at == std::string::npos || text.find("ooSetupLastVersion") != std::string::npos) return;
  text.insert(at,
              "<item oor:path=\"/org.openoffice.Setup/Product\"><prop "
              "oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" +
                  version + "</value></prop></item>\n");
  const std::string written = path + ".new";
  {
    std::ofstream out(written, std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(written, ignored);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(written, path, ec);
  if (ec) std::filesystem::remove(written, ec);
}

}  // namespace

void RemoveStaleLeftovers() {
  const std::string prefix = "velmora-office-";
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  for (auto it = std::filesystem::directory_iterator(temp, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
    const std::string root = it->path().string();
    // Every pool sweeps when it is made, so two processes may find the same stale root at
    // once. Each would remove what the other is removing, fail on what vanished under it,
    // and give up, the last after the owner file went: a root no sweep recognises again.
    // One removes it at a time, holding a lock on the root itself; another waits, then finds
    // it gone.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const auto give_up = Clock::now() + kSweepWait;
    bool locked = false;
    while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
           (errno == EINTR || errno == EWOULDBLOCK) && Clock::now() < give_up) {
      std::this_thread::sleep_for(kConnectRetry);
    }
    struct stat st, held;
    const bool same = locked && ::fstat(fd, &held) == 0 && ::lstat(root.c_str(), &st) == 0 &&
                      st.st_dev == held.st_dev && st.st_ino == held.st_ino;
    if (!same || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || !IsStale(root, st)) {
      ::close(fd);
      continue;
    }
    std::vector<std::string> sockets;
    std::ifstream list(root + "/sockets");
    const std::string pipe_prefix = PipePrefix();
    for (std::string line; std::getline(list, line);) {
      if (line.rfind(pipe_prefix, 0) == 0) sockets.push_back(line);
    }
    RemoveLeftovers(root, sockets);
    ::close(fd);
  }
}

namespace {

void ShutdownAtExit() {
  OfficePool::Instance().Shutdown();
}

}  // namespace

void RegisterShutdownAtExit() {
  std::atexit(&ShutdownAtExit);
}

PooledOffice::PooledOffice() = default;
PooledOffice::~PooledOffice() = default;

bool PooledOffice::IsHealthy() const {
  return !broken && process && !process->HasEnded() && connection && connection->IsAlive();
}

OfficePool::Lease::~Lease() {
  if (!office_) return;
  pool_->Release(office_);
  pool_->EndUse();
}

void OfficePool::EndUse() {
  std::lock_guard lock(mutex_);
  if (--users_ == 0) users_done_.notify_all();
}

ProcessKeeper& OfficePool::Lease::keeper() const {
  return *pool_->keeper_;
}

void OfficePool::Lease::MarkBroken() const {
  std::lock_guard lock(pool_->mutex_);
  office_->broken = true;
}

OfficePool& OfficePool::Instance() {
  static OfficePool* const pool = new OfficePool();
  return *pool;
}

OfficePool::OfficePool() : keeper_(std::make_unique<ProcessKeeper>()) {
  RemoveStaleLeftovers();
}

OfficePool::Lease OfficePool::Acquire() {
  // The shutdown at exit waits for the threads in the pool and must run before the office
  // runtime's own teardown. Registered before this thread first touches the runtime, then
  // again once the runtime is up (a connect to a pipe that nobody serves brings it up) and
  // once an office answers (see Start), each time after what the runtime set up so far:
  // handlers run in the reverse order of their registration.
  static const bool registered = (std::atexit(&ShutdownAtExit), true);
  (void)registered;

  std::unique_lock lock(mutex_);
  ++users_;
  // Counted until the lease ends; on every other way out, here.
  struct Use {
    OfficePool* pool;
    std::unique_lock<std::mutex>& lock;
    bool leased = false;
    ~Use() {
      if (leased) return;
      if (lock.owns_lock()) lock.unlock();
      pool->EndUse();
    }
  } use{this, lock};
  lock.unlock();

  static const bool runtime_up = [] {
    try {
      OfficeConnection::TryConnect("velmora_" + sys::RandomHex(16));
    } catch (...) {
      // Reported by the start of an office.
    }
    std::atexit(&ShutdownAtExit);
    return true;
  }();
  (void)runtime_up;

  const PoolSettings settings = PoolSettings::Read();
  const auto give_up = Clock::now() + settings.queue_timeout;
  lock.lock();
  for (;;) {
    if (closed_) throw Error(errc::kCantCreate, kSource, "The office pool has been shut down");

    // Offices that died while idle are replaced.
    std::vector<PooledOffice*> dying;
    for (auto& office : offices_) {
      if (office->state == PooledOffice::State::kIdle && !office->IsHealthy()) {
        dying.push_back(office.get());
      }
    }
    if (!dying.empty()) {
      std::vector<std::unique_ptr<PooledOffice>> dead;
      for (PooledOffice* office : dying) dead.push_back(Remove(office));
      lock.unlock();
      for (auto& office : dead) Retire(std::move(office));
      lock.lock();
      continue;
    }

    // An idle office, one that is not being replaced first.
    PooledOffice* idle = nullptr;
    for (auto& office : offices_) {
      if (office->state != PooledOffice::State::kIdle) continue;
      if (!idle || (idle->replacement != PooledOffice::Replacement::kNone &&
                    office->replacement == PooledOffice::Replacement::kNone)) {
        idle = office.get();
      }
    }
    if (idle) {
      idle->state = PooledOffice::State::kBusy;
      use.leased = true;
      return Lease(this, idle);
    }

    if (Counted() < settings.instances) {
      offices_.push_back(std::make_unique<PooledOffice>());
      PooledOffice* office = offices_.back().get();
      lock.unlock();
      bool started = false;
      std::string failure;
      try {
        Start(*office, settings);
        started = true;
      } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const Error*>(&e);
        failure = error ? error->description() : e.what();
      } catch (...) {
        failure = "The office could not be started";
      }
      if (!started) {
        lock.lock();
        std::unique_ptr<PooledOffice> failed;
        auto it = std::find_if(offices_.begin(), offices_.end(),
                               [&](const auto& o) { return o.get() == office; });
        if (it != offices_.end()) {
          failed = std::move(*it);
          offices_.erase(it);
        }
        freed_.notify_all();
        lock.unlock();
        if (failed) Retire(std::move(failed));
        throw Error(errc::kCantCreate, kSource, failure);
      }
      lock.lock();
      office->state = PooledOffice::State::kBusy;
      use.leased = true;
      return Lease(this, office);
    }

    // An office started ahead is for the callers: they wait for its start, which has a
    // deadline of its own, and not only for the queue time; it tells them when it is ready
    // or failed.
    if (std::any_of(offices_.begin(), offices_.end(), [](const auto& o) {
          return o->ahead && o->state == PooledOffice::State::kStarting;
        })) {
      freed_.wait(lock);
      continue;
    }
    if (freed_.wait_until(lock, give_up) == std::cv_status::timeout) {
      bool any_idle = std::any_of(offices_.begin(), offices_.end(), [](const auto& o) {
        return o->state == PooledOffice::State::kIdle;
      });
      if (!any_idle && Counted() >= settings.instances) {
        throw Error(errc::kCantCreate, kSource,
                    "No office became free within " +
                        std::to_string(settings.queue_timeout.count()) + " s");
      }
    }
  }
}

void OfficePool::StartAhead(int count) {
  const PoolSettings settings = PoolSettings::Read();
  {
    std::lock_guard lock(mutex_);
    if (closed_ || std::min(count, settings.instances) <= Counted()) return;
  }
  // As in Acquire: the shutdown at exit is registered before the office runtime is first
  // touched, and again once it is up, so that it runs before the runtime's own teardown and
  // waits for the starting threads. Here on the caller's thread, before any office starts:
  // the process cannot be exiting meanwhile.
  static const bool runtime_up = [] {
    std::atexit(&ShutdownAtExit);
    try {
      OfficeConnection::TryConnect("velmora_" + sys::RandomHex(16));
    } catch (...) {
      // Reported by the start of an office.
    }
    std::atexit(&ShutdownAtExit);
    return true;
  }();
  (void)runtime_up;
  int wanted = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    wanted = std::min(count, settings.instances) - Counted();
    // Each starting thread counts as a user from here on, so that the shutdown waits for it.
    if (wanted > 0) users_ += wanted;
  }
  for (int i = 0; i < wanted; ++i) {
    auto start = [this, settings] {
      PooledOffice* office = nullptr;
      {
        std::lock_guard lock(mutex_);
        // Taken by callers meanwhile, or shut down: none is wanted any more.
        if (!closed_ && Counted() < settings.instances) {
          offices_.push_back(std::make_unique<PooledOffice>());
          office = offices_.back().get();
          office->ahead = true;
        }
      }
      if (office) {
        bool started = false;
        try {
          Start(*office, settings);
          started = true;
        } catch (...) {
          // The caller that starts an office then is told why none can be had.
        }
        std::unique_ptr<PooledOffice> gone;
        {
          std::lock_guard lock(mutex_);
          auto it = std::find_if(offices_.begin(), offices_.end(),
                                 [&](const auto& o) { return o.get() == office; });
          if (it != offices_.end()) {
            if (started && !closed_) {
              office->state = PooledOffice::State::kIdle;
            } else {
              gone = std::move(*it);
              offices_.erase(it);
            }
          }
          freed_.notify_all();
        }
        if (gone) Retire(std::move(gone));
      }
      EndUse();
    };
    try {
      std::thread(start).detach();
    } catch (const std::system_error&) {
      EndUse();  // no thread: the office starts when it is asked for
    }
  }
}

void OfficePool::Start(PooledOffice& office, const PoolSettings& settings) {
  std::string root = (std::filesystem::temp_directory_path() / "velmora-office-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) throw SystemError(errno, kSource, root);  // mode 0700
  // What Shutdown reads of a starting office (its process, root and sockets) is written
  // under the pool's lock; this thread alone writes it, so its own reads need none.
  {
    std::lock_guard lock(mutex_);
    office.root_dir = root;
  }
  WriteLines(root + "/owner", {sys::ProcessOwner()});
  if (std::string failed; const int error = MakeOfficeFolders(root, &failed)) {
    throw SystemError(error, kSource, failed);
  }
  office.pipe_name = "velmora_" + sys::RandomHex(16);
  const std::string profile_url = FileUrl(root + "/profile");
  {
    std::vector<std::string> sockets{PipePrefix() + office.pipe_name};
    for (const std::string& path : ProfilePipeSockets(profile_url)) sockets.push_back(path);
    std::lock_guard lock(mutex_);
    office.sockets = std::move(sockets);
  }
  WriteLines(root + "/sockets", office.sockets);
  // A copy of the prepared profile starts at once, where a fresh one takes two starts.
  const std::string profile_dir = root + "/profile";
  bool from_cache = false;
  CopyPreparedProfile(profile_dir, Clock::now() + settings.step_timeout, &from_cache);
  bool set_up_again = false;
  try {
    Launch(office, settings, &set_up_again);
  } catch (const Error&) {
    {
      std::lock_guard lock(mutex_);
      if (!from_cache || closed_) throw;
    }
    // The profile kept from an earlier run may be what keeps the office from starting: it
    // is dropped, and the office starts once more from a profile prepared afresh.
    ForgetCachedProfile();
    std::error_code ignored;
    std::filesystem::remove_all(profile_dir, ignored);
    CopyPreparedProfile(profile_dir, Clock::now() + settings.step_timeout, &from_cache);
    Launch(office, settings, &set_up_again);
    return;
  }
  // An office that had to set up its copy of the kept profile found it incomplete.
  if (from_cache && set_up_again) ForgetCachedProfile();
}

void OfficePool::Launch(PooledOffice& office, const PoolSettings& settings, bool* set_up_again) {
  const std::string root = office.root_dir;
  const std::vector<std::string> argv =
      OfficeArguments(root, "pipe,name=" + office.pipe_name + ";urp;StarOffice.ComponentContext");
  const std::vector<std::string> env = OfficeEnvironment(root);
  const std::string log = root + "/office.log";

  for (int restarts = 0;; ++restarts) {
    // No network at all: a document's links (pictures, style sheets, linked data) are never
    // fetched, and no host that never answers can hold the office.
    // The page converter is registered again after the first start, which sets the profile
    // up afresh.
    RegisterComponent(root + "/profile");
    {
      auto child = keeper_->Spawn(kOfficeProgram, argv, env, log, /*no_network=*/true);
      std::lock_guard lock(mutex_);
      office.process = std::move(child);
    }
    // Each start of the process is a step under the conversion deadline (a fresh profile
    // makes the first one end early, asking for the second).
    keeper_->SetDeadline(*office.process, Clock::now() + settings.step_timeout);
    // While the office starts, the profile this pool has just prepared is kept for later
    // pools.
    if (keep_profile_.exchange(false)) KeepPreparedProfile();
    for (;;) {
      if (office.process->HasEnded()) {
        const int code = office.process->ExitCode();
        const bool hit = office.process->DeadlineHit();
        keeper_->End(office.process, kEndGrace, nullptr);
        if (code == kRestartExitCode && restarts < kMaxRestarts) {
          *set_up_again = true;
          break;
        }
        if (code == ProcessKeeper::kNoNetworkExitCode && !hit) {
          throw Error(errc::kCantCreate, kSource,
                      "The office cannot be started cut off from the network: this system lets "
                      "it have no network namespace of its own");
        }
        throw Error(
            errc::kCantCreate, kSource,
            hit ? "The office did not start within " +
                      std::to_string(settings.step_timeout.count()) + " s"
                : "The office ended while starting (exit code " + std::to_string(code) + ")");
      }
      {
        std::lock_guard lock(mutex_);
        if (closed_) {
          throw Error(errc::kCantCreate, kSource, "The office pool has been shut down");
        }
      }
      try {
        office.connection = OfficeConnection::TryConnect(office.pipe_name);
      } catch (const css::uno::Exception&) {
        office.connection.reset();  // answering, but not ready yet
      }
      if (office.connection) {
        keeper_->ClearDeadline(*office.process);
        if (office.process->DeadlineHit()) {
          office.connection.reset();
          continue;  // killed just now: reported above
        }
        std::vector<std::string> sockets = office.sockets;
        for (const std::string& path : ListeningSockets(office.process->pid())) {
          if (std::find(sockets.begin(), sockets.end(), path) == sockets.end()) {
            sockets.push_back(path);
          }
        }
        {
          std::lock_guard lock(mutex_);
          office.sockets = std::move(sockets);
        }
        WriteLines(office.root_dir + "/sockets", office.sockets);
        // The shutdown at exit is registered once UNO is up, so that it runs before UNO's
        // own teardown.
        static const bool registered = (std::atexit(&ShutdownAtExit), true);
        (void)registered;
        return;
      }
      std::this_thread::sleep_for(kConnectRetry);
    }
  }
}

bool OfficePool::MakePreparedProfile(Clock::time_point deadline) {
  {
    // Made already (the common case): offices starting together must not queue here one
    // behind the other's copy, which the exclusive lock would make them do.
    std::shared_lock shared(profile_mutex_);
    if (!profile_root_.empty() || from_cache_) return true;
  }
  std::lock_guard lock(profile_mutex_);
  {
    // Made once the shutdown has removed it, it would outlive the pool.
    std::lock_guard pool_lock(mutex_);
    if (closed_) return false;
  }
  if (!profile_root_.empty() || from_cache_) return true;
  if (!cache_looked_up_) {
    // Once per pool: a profile kept by an earlier run for this installation saves the
    // set-up office.
    cache_looked_up_ = true;
    cache_ = ProfileCache::Open(VELMORA_LIBREOFFICE_PROGRAM_DIR, OfficeVersion());
    from_cache_ = cache_.Has();
    if (from_cache_) return true;
  }
  {
    std::string root = (std::filesystem::temp_directory_path() / "velmora-office-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return false;
    WriteLines(root + "/owner", {sys::ProcessOwner()});
    const std::string profile_url = FileUrl(root + "/profile");
    std::vector<std::string> sockets = ProfilePipeSockets(profile_url);
    WriteLines(root + "/sockets", sockets);
    std::string failed;
    bool made = MakeOfficeFolders(root, &failed) == 0;
    if (made) {
      // An office on a fresh profile sets it up and ends, asking to be started again.
      std::shared_ptr<ChildProcess> process =
          keeper_->Spawn(kOfficeProgram, OfficeArguments(root, ""), OfficeEnvironment(root),
                         root + "/office.log", true);
      ++set_up_runs;
      keeper_->SetDeadline(*process, deadline);
      while (!process->HasEnded()) std::this_thread::sleep_for(kConnectRetry);
      keeper_->ClearDeadline(*process);
      made = !process->DeadlineHit() && process->ExitCode() == kRestartExitCode;
      keeper_->End(process, kEndGrace, nullptr);
      if (made) MarkVersionStarted(root + "/profile");
    }
    if (!made) {
      RemoveLeftovers(root, sockets);
      return false;
    }
    profile_root_ = root;
    profile_sockets_ = sockets;
    keep_profile_ = cache_.usable();
  }
  return true;
}

void OfficePool::KeepPreparedProfile() {
  std::shared_lock lock(profile_mutex_);
  if (!profile_root_.empty()) cache_.Keep(profile_root_ + "/profile");
}

void OfficePool::ForgetCachedProfile() {
  std::lock_guard lock(profile_mutex_);
  if (!from_cache_) return;
  cache_.Drop();
  from_cache_ = false;
}

bool OfficePool::CopyPreparedProfile(const std::string& profile_dir, Clock::time_point deadline,
                                     bool* from_cache) {
  *from_cache = false;
  for (;;) {
    bool failed = false;  // the kept profile could not be copied
    {
      // Offices starting together copy it at the same time.
      std::shared_lock lock(profile_mutex_);
      const bool cached = from_cache_;
      if (cached || !profile_root_.empty()) {
        std::error_code ec;
        // The kept profile is copied through the cache's own checked folders; it must still
        // be complete after the copy: another process may have dropped it meanwhile.
        const bool copied =
            cached ? cache_.CopyTo(profile_dir)
                   : (std::filesystem::copy(profile_root_ + "/profile", profile_dir,
                                            std::filesystem::copy_options::recursive |
                                                std::filesystem::copy_options::copy_symlinks,
                                            ec),
                      !ec);
        if (copied) {
          *from_cache = cached;
          return true;
        }
        std::filesystem::remove_all(profile_dir, ec);
        if (!cached) return false;
        failed = true;
      }
    }
    if (failed) {
      ForgetCachedProfile();  // the pool prepares its own instead
    } else if (!MakePreparedProfile(deadline)) {
      return false;  // also when the shutdown removed it meanwhile
    }
  }
}

void OfficePool::Release(PooledOffice* office) {
  using Replacement = PooledOffice::Replacement;
  const PoolSettings settings = PoolSettings::Read();
  std::unique_ptr<PooledOffice> retired;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(offices_.begin(), offices_.end(),
                           [&](const auto& o) { return o.get() == office; });
    if (it == offices_.end()) return;  // taken by Shutdown
    bool retire = closed_ || !office->IsHealthy() || office->replacement == Replacement::kReady;
    if (!retire && office->tasks >= settings.max_tasks) {
      // Its share of work is done: it serves on until its replacement is ready, unless no
      // replacement could be started.
      if (office->replacement == Replacement::kNone) StartReplacement(office);
      retire = office->replacement == Replacement::kFailed;
    }
    if (!retire && office->replacement == Replacement::kNone && Counted() > settings.instances) {
      retire = true;  // fewer offices are wanted now
    }
    if (retire) {
      retired = Remove(office);
    } else {
      office->state = PooledOffice::State::kIdle;
    }
    freed_.notify_one();
  }
  if (retired) Retire(std::move(retired));
}

int OfficePool::Counted() const {
  int counted = static_cast<int>(replacements_.size());
  for (const auto& office : offices_) {
    if (office->replacement == PooledOffice::Replacement::kNone ||
        office->replacement == PooledOffice::Replacement::kFailed) {
      ++counted;
    }
  }
  return counted;
}

std::unique_ptr<PooledOffice> OfficePool::Remove(PooledOffice* office) {
  std::unique_ptr<PooledOffice> removed;
  auto it = std::find_if(offices_.begin(), offices_.end(),
                         [&](const auto& o) { return o.get() == office; });
  if (it != offices_.end()) {
    removed = std::move(*it);
    offices_.erase(it);
  }
  for (auto& replacement : replacements_) {
    if (replacement->replaces == office) replacement->replaces = nullptr;
  }
  return removed;
}

void OfficePool::StartReplacement(PooledOffice* office) {
  office->replacement = PooledOffice::Replacement::kStarting;
  replacements_.push_back(std::make_unique<PooledOffice>());
  replacements_.back()->replaces = office;
  to_start_.push_back(replacements_.back().get());
  if (!starter_.joinable()) starter_ = std::thread([this] { RunStarter(); });
  starter_wake_.notify_one();
}

void OfficePool::RunStarter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    starter_wake_.wait(lock, [&] { return starter_stop_ || !to_start_.empty(); });
    if (starter_stop_) return;
    PooledOffice* replacement = to_start_.front();
    to_start_.erase(to_start_.begin());
    lock.unlock();
    bool started = false;
    try {
      Start(*replacement, PoolSettings::Read());
      started = true;
    } catch (...) {
      // The office it replaces is retired at its next return, as without a replacement.
    }
    lock.lock();
    std::unique_ptr<PooledOffice> made;
    auto it = std::find_if(replacements_.begin(), replacements_.end(),
                           [&](const auto& o) { return o.get() == replacement; });
    made = std::move(*it);
    replacements_.erase(it);
    PooledOffice* replaced = made->replaces;
    made->replaces = nullptr;
    std::vector<std::unique_ptr<PooledOffice>> retired;
    if (started && !closed_) {
      made->state = PooledOffice::State::kIdle;
      offices_.push_back(std::move(made));
      if (replaced) {
        replaced->replacement = PooledOffice::Replacement::kReady;
        if (replaced->state == PooledOffice::State::kIdle) retired.push_back(Remove(replaced));
      }
    } else {
      if (replaced) replaced->replacement = PooledOffice::Replacement::kFailed;
      retired.push_back(std::move(made));
    }
    freed_.notify_all();
    lock.unlock();
    for (auto& office : retired) {
      if (office) Retire(std::move(office));
    }
    lock.lock();
  }
}

void OfficePool::Retire(std::unique_ptr<PooledOffice> office) {
  if (office->connection) {
    try {
      office->connection->Dispose();
    } catch (...) {
      // The bridge is gone already.
    }
    office->connection.reset();
  }
  if (office->process) {
    keeper_->End(office->process, kEndGrace, [root = office->root_dir, sockets = office->sockets] {
      RemoveLeftovers(root, sockets);
    });
  } else {
    RemoveLeftovers(office->root_dir, office->sockets);
  }
}

std::vector<pid_t> OfficePool::LivePids() const {
  return keeper_->LivePids();
}

void OfficePool::Shutdown() {
  std::vector<std::unique_ptr<PooledOffice>> idle;
  // Of offices in use or starting, what is needed to end them, taken under the lock: a
  // starting office's thread is still filling it in.
  struct InUse {
    std::shared_ptr<ChildProcess> process;
    std::string root_dir;
    std::vector<std::string> sockets;
    bool starting;
  };
  std::vector<InUse> busy;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    for (auto& office : offices_) {
      if (office->state == PooledOffice::State::kIdle) {
        idle.push_back(std::move(office));
      } else {
        busy.push_back({office->process, office->root_dir, office->sockets,
                        office->state == PooledOffice::State::kStarting});
      }
    }
    offices_.erase(std::remove(offices_.begin(), offices_.end(), nullptr), offices_.end());
    freed_.notify_all();
  }
  for (auto& office : idle) Retire(std::move(office));
  // Offices in use are ended under their users, whose calls then fail; those still starting
  // have nothing to finish and are killed at once (started ahead, they may never have been
  // wanted).
  for (InUse& office : busy) {
    if (office.process) {
      keeper_->End(office.process, office.starting ? std::chrono::milliseconds(0) : kEndGrace,
                   [root = std::move(office.root_dir), sockets = std::move(office.sockets)] {
                     RemoveLeftovers(root, sockets);
                   });
    }
  }
  keeper_->Shutdown(kEndGrace);
  // The offices still starting in the background have failed by now.
  {
    std::lock_guard lock(mutex_);
    starter_stop_ = true;
    starter_wake_.notify_all();
  }
  if (starter_.joinable() && starter_.get_id() != std::this_thread::get_id()) starter_.join();
  // Threads still in the pool see their offices gone and leave; the office runtime is torn
  // down after this returns, so it must not be in use any more.
  {
    std::unique_lock lock(mutex_);
    users_done_.wait_for(lock, kUsersGrace, [&] { return users_ == 0; });
  }
  // The profile kept in the user's cache stays for later pools.
  std::lock_guard lock(profile_mutex_);
  if (!profile_root_.empty()) RemoveLeftovers(profile_root_, profile_sockets_);
  profile_root_.clear();
  from_cache_ = false;
}

std::vector<std::string> OfficeSocketFiles(pid_t pid) {
  return ListeningSockets(pid);
}

std::vector<pid_t> LiveOfficePids() {
  return OfficePool::Instance().LivePids();
}

int SetUpOfficeRuns() {
  return set_up_runs.load();
}

}  // namespace velmora::office
