// Test fixtures shared by the suites: temporary folders, files, environment variables, an
// installed factory, a registry file and the velmora command.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "velmora/variant.h"

namespace velmora::test {

// A fresh folder under the system's temp folder (or under parent), removed with everything
// in it.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A folder for tests whose folders must have no folder above them that others may write to
// (the office profile cache is used only in such a place): the test program's private cache
// home, made below the user's own cache folder when it can be; the system's temp folder
// otherwise.
std::filesystem::path PrivateTempBase();

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// The bytes of a file.
Bytes FileBytes(const std::string& path);
// samples/<name> in the source tree.
std::string SamplePath(const std::string& name);
// The pictures a page shows: the src of each picture tag, in the order of the page.
std::vector<std::string> PictureSources(const std::string& page);
// The names in folder dir, sorted; none when it is missing.
std::vector<std::string> Files(const std::string& dir);
// The lines of text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

// Sets (or with nullptr unsets) an environment variable and restores it afterwards (not to be
// confused with velmora::ScopedEnv, which installs an Env).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Installs a factory for the scope.
class ScopedFactory {
 public:
  explicit ScopedFactory(Factory* factory) : previous_(SetFactory(factory)) {}
  ~ScopedFactory() { SetFactory(previous_ == Factory::Default() ? nullptr : previous_); }
  ScopedFactory(const ScopedFactory&) = delete;
  ScopedFactory& operator=(const ScopedFactory&) = delete;

 private:
  Factory* previous_;
};

// Escapes a value for a registry file ("\" and """).
std::string RegEscape(const std::string& value);

// A registry file in a temp folder naming an installation folder (created with its
// TWSystem/TWWEB levels), selected through VELMORA_REGISTRY for the scope.
class TestInstallation {
 public:
  // extra: further lines for the product key, for example "\"OfficeTimeout\"=\"5\"".
  explicit TestInstallation(const std::vector<std::string>& extra = {});
  const std::string& install_path() const { return install_; }
  std::string sys_path() const { return install_ + "/TWSystem"; }
  std::string staging_dir() const { return sys_path() + "/tmpDoc/"; }
  std::string page_dir() const { return sys_path() + "/TWWEB/M_Eis/"; }
  const std::string& registry_file() const { return registry_; }
  const TempDir& dir() const { return dir_; }
  // Puts a page of that name into the page folder (made when missing), as a conversion
  // places one there; returns its path.
  std::string PlacePage(const std::string& page_name) const;

 private:
  TempDir dir_;
  std::string install_;
  std::string registry_;
  ScopedVariable env_;
};

// The velmora::Error that f throws (a test failure when it throws none).
template <class F>
Error CaptureError(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "expected a velmora::Error";
  return Error(0, "", "");
}

// Runs the velmora command with arguments; captures its output.
struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "");
// Runs any program with arguments; captures its output.
CliResult RunCliProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& input = "");

// A program started in the background (the velmora command when no program is given), its
// standard input empty, its output captured; killed (SIGKILL) and reaped when the object goes
// while it still runs.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& args, const std::string& program = "");
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  int pid() const { return pid_; }
  // Sends sig to the process.
  void Signal(int sig) const;
  // What it has written to its standard output and error so far.
  std::string OutputSoFar() const;
  std::string ErrorsSoFar() const;
  // Waits for the end; exit_code as RunCli gives it, signal the one that ended it (0 when
  // it exited).
  CliResult Wait(int* signal = nullptr);

 private:
  TempDir io_;
  int pid_ = -1;
};

}  // namespace velmora::test
