#include "platform/libreoffice/prepared_profile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/libreoffice/office_connection.h"
#include "platform/libreoffice/office_root.h"
#include "platform/libreoffice/office_sandbox.h"
#include "platform/libreoffice/stale_roots.h"
#include "platform/system.h"

namespace velmora::office {

namespace {

// The offices started to set a fresh profile up, in this process.
std::atomic<int> set_up_runs{0};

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

PreparedProfile::PreparedProfile(ProcessKeeper& keeper, std::function<bool()> closed)
    : keeper_(keeper), closed_(std::move(closed)) {}

bool PreparedProfile::Make(Clock::time_point deadline) {
  {
    // Made already (the common case): offices starting together must not queue here one
    // behind the other's copy, which the exclusive lock would make them do.
    std::shared_lock shared(mutex_);
    if (!root_.empty() || from_cache_) return true;
  }
  std::lock_guard lock(mutex_);
  // Made once the shutdown has removed it, it would outlive the pool.
  if (closed_()) return false;
  if (!root_.empty() || from_cache_) return true;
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
    try {
      WriteOwner(root);
    } catch (...) {
      RemoveLeftovers(root, {});
      return false;
    }
    const std::string profile_url = FileUrl(root + "/profile");
    std::vector<std::string> sockets = ProfilePipeSockets(profile_url);
    WriteLines(root + "/sockets", sockets);
    std::string failed;
    bool made = MakeOfficeFolders(root, &failed) == 0;
    if (made) {
      // An office on a fresh profile sets it up and ends, asking to be started again; it is
      // confined as the pool's offices are. When it may not start, the office that would
      // start from its profile is told why.
      const SandboxPolicy sandbox = OfficePolicy(root, PoolSettings::Read());
      std::shared_ptr<ChildProcess> process;
      try {
        process = keeper_.Spawn(kOfficeProgram, OfficeArguments(root, ""), OfficeEnvironment(root),
                                root + "/office.log", true, &sandbox);
      } catch (const Error&) {
        RemoveLeftovers(root, sockets);
        return false;
      }
      ++set_up_runs;
      keeper_.SetDeadline(*process, deadline);
      while (!process->HasEnded()) std::this_thread::sleep_for(kConnectRetry);
      keeper_.ClearDeadline(*process);
      made = !process->DeadlineHit() && process->ExitCode() == kRestartExitCode;
      keeper_.End(process, kEndGrace, nullptr);
      if (made) MarkVersionStarted(root + "/profile");
    }
    if (!made) {
      RemoveLeftovers(root, sockets);
      return false;
    }
    root_ = root;
    sockets_ = sockets;
    keep_ = cache_.usable();
  }
  return true;
}

void PreparedProfile::Keep() {
  std::shared_lock lock(mutex_);
  if (!root_.empty()) cache_.Keep(root_ + "/profile");
}

void PreparedProfile::ForgetCached() {
  std::lock_guard lock(mutex_);
  if (!from_cache_) return;
  cache_.Drop();
  from_cache_ = false;
}

bool PreparedProfile::CopyTo(const std::string& profile_dir, Clock::time_point deadline,
                             bool* from_cache) {
  *from_cache = false;
  for (;;) {
    bool failed = false;  // the kept profile could not be copied
    {
      // Offices starting together copy it at the same time.
      std::shared_lock lock(mutex_);
      const bool cached = from_cache_;
      if (cached || !root_.empty()) {
        std::error_code ec;
        // The kept profile is copied through the cache's own checked folders; it must still
        // be complete after the copy: another process may have dropped it meanwhile.
        const bool copied =
            cached ? cache_.CopyTo(profile_dir)
                   : (std::filesystem::copy(root_ + "/profile", profile_dir,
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
      ForgetCached();  // the pool prepares its own instead
    } else if (!Make(deadline)) {
      return false;  // also when the shutdown removed it meanwhile
    }
  }
}

void PreparedProfile::KeepOnce() {
  if (keep_.exchange(false)) Keep();
}

void PreparedProfile::Remove() {
  std::lock_guard lock(mutex_);
  if (!root_.empty()) RemoveLeftovers(root_, sockets_);
  root_.clear();
  from_cache_ = false;
}

int SetUpOfficeRuns() {
  return set_up_runs.load();
}

}  // namespace velmora::office
