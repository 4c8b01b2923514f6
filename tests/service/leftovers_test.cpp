// What processes leave in the staging, page and temporary folders: traced to their process,
// swept once it has ended, never while it runs, never another host's, never a name of
// another shape, never through a link.
#include "service/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/owner_files.h"
#include "platform/private_folder.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/folder_swap.h"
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

// This process's owner line with one field (0 pid, 1 start, 2 boot, 3 pid namespace, 4 host)
// replaced.
std::string OwnerWith(std::size_t field, const std::string& value) {
  std::istringstream in(sys::ProcessOwner());
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  fields.at(field) = value;
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : " ") + f;
  return line;
}

// Gives path (itself, not what a link names) to the other user of the tests.
void GiveAway(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), test::kOtherUser, test::kOtherUser), 0) << path;
}

// A file of size bytes that takes no room on disk.
void MakeSparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0) << path;
  ::close(fd);
}

constexpr off_t kHuge = off_t{6} << 30;

// Counts what the sweeps ask of the system: the most bytes any read of a small file asked
// for and got, and the listings of each folder.
class CountingEnv : public EnvWrapper {
 public:
  std::optional<fs::OwnFileStart> ReadOwnFile(const std::string& path, std::size_t limit) override {
    auto start = EnvWrapper::ReadOwnFile(path, limit);
    std::lock_guard lock(mutex_);
    most_asked = std::max(most_asked, limit);
    if (start) most_read = std::max(most_read, start->text.size());
    return start;
  }
  std::vector<fs::FolderEntry> ListFolder(const std::string& folder) override {
    {
      std::lock_guard lock(mutex_);
      ++listings[folder];
    }
    return EnvWrapper::ListFolder(folder);
  }
  int Listings(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return listings[folder];
  }

  std::size_t most_asked = 0;
  std::size_t most_read = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, int> listings;
};

// A small file of this user's is read without following a link and without waiting, and
// never beyond the limit; anything else is never read.
TEST(LeftoversOwnFiles, OnlyAPlainFileOfThisUsersIsReadAndOnlyUpToTheLimit) {
  test::TempDir dir;
  const std::string own = dir / "own";
  test::WriteFile(own, "1 2 3 4 host\n");
  const std::string huge = dir / "huge";
  MakeSparse(huge, kHuge);
  const std::string others = dir / "others";
  test::WriteFile(others, "1 2 3 4 host\n");
  GiveAway(others);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string others_fifo = dir / "others-fifo";
  ASSERT_EQ(::mkfifo(others_fifo.c_str(), 0666), 0);
  GiveAway(others_fifo);
  const std::string link = dir / "link";
  stdfs::create_symlink(own, link);
  const std::string folder = dir / "folder";
  stdfs::create_directory(folder);
  const std::string device = "/dev/zero";

  struct Case {
    std::string path;
    bool read;
    std::size_t size;
  };
  const Case cases[] = {
      {own, true, 13},
      {huge, true, static_cast<std::size_t>(kHuge)},
      {others, false, 0},
      {fifo, false, 0},
      {others_fifo, false, 0},
      {link, false, 0},
      {folder, false, 0},
      {device, false, 0},
      {dir / "missing", false, 0},
  };
  test::Watchdog watchdog("reading the small files", std::chrono::seconds(60));
  for (const Case& c : cases) {
    const auto start = CurrentEnv().ReadOwnFile(c.path, 512);
    ASSERT_EQ(start.has_value(), c.read) << c.path;
    if (!start) continue;
    EXPECT_EQ(start->size, c.size) << c.path;
    EXPECT_EQ(start->text.size(), std::min<std::size_t>(c.size, 512)) << c.path;
  }
  EXPECT_TRUE(CurrentEnv().IsOwnEntry(own));
  EXPECT_TRUE(CurrentEnv().IsOwnEntry(link));
  EXPECT_FALSE(CurrentEnv().IsOwnEntry(others));
  EXPECT_FALSE(CurrentEnv().IsOwnEntry(dir / "missing"));
}

// What an owner line tells of its process: only one of this host, this boot and this pid
// namespace can be judged ended; what cannot be told counts as alive.
TEST(LeftoversOwnFiles, OnlyAProcessOfThisHostAndBootIsEverJudgedEnded) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  struct Case {
    std::string owner;
    sys::OwnerState state;
  };
  const Case cases[] = {
      {sys::ProcessOwner(), sys::OwnerState::kRunning},
      // Its pid with another start time: a process that ended, whose pid came again.
      {OwnerWith(1, "1"), sys::OwnerState::kGone},
      {OwnerWith(0, std::to_string(child)), sys::OwnerState::kGone},
      // Another boot of a machine of the same name and identity: an earlier boot of this
      // one, or a clone of it sharing the folders, which nothing tells apart.
      {OwnerWith(2, "00000000-0000-4000-8000-000000000000"), sys::OwnerState::kElsewhere},
      {OwnerWith(2, "-"), sys::OwnerState::kElsewhere},
      {OwnerWith(3, "pid:[1]"), sys::OwnerState::kElsewhere},
      {OwnerWith(4, "another-host/0123"), sys::OwnerState::kElsewhere},
      {"", sys::OwnerState::kUnreadable},
      {"12 34", sys::OwnerState::kUnreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::OwnerOf(c.owner), c.state) << c.owner;
  }
}

// Where /proc hides other users' processes (hidepid), a process whose stat cannot be read
// may still run: it counts as alive. Judged by the other user in a mount namespace of its
// own with such a /proc, of this process, which runs.
TEST(LeftoversOwnFiles, AProcessThatProcHidesCountsAsAlive) {
  const std::string owner = sys::ProcessOwner();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0) {
      ::_exit(10);
    }
    if (::setgid(test::kOtherUser) != 0 || ::setuid(test::kOtherUser) != 0) ::_exit(11);
    const std::string stat = "/proc/" + owner.substr(0, owner.find(' ')) + "/stat";
    if (::access(stat.c_str(), F_OK) == 0) ::_exit(12);  // not hidden after all
    const sys::OwnerState state = sys::OwnerOf(owner);
    ::_exit(state == sys::OwnerState::kRunning ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 10) {
    GTEST_SKIP() << "no /proc with hidepid can be mounted here (" << WEXITSTATUS(status) << ")";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a hidden live process was judged ended";
}

// Another local user plants things beside a sweep's folders, in a private temporary folder
// standing for the shared one: a FIFO and a sparse file of gigabytes under owner file names,
// owner files naming an ended process for tags whose entries are the sweeping user's, and
// entries of their own under the tag of a process that did end. The sweep hangs on nothing,
// reads no more than a few hundred bytes of any file, and removes only what an owner file of
// the sweeping user's, naming a process of this host and boot that ended, traces to it, when
// that is the sweeping user's too.
TEST(LeftoversPlants, NothingAnotherUserPlantsSteersOrStopsTheSweep) {
  test::TempDir temp;
  test::ScopedVariable tmpdir("TMPDIR", temp.path().c_str());
  const std::string staging = temp / "staging";
  stdfs::create_directory(staging);
  const std::string folders = leftovers::TemporaryFolder();
  ASSERT_EQ(stdfs::path(folders), temp.path());

  struct Plant {
    std::string tag;
    enum { kFifo, kHuge, kLine, kNone } owner_file;
    std::string owner;     // kLine: the owner line
    bool owner_is_theirs;  // the owner file is the other user's
    bool entries_theirs;   // the entries under the tag are the other user's
    bool swept;
    const char* what;
  };
  const Plant plants[] = {
      {"00000000", Plant::kFifo, "", true, false, false, "a FIFO of theirs as owner file"},
      {"10000000", Plant::kFifo, "", false, false, false, "a FIFO of ours as owner file"},
      {"11111111", Plant::kHuge, "", true, false, false, "a sparse 6 GB owner file of theirs"},
      {"11111112", Plant::kHuge, "", false, false, false, "a sparse 6 GB owner file of ours"},
      {"22222222", Plant::kLine, EndedOwner(), true, false, false,
       "their owner file naming an ended process"},
      {"33333333", Plant::kLine, EndedOwner(), false, true, false,
       "entries of theirs under an ended process's tag"},
      {"44444444", Plant::kLine, OwnerWith(2, "00000000-0000-4000-8000-000000000000"), false, false,
       false, "an owner of another boot of this host's name and identity"},
      {"55555555", Plant::kLine, OwnerWith(3, "pid:[1]"), false, false, false,
       "an owner of another pid namespace"},
      {"66666666", Plant::kLine, EndedOwner(), false, false, true,
       "ours, of a process of this host and boot that ended"},
  };
  for (const Plant& p : plants) {
    for (const std::string& folder : {staging, folders}) {
      const std::string owner_file = folder + "/.velmora-run-" + p.tag;
      if (p.owner_file == Plant::kFifo) {
        ASSERT_EQ(::mkfifo(owner_file.c_str(), 0666), 0);
      }
      if (p.owner_file == Plant::kHuge) MakeSparse(owner_file, kHuge);
      if (p.owner_file == Plant::kLine) test::WriteFile(owner_file, p.owner + "\n");
      if (p.owner_is_theirs) GiveAway(owner_file);
    }
    const std::string staged = staging + "/" + kStaged + p.tag + ".DOC";
    test::WriteFile(staged, "document");
    const std::string folder = folders + "/.velmora-" + p.tag + "-" + kRandom;
    stdfs::create_directory(folder);
    test::WriteFile(folder + "/copy.doc", "document");
    if (p.entries_theirs) {
      GiveAway(staged);
      GiveAway(folder + "/copy.doc");
      GiveAway(folder);
    }
  }

  CountingEnv counting;
  {
    ScopedEnv env(&counting);
    test::Watchdog watchdog("the sweep", std::chrono::seconds(60));
    leftovers::Sweep(staging, Kind::kStagingFiles);
    leftovers::Sweep(folders, Kind::kPrivateFolders);
  }
  EXPECT_LE(counting.most_asked, 512u);
  EXPECT_LE(counting.most_read, 512u);
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(Exists(staging + "/" + kStaged + p.tag + ".DOC"), !p.swept);
    EXPECT_EQ(Exists(folders + "/.velmora-" + p.tag + "-" + kRandom), !p.swept);
    for (const std::string& folder : {staging, folders}) {
      EXPECT_EQ(Exists(folder + "/.velmora-run-" + p.tag), !p.swept);
    }
  }
}

// Someone reads this process's tag off its page names and puts an owner file under that
// name, naming an ended process, into a folder while this process has nothing there:
// the process takes another tag there, its own owner file is a new one, and a sweep leaves
// what it makes. Whoever planted it, the other user or a run of this user's.
TEST(LeftoversPlants, AnOwnerFilePlantedForALiveTagSpeaksForNobody) {
  for (const bool theirs : {true, false}) {
    SCOPED_TRACE(theirs ? "planted by another user" : "planted by this user");
    test::TempDir dir;
    const std::string folder = dir.path().string();
    // Used before: the folder's first sweep is behind it.
    { leftovers::Hold before(folder, Kind::kPrivateFolders); }
    const std::string planted = folder + "/.velmora-run-" + leftovers::Tag();
    ASSERT_FALSE(Exists(planted));
    test::WriteFile(planted, EndedOwner() + "\n");
    if (theirs) GiveAway(planted);
    {
      leftovers::Hold hold(folder, Kind::kPrivateFolders);
      EXPECT_NE(hold.tag(), leftovers::Tag());
      fs::PrivateFolder live(folder, hold.tag());
      hold.Track(live.name());
      test::WriteFile(live.PathOf("copy.doc"), "document");
      EXPECT_EQ(test::ReadFile(folder + "/.velmora-run-" + hold.tag()), sys::ProcessOwner() + "\n");
      leftovers::Sweep(folder, Kind::kPrivateFolders);
      EXPECT_TRUE(Exists(live.PathOf("copy.doc")));
      EXPECT_TRUE(Exists(folder + "/.velmora-run-" + hold.tag()));
    }
    // Another user's file is never touched; one of this user's naming an ended process with
    // nothing under its tag is swept.
    EXPECT_EQ(Exists(planted), theirs);
  }
}

// A hold that ends looks only at what the process made under it, never lists the folder
// (a page folder may hold many thousands of pages), and takes its owner file with it when
// nothing it made is left.
TEST(Leftovers, AHoldListsNoFolderWhenItEnds) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  for (int i = 0; i < 50; ++i) test::WriteFile(folder + "/page" + std::to_string(i) + ".asp", "x");
  CountingEnv counting;
  ScopedEnv env(&counting);
  { leftovers::Hold first(folder, Kind::kPrivateFolders); }
  const int swept = counting.Listings(folder);
  EXPECT_EQ(swept, 1) << "the first hold sweeps the folder once";
  for (int i = 0; i < 20; ++i) {
    leftovers::Hold hold(folder, Kind::kPrivateFolders);
    fs::PrivateFolder scratch(folder, hold.tag());
    hold.Track(scratch.name());
  }
  EXPECT_EQ(counting.Listings(folder), swept);
  EXPECT_FALSE(Exists(folder + "/.velmora-run-" + leftovers::Tag()));
}

}  // namespace
}  // namespace velmora
