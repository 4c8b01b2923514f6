// What processes leave in the staging, page and temporary folders: traced to their process,
// swept once it has ended, never while it runs, never another host's, never a name of
// another shape, never through a link.
#include "service/leftovers.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_folder.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/process_access.h"
#include "support/wait.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using leftovers::Kind;

constexpr const char* kStaged = "rpt20240131174502_0123456789abcdef_";
constexpr const char* kRandom = "0123456789abcdef01234567";

// Run as a child of the tests below: holds a staging file and a private folder in the folders
// under VELMORA_LEFTOVERS_DIR as a conversion does, says so, and waits to be killed.
TEST(LeftoversHelper, HoldUntilKilled) {
  const char* dir = std::getenv("VELMORA_LEFTOVERS_DIR");
  if (!dir) GTEST_SKIP() << "runs only as a helper process";
  const std::string staging = std::string(dir) + "/staging";
  const std::string folders = std::string(dir) + "/folders";
  leftovers::Hold staging_hold(staging, Kind::kStagingFiles);
  test::WriteFile(staging + "/" + kStaged + leftovers::Tag() + ".DOC", "document");
  leftovers::Hold folder_hold(folders, Kind::kPrivateFolders);
  fs::PrivateFolder folder(folders, leftovers::Tag());
  test::WriteFile(folder.PathOf("page.asp"), "page");
  test::WriteFile(std::string(dir) + "/ready.new", leftovers::Tag());
  stdfs::rename(std::string(dir) + "/ready.new", std::string(dir) + "/ready");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// This process's owner line with another start time: a process of this host that has ended.
std::string EndedOwner() {
  std::istringstream fields(sys::ProcessOwner());
  std::string pid, start, rest;
  fields >> pid >> start;
  std::getline(fields, rest);
  return pid + " 1" + rest;
}

// A process that /proc hides (another user's, with /proc mounted hidepid=invisible, as
// systemd's ProtectProc=invisible mounts it for a service) still runs as far as anyone can
// tell: what it holds is not swept. One that is not there at all has ended.
TEST(Leftovers, AProcessHiddenByProcCountsAsRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a /proc of its own, another user";
  const std::string running = sys::ProcessOwner();
  ASSERT_FALSE(running.empty());
  // The same line with a pid that no process has (above the largest the kernel hands out).
  const std::string none = "4194305" + running.substr(running.find(' '));
  const pid_t child = ::fork();
  if (child == 0) {
    // In a mount namespace of its own, the user nobody, with a /proc that hides root's
    // processes. Exit status: 0 when both are judged right, else what went wrong.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", 0, "hidepid=invisible") != 0) {
      ::_exit(10);
    }
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(11);
    if (::access(("/proc/" + std::to_string(::getppid())).c_str(), F_OK) == 0) ::_exit(12);
    if (sys::OwnerOf(running) != sys::OwnerState::kRunning) ::_exit(1);
    if (sys::OwnerOf(none) != sys::OwnerState::kGone) ::_exit(2);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "no /proc of its own can be mounted here";
  EXPECT_NE(WEXITSTATUS(status), 12) << "/proc did not hide the parent";
  EXPECT_NE(WEXITSTATUS(status), 1) << "a running process that /proc hides was judged ended";
  EXPECT_NE(WEXITSTATUS(status), 2) << "a process that is not there was judged running";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

TEST(Leftovers, WhatAnEndedProcessOfThisHostLeftGoesAndNothingElse) {
  test::TempDir dir;
  const std::string staging = dir / "staging";
  const std::string folders = dir / "folders";
  const std::string outside = dir / "outside";
  for (const std::string& f : {staging, folders, outside}) stdfs::create_directory(f);
  test::WriteFile(outside + "/victim", "precious");

  // deadbeef: ended on this host; 0badc0de: another host's; 12345678: no owner file.
  test::WriteFile(staging + "/.velmora-run-deadbeef", EndedOwner() + "\n");
  test::WriteFile(folders + "/.velmora-run-deadbeef", EndedOwner() + "\n");
  const std::string elsewhere = "1 1 - - another-host/0123\n";
  test::WriteFile(staging + "/.velmora-run-0badc0de", elsewhere);
  test::WriteFile(folders + "/.velmora-run-0badc0de", elsewhere);

  struct Entry {
    std::string folder;
    std::string name;
    enum { kFile, kFolder, kLink } what;
    bool swept;
  };
  const std::vector<Entry> entries = {
      {staging, std::string(kStaged) + "deadbeef.DOC", Entry::kFile, true},
      {staging, std::string(kStaged) + "deadbeef.XLS", Entry::kFile, true},
      // A link under the name goes itself; what it points at stays.
      {staging, std::string(kStaged) + "deadbeef.xls", Entry::kLink, true},
      {staging, std::string(kStaged) + "0badc0de.DOC", Entry::kFile, false},
      {staging, std::string(kStaged) + "12345678.DOC", Entry::kFile, false},
      {staging, "rpt20240131174502_0123456789abcdef.DOC", Entry::kFile, false},
      {staging, "report_deadbeef.DOC", Entry::kFile, false},
      {staging, std::string(".velmora-deadbeef-") + kRandom, Entry::kFolder, false},
      {folders, std::string(".velmora-deadbeef-") + kRandom, Entry::kFolder, true},
      {folders, std::string(".velmora-deadbeef-") + "a0000000000000000000000b", Entry::kLink,
       false},
      {folders, std::string(".velmora-0badc0de-") + kRandom, Entry::kFolder, false},
      {folders, std::string(".velmora-12345678-") + kRandom, Entry::kFolder, false},
      {folders, std::string(".velmora-") + kRandom, Entry::kFolder, false},
      // A page of an ended process carries its tag too.
      {folders, std::string(kStaged) + "deadbeef.asp", Entry::kFile, false},
  };
  for (const Entry& e : entries) {
    const std::string path = e.folder + "/" + e.name;
    if (e.what == Entry::kFile) test::WriteFile(path, "x");
    if (e.what == Entry::kFolder) {
      stdfs::create_directory(path);
      stdfs::create_directory(path + "/pictures");
      test::WriteFile(path + "/pictures/p.png", "x");
    }
    if (e.what == Entry::kLink) {
      stdfs::create_symlink(e.name.starts_with("rpt") ? outside + "/victim" : outside, path);
    }
  }

  // A process that still runs, holding what a conversion holds.
  test::ScopedVariable helper_dir("VELMORA_LEFTOVERS_DIR", dir.path().c_str());
  const std::string self = stdfs::read_symlink("/proc/self/exe").string();
  test::BackgroundProgram helper({"--gtest_filter=LeftoversHelper.HoldUntilKilled"}, self);
  ASSERT_TRUE(
      test::WaitUntil([&] { return Exists(dir / "ready") || ::kill(helper.pid(), 0) != 0; }));
  ASSERT_TRUE(Exists(dir / "ready")) << helper.Wait().out;
  const std::string tag = test::ReadFile(dir / "ready");
  std::vector<std::string> live = {staging + "/.velmora-run-" + tag,
                                   staging + "/" + kStaged + tag + ".DOC",
                                   folders + "/.velmora-run-" + tag};
  for (const fs::FolderEntry& e : fs::ListFolder(folders)) {
    if (leftovers::IsPrivateFolderName(e.name, tag)) live.push_back(folders + "/" + e.name);
  }
  ASSERT_EQ(live.size(), 4u);

  leftovers::Sweep(staging, Kind::kStagingFiles);
  leftovers::Sweep(folders + "/", Kind::kPrivateFolders);
  for (const Entry& e : entries) {
    EXPECT_EQ(Exists(e.folder + "/" + e.name), !e.swept) << e.name;
  }
  EXPECT_EQ(test::ReadFile(outside + "/victim"), "precious");
  EXPECT_FALSE(Exists(staging + "/.velmora-run-deadbeef"));
  EXPECT_FALSE(Exists(folders + "/.velmora-run-deadbeef"));
  EXPECT_TRUE(Exists(staging + "/.velmora-run-0badc0de"));
  EXPECT_TRUE(Exists(folders + "/.velmora-run-0badc0de"));
  for (const std::string& path : live) EXPECT_TRUE(Exists(path)) << "of a live process: " << path;

  // Killed, its process leaves everything; the next sweep takes it, owner files last.
  helper.Signal(SIGKILL);
  int signal = 0;
  helper.Wait(&signal);
  ASSERT_EQ(signal, SIGKILL);
  leftovers::Sweep(staging, Kind::kStagingFiles);
  leftovers::Sweep(folders, Kind::kPrivateFolders);
  for (const std::string& path : live) EXPECT_FALSE(Exists(path)) << path;
  for (const Entry& e : entries) {
    if (!e.swept) {
      EXPECT_TRUE(Exists(e.folder + "/" + e.name)) << e.name;
    }
  }
}

// The staging file and the private copy are full copies of a document: its owner's alone.
TEST(Leftovers, CopiesOfTheDocumentAreTheOwnersAlone) {
  test::TestInstallation install;
  ConversionService process;
  const std::string name = CProcessTestAccess::MakeStagedName(process, "DOC");
  std::vector<Variant> chunks = {Variant(Bytes(100, 7))};
  ASSERT_EQ(CProcessTestAccess::PutDoc(process, name, 100, chunks), "");
  fs::PrivateFolder folder(install.install_path(), leftovers::Tag());
  const std::string copy = folder.CopyIn(install.staging_dir() + name, name);
  for (const std::string& path : {install.staging_dir() + name, copy}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

}  // namespace
}  // namespace velmora
