// The confinement of the offices (office_sandbox.h), with real offices: what a program
// started as an office may reach, what the offices of real conversions run under, their
// memory limit, their environment, a system that refuses the confinement, and the pages,
// which are the same with and without it.
#include "platform/libreoffice/office_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/libreoffice/office_root.h"
#include "platform/libreoffice/process_keeper.h"
#include "platform/office_application.h"
#include "platform/pool_settings.h"
#include "platform/process_state.h"
#include "support/fixtures.h"
#include "support/office_probe.h"

namespace velmora {
namespace {

using test::ReadFile;
using test::SamplePath;
using test::TempDir;
using test::TestInstallation;
using test::WriteFile;

// The Landlock ABI of the running kernel; 0 without Landlock.
long KernelLandlockAbi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi < 0 ? 0 : abi;
}

// A profile root made as the pool makes an office's.
class ProbeRoot {
 public:
  ProbeRoot() : root_(dir_ / "velmora-office-probe") {
    std::filesystem::create_directory(root_);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    std::string failed;
    EXPECT_EQ(office::MakeOfficeFolders(root_, &failed), 0) << failed;
  }
  const std::string& path() const { return root_; }

 private:
  TempDir dir_;
  std::string root_;
};

// Runs program as the pool runs an office on root, under the settings of the registry in
// force (the same environment, network namespace and confinement, through the same code),
// with args; its output.
std::string RunAsOffice(const std::string& program, const std::string& root,
                        const std::vector<std::string>& args) {
  office::ProcessKeeper keeper;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const office::SandboxPolicy policy = office::OfficePolicy(root, office::PoolSettings::Read());
  const std::string log = root + "/office.log";
  auto child = keeper.Spawn(program, argv, office::OfficeEnvironment(root), log,
                            /*no_network=*/true, &policy);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!child->HasEnded() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(child->HasEnded());
  EXPECT_EQ(child->ExitCode(), 0) << ReadFile(log);
  return ReadFile(log);
}

// The outcome of each attempt of the probe ("allowed" or "refused"), by name.
std::map<std::string, std::string> Outcomes(const std::string& output) {
  std::map<std::string, std::string> outcomes;
  std::istringstream lines(output);
  std::string name, outcome;
  while (lines >> name >> outcome) {
    outcomes[name] = outcome;
    if (outcome == "refused") lines >> outcome;  // its error number
  }
  return outcomes;
}

// A unix socket listening at a path, as a service of the host's user would.
class Listener {
 public:
  explicit Listener(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  int fd_;
};

struct ProbeCase {
  const char* name;
  const char* kind;   // of the probe's attempts
  const char* where;  // store, page, other, outside, socket, own, own_write or "" (none)
  bool refused;       // when confined
  long min_abi;       // the Landlock ABI that refuses it (0: any system)
};

// A program started exactly as an office is reaches nothing but its own root: not the store,
// not a page, not a file of another folder; it writes nowhere else, traces no process and
// connects to no socket of the host's; without the confinement it could do all of it.
TEST(OfficeSandboxTest, AProbeStartedAsAnOfficeReachesOnlyItsOwnRoot) {
  const std::vector<ProbeCase> cases = {
      {"store", "read", "store", true, 0},           {"page", "read", "page", true, 0},
      {"other_folder", "read", "other", true, 0},    {"write_outside", "write", "outside", true, 0},
      {"socket", "connect", "socket", true, 0},      {"ptrace", "ptrace", "", true, 0},
      {"signal_host", "signal", "", true, 6},        {"own_file", "read", "own", false, 0},
      {"own_write", "write", "own_write", false, 0},
  };
  for (const char* mode : {"auto", "off"}) {
    SCOPED_TRACE(mode);
    TestInstallation install({std::string("\"OfficeSandbox\"=\"") + mode + "\""});
    TempDir other;
    ProbeRoot root;
    const std::string store = install.install_path() + "/reports.db";
    WriteFile(store, "the store");
    const std::string page = install.PlacePage("rpt20240131174502_0123456789abcdef.asp");
    WriteFile(other / "secret.txt", "another folder's");
    WriteFile(root.path() + "/own.txt", "its own");
    Listener listener(other / "host.sock");
    const std::map<std::string, std::string> where = {{"store", store},
                                                      {"page", page},
                                                      {"other", other / "secret.txt"},
                                                      {"outside", other / "written.txt"},
                                                      {"socket", other / "host.sock"},
                                                      {"own", root.path() + "/own.txt"},
                                                      {"own_write", root.path() + "/tmp/made.txt"},
                                                      {"", ""}};
    std::vector<std::string> attempts;
    for (const ProbeCase& c : cases) {
      attempts.push_back(std::string(c.kind) + ":" + c.name + ":" + where.at(c.where));
    }
    const auto outcomes = Outcomes(RunAsOffice(VELMORA_CONFINED_PROBE, root.path(), attempts));
    const bool confined = std::string(mode) != "off";
    for (const ProbeCase& c : cases) {
      const bool refused = confined && c.refused && KernelLandlockAbi() >= c.min_abi;
      EXPECT_EQ(outcomes.count(c.name) ? outcomes.at(c.name) : "missing",
                refused ? "refused" : "allowed")
          << c.name;
    }
    EXPECT_FALSE(confined && std::filesystem::exists(other / "written.txt"));
  }
}

// The office of a real conversion runs with no new privileges, a system call filter and its
// memory limit, or without the confinement when it is off; its environment carries nothing
// of the host's but its language and time zone.
TEST(OfficeSandboxTest, TheOfficeOfAConversionRunsConfined) {
  struct Case {
    const char* mode;
    const char* no_new_privs;
    const char* seccomp;
  };
  // What the caller's environment would bring into the office: another runtime's
  // bootstrap, which made the office end while starting, a preloaded library, a password.
  test::ScopedVariable bootstrap("URE_BOOTSTRAP",
                                 "vnd.sun.star.pathname:/nonexistent/velmora/fundamentalrc");
  test::ScopedVariable uno_path("UNO_PATH", "/nonexistent/velmora/program");
  test::ScopedVariable preload("LD_PRELOAD", "/nonexistent/velmora/libpreloaded.so");
  test::ScopedVariable dsn("VELMORA_DSN", "ConnectString={Pwd=secret};Language=ENG");
  for (const Case& c : {Case{"auto", "1", "2"}, Case{"off", "0", "0"}}) {
    SCOPED_TRACE(c.mode);
    offices::Reset();
    TestInstallation install(
        {std::string("\"OfficeSandbox\"=\"") + c.mode + "\"", "\"OfficeMemoryLimit\"=\"900\""});
    TempDir dir;
    auto app = CreatePooledOfficeApplication("Word.Application");
    app->ConvertToPage(SamplePath("report.doc"), dir / "page.asp", 8);
    EXPECT_NE(ReadFile(dir / "page.asp").find("Quarterly"), std::string::npos);
    const pid_t pid = office::LeasedOfficePid(*app);
    std::map<std::string, std::string> status;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::size_t value = line.find_first_not_of(" \t", colon + 1);
      status[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    EXPECT_EQ(status["NoNewPrivs"], c.no_new_privs);
    EXPECT_EQ(status["Seccomp"], c.seccomp);
    const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
    EXPECT_NE(limits.find(std::to_string(900LL << 20)), std::string::npos) << limits;
    std::string environ = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    for (char& ch : environ) {
      if (ch == '\0') ch = '\n';
    }
    for (const char* name : {"URE_BOOTSTRAP=", "UNO_PATH=", "LD_PRELOAD=", "VELMORA_DSN="}) {
      EXPECT_EQ(("\n" + environ).find(std::string("\n") + name), std::string::npos) << name;
    }
  }
}

// A Rich Text document (admitted as a Word document) showing a picture of width by height
// pixels, all black: a small file whose picture takes width * height * 3 bytes and more in
// the office.
std::string LargePictureDocument(unsigned width, unsigned height) {
  std::string raw;
  const std::string row(1 + width * 3, '\0');
  for (unsigned y = 0; y < height; ++y) raw += row;
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9),
            Z_OK);
  packed.resize(size);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc));
  };
  const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                          chunk("IDAT", packed) + chunk("IEND", "");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : png) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 A large picture\\par{\\pict\\pngblip\\picw" +
         std::to_string(width) + "\\pich" + std::to_string(height) + " " + hex + "}\\par}";
}

// A document that needs more memory than the office may have fails alone, saying so; its
// office is replaced, and the next document converts.
TEST(OfficeSandboxTest, ADocumentBeyondTheMemoryLimitFailsAloneAndTheNextConverts) {
  TestInstallation install({"\"OfficeMemoryLimit\"=\"300\""});
  TempDir dir;
  const std::string large = dir / "rpt20240131174502.DOC";
  WriteFile(large, LargePictureDocument(12000, 12000));
  auto app = CreatePooledOfficeApplication("Word.Application");
  const pid_t first = office::LeasedOfficePid(*app);
  const Error e = test::CaptureError([&] { app->ConvertToPage(large, dir / "large.asp", 8); });
  EXPECT_EQ(e.number(), errc::kInvalidCall);
  EXPECT_EQ(e.description(),
            "The office ended during Open: the office ran out of its memory limit "
            "(OfficeMemoryLimit, 300 MB)");
  EXPECT_FALSE(std::filesystem::exists(dir / "large.asp"));
  app.reset();

  auto next = CreatePooledOfficeApplication("Word.Application");
  EXPECT_NE(office::LeasedOfficePid(*next), first);
  next->ConvertToPage(SamplePath("report.doc"), dir / "report.asp", 8);
  EXPECT_NE(ReadFile(dir / "report.asp").find("Quarterly"), std::string::npos);
}

// Run as a helper process on a system that refuses Landlock: a system call filter makes
// landlock_create_ruleset fail as on a kernel without it, before the pool is made. Two
// conversions, each written as a line to VELMORA_SANDBOX_HELPER_OUT.
TEST(OfficeSandboxHelper, Run) {
  const char* out = std::getenv("VELMORA_SANDBOX_HELPER_OUT");
  if (!out) GTEST_SKIP() << "runs only as a helper process";
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1), 0);
  ASSERT_EQ(seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0), 0);
  ASSERT_EQ(seccomp_load(ctx), 0);
  seccomp_release(ctx);
  std::ofstream lines(out);
  TempDir dir;
  for (int i = 0; i < 2; ++i) {
    try {
      auto app = CreatePooledOfficeApplication("Word.Application");
      app->ConvertToPage(SamplePath("report.doc"), dir / "page.asp", 8);
      lines << (ReadFile(dir / "page.asp").find("Quarterly") != std::string::npos ? "converted"
                                                                                  : "no page")
            << std::endl;
    } catch (const Error& e) {
      lines << "error " << e.number() << ": " << e.description() << std::endl;
    }
  }
}

// Where the kernel cannot confine the offices, OfficeSandbox decides: required starts none
// (error 429, saying why); auto converts without the missing part and says so once on
// standard error.
TEST(OfficeSandboxTest, AKernelThatRefusesLandlockIsRequiredOrSaidOnce) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string missing =
      "this system's kernel offers no Landlock to confine their files "
      "(landlock_create_ruleset: Function not implemented)";
  struct Case {
    const char* mode;
    std::string lines;
    int notices;
  };
  const std::string refused =
      "error 429: The office is not started: offices must run confined "
      "(OfficeSandbox=required), and " +
      missing + "\n";
  for (const Case& c :
       {Case{"required", refused + refused, 0}, Case{"auto", "converted\nconverted\n", 1}}) {
    SCOPED_TRACE(c.mode);
    TestInstallation install({std::string("\"OfficeSandbox\"=\"") + c.mode + "\""});
    TempDir dir;
    test::ScopedVariable out("VELMORA_SANDBOX_HELPER_OUT", (dir / "lines").c_str());
    const test::CliResult run =
        test::RunCliProgram(self, {"--gtest_filter=OfficeSandboxHelper.Run"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir / "lines"), c.lines);
    const std::string notice =
        "velmora: offices run without a part of their confinement (OfficeSandbox=auto): " +
        missing + "\n";
    int notices = 0;
    for (std::size_t at = run.err.find(notice); at != std::string::npos;
         at = run.err.find(notice, at + 1)) {
      ++notices;
    }
    EXPECT_EQ(notices, c.notices) << run.err;
  }
}

// The files of a folder, by name, with their bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : test::Files(folder)) {
    contents[name] = ReadFile(folder + "/" + name);
  }
  return contents;
}

// Every sample and fixture becomes the same page, with the same pictures, or is refused with
// the same message, with the confinement and without it.
TEST(OfficeSandboxTest, EveryFixtureMakesTheSamePageConfinedOrNot) {
  std::vector<std::string> documents;
  for (const std::string folder : {"", "fixtures/", "fixtures/corpus/"}) {
    for (const std::string& name : test::Files(SamplePath(folder))) {
      const std::string ext = std::filesystem::path(name).extension().string();
      if (ext == ".doc" || ext == ".xls") documents.push_back(folder + name);
    }
  }
  ASSERT_GE(documents.size(), 20u);
  std::map<std::string, std::map<std::string, std::string>> pages[2];
  int run = 0;
  for (const char* mode : {"auto", "off"}) {
    offices::Reset();
    TestInstallation install({std::string("\"OfficeSandbox\"=\"") + mode + "\""});
    for (const std::string& document : documents) {
      TempDir dir;
      const bool word = document.ends_with(".doc");
      std::string outcome = "converted";
      try {
        auto app = CreatePooledOfficeApplication(word ? "Word.Application" : "Excel.Application");
        app->ConvertToPage(SamplePath(document), dir / "rpt20240131174502_0123456789abcdef.asp",
                           word ? 8 : 44);
      } catch (const Error& e) {
        outcome = e.description();
      }
      pages[run][document] = Contents(dir.path().string());
      pages[run][document]["outcome"] = outcome;
    }
    ++run;
  }
  int converted = 0;
  for (const std::string& document : documents) {
    if (pages[0][document]["outcome"] == "converted") ++converted;
    EXPECT_EQ(pages[0][document]["outcome"], pages[1][document]["outcome"]) << document;
    EXPECT_EQ(pages[0][document].size(), pages[1][document].size()) << document;
    EXPECT_TRUE(pages[0][document] == pages[1][document]) << document << " differs";
  }
  EXPECT_GE(converted, 20);
}

// An office program folder, a folder above it or a file in it that another user may write is
// refused, naming it.
TEST(OfficeSandboxTest, AProgramFolderOthersMayWriteIsRefusedNamingIt) {
  struct Case {
    const char* name;
    const char* loosened;  // below the test's folder; "" for none
    mode_t mode;
    bool refused;
  };
  for (const Case& c :
       {Case{"none", "", 0, false}, Case{"program_folder", "office/program", 0777, true},
        Case{"library", "office/program/libuno_sal.so.3", 0666, true},
        Case{"installation", "office", 0775, true},
        // Nobody else may take the folders below a sticky one.
        Case{"sticky_installation", "office", 01777, false}}) {
    SCOPED_TRACE(c.name);
    // Below the build's folder, which nobody else may write either.
    TempDir dir(VELMORA_BINARY_DIR);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    const std::string program_dir = dir / "office/program";
    std::filesystem::create_directories(program_dir);
    std::filesystem::permissions(dir / "office", static_cast<std::filesystem::perms>(0755));
    std::filesystem::permissions(program_dir, static_cast<std::filesystem::perms>(0755));
    std::filesystem::copy_file(VELMORA_CONFINED_PROBE, program_dir + "/soffice.bin");
    WriteFile(program_dir + "/libuno_sal.so.3", "a library");
    ::chmod((program_dir + "/libuno_sal.so.3").c_str(), 0644);
    if (*c.loosened) {
      ASSERT_EQ(::chmod((dir / c.loosened).c_str(), c.mode), 0);
    }
    const std::string loosened = c.refused ? dir / c.loosened : "";

    EXPECT_EQ(office::WritableByOthers(program_dir), loosened);
    ProbeRoot root;
    office::ProcessKeeper keeper;
    const office::SandboxPolicy policy =
        office::OfficePolicy(root.path(), office::PoolSettings::Read());
    const std::string program = program_dir + "/soffice.bin";
    if (loosened.empty()) {
      EXPECT_NO_THROW(
          keeper.Spawn(program, {program}, {}, root.path() + "/office.log", false, &policy));
    } else {
      const Error e = test::CaptureError([&] {
        keeper.Spawn(program, {program}, {}, root.path() + "/office.log", false, &policy);
      });
      EXPECT_EQ(e.number(), errc::kCantCreate);
      EXPECT_EQ(e.description(), "The office is not started: " + loosened +
                                     " may be written by other users than root and its own, who "
                                     "could make it run a program of theirs");
    }
    keeper.Shutdown(std::chrono::milliseconds(500));
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// What the office leaves in its pages folder goes out only as plain files: a link it made in
// a page's place (to a file of the host's) or a folder stays behind, and the page comes last.
TEST(OfficeSandboxTest, OnlyPlainFilesOfThePagesFolderAreMovedOut) {
  TempDir dir;
  const std::string pages = dir / "pages";
  const std::string target = dir / "target";
  std::filesystem::create_directory(pages);
  std::filesystem::create_directory(target);
  WriteFile(pages + "/page.asp", "the page");
  WriteFile(pages + "/page_asp_0123456789abcdef.png", "a picture");
  std::filesystem::create_symlink("/etc/passwd", pages + "/linked.png");
  std::filesystem::create_directory(pages + "/folder");
  office::MovePagesOut(pages, target + "/page.asp");
  EXPECT_EQ(test::Files(target),
            (std::vector<std::string>{"page.asp", "page_asp_0123456789abcdef.png"}));
  EXPECT_EQ(ReadFile(target + "/page.asp"), "the page");
  EXPECT_EQ(test::Files(pages), (std::vector<std::string>{"folder", "linked.png"}));
}

// A document goes to the office as a copy of its own, made with the office's folders, in
// place of one of the same name that a failed conversion left.
TEST(OfficeSandboxTest, ADocumentIsHandedInAsACopyOfItsOwn) {
  ProbeRoot root;
  TempDir dir;
  WriteFile(dir / "report.doc", "the document");
  for (const char* left : {"", "an earlier copy"}) {
    if (*left) WriteFile(root.path() + office::kDocumentsFolder + "/report.doc", left);
    const int fd = ::open((dir / "report.doc").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string copy = office::HandInDocument(root.path(), fd, "report.doc");
    ::close(fd);
    EXPECT_EQ(copy, root.path() + office::kDocumentsFolder + "/report.doc");
    EXPECT_EQ(ReadFile(copy), "the document");
    EXPECT_TRUE(std::filesystem::is_directory(root.path() + office::kPagesFolder));
    WriteFile(copy, "changed by the office");
    EXPECT_EQ(ReadFile(dir / "report.doc"), "the document");
  }
}

}  // namespace
}  // namespace velmora
