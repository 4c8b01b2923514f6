// The office layer as the library and the command reach it: through the backend module
// (velmora_office_backend.so in the private folder), which the loader loads on the first
// office application asked for, with the office's UNO libraries from its program folder.
// This program links the command's core: no UNO library and no search path of its own.
#include "platform/libreoffice/office_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office_application.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using test::CaptureError;
using test::CliResult;
using test::RunCli;
using test::RunCliProgram;
using test::TempDir;
using test::TestInstallation;

// The files mapped into this process whose name is name.
std::vector<std::string> MappedFiles(const std::string& name) {
  std::vector<std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (std::filesystem::path(path).filename() == name && (files.empty() || files.back() != path)) {
      files.push_back(path);
    }
  }
  return files;
}

std::string Canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

struct Conversion {
  const char* prog_id;
  const char* sample;
  std::int16_t format;
};

// The first test of the program: nothing of UNO is loaded before the first application.
TEST(OfficeBackend, LoadsTheOfficeLayerOnFirstUseAndConverts) {
  EXPECT_TRUE(MappedFiles("libuno_cppu.so.3").empty());
  EXPECT_TRUE(MappedFiles("libuno_cppuhelpergcc3.so.3").empty());
  EXPECT_TRUE(MappedFiles(office::kOfficeBackendFile).empty());

  TempDir dir;
  for (const Conversion& c : {Conversion{"Word.Application", "report.doc", 8},
                              Conversion{"Excel.Application", "report.xls", 44}}) {
    SCOPED_TRACE(c.prog_id);
    const std::string page = dir / (std::string(c.sample) + ".asp");
    std::shared_ptr<OfficeApplication> app = Factory::Default()->CreateOfficeApplication(c.prog_id);
    ASSERT_TRUE(app);
    app->ConvertToPage(std::string(VELMORA_SOURCE_DIR "/samples/") + c.sample, page, c.format);
    ASSERT_TRUE(std::filesystem::is_regular_file(page));
    EXPECT_GT(std::filesystem::file_size(page), 0u);
  }

  // The UNO libraries from the office's program folder, the module from the build's private
  // folder, beside the page converter.
  EXPECT_EQ(MappedFiles("libuno_cppu.so.3"),
            std::vector<std::string>{Canonical("/usr/lib/libreoffice/program/libuno_cppu.so.3")});
  EXPECT_EQ(MappedFiles("libuno_cppuhelpergcc3.so.3"),
            std::vector<std::string>{
                Canonical("/usr/lib/libreoffice/program/libuno_cppuhelpergcc3.so.3")});
  EXPECT_EQ(MappedFiles(office::kOfficeBackendFile),
            std::vector<std::string>{
                Canonical(VELMORA_BINARY_DIR "/lib/velmora/velmora_office_backend.so")});
}

TEST(OfficeBackend, AnyOtherNameIsNoApplication) {
  for (const char* name : {"Word.Document", "PowerPoint.Application", ""}) {
    SCOPED_TRACE(name);
    const Error e = CaptureError([&] { Factory::Default()->CreateOfficeApplication(name); });
    EXPECT_EQ(e.number(), 429);
    EXPECT_EQ(e.source(), name);
    EXPECT_EQ(e.description(), "ActiveX component can't create object");
  }
}

// The command converts through its backend module; a copy of the command with no module to
// be found (no private folder beside it) converts nothing: each report fails with Error 429
// of the application object, as when no office can be had.
TEST(OfficeBackend, TheCommandWithoutItsModuleCannotCreateTheApplication) {
  if (VELMORA_COMMAND_LINKS_OFFICE) {
    GTEST_SKIP() << "the command of a sanitizer build links the office layer itself";
  }
  TestInstallation installation;
  const std::string dsn =
      "ConnectString={Driver=SQLite3;Database=" + installation.dir() / "reports.db" +
      "};DBMS Name=SQLite;DBMS Version=3.40.1;Language=ENG";
  ASSERT_EQ(RunCli({"store", "init", dsn}).exit_code, 0);
  ASSERT_EQ(
      RunCli({"store", "upload", dsn, "r1", VELMORA_SOURCE_DIR "/samples/report.doc"}).exit_code,
      0);

  TempDir alone;
  std::filesystem::create_directories(alone.path() / "bin");
  const std::string copy = (alone.path() / "bin/velmora").string();
  std::filesystem::copy_file(VELMORA_CLI, copy);
  const CliResult failed = RunCliProgram(copy, {"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("failed: r1: "), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("ActiveX component can't create object"), std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("converted 0, already converted 0, failed 1, skipped 0"),
            std::string::npos)
      << failed.out;

  const CliResult converted = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(converted.exit_code, 0) << converted.out << converted.err;
  EXPECT_NE(converted.out.find("converted 1, already converted 0, failed 0, skipped 0"),
            std::string::npos)
      << converted.out;
}

}  // namespace
}  // namespace velmora
