// Fixtures of the Windows suites: the system's registry edited with reg.exe (as an
// installer or an administrator does it), an installation folder named there, and paths
// as the Linux drivers behind Wine's ODBC see them.
#pragma once

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace velmora::test {

// Runs reg.exe with the arguments (quoted where needed); its exit status.
int RunReg(const std::vector<std::string>& args);

// The product key, as reg.exe names it.
inline constexpr const char* kProductKeyReg = "HKLM\\SOFTWARE\\TARNWICK\\TWPRODUCT";

// Sets (or with an empty optional deletes) the product key's value name in the 64-bit view
// or in the 32-bit programs' view (WOW6432Node).
void SetProductValue(const std::string& name, const std::string& value, bool view32);
void DeleteProductValue(const std::string& name, bool view32);

// An installation folder in a temp folder with its TWSystem\TWWEB levels, named as "Path"
// of the product key in the view this system reads (WOW6432Node on 64-bit Windows) for the
// scope; the key's values are removed afterwards.
class WinInstallation {
 public:
  // extra: further values of the product key, name and value.
  explicit WinInstallation(const std::vector<std::pair<std::string, std::string>>& extra = {});
  ~WinInstallation();
  WinInstallation(const WinInstallation&) = delete;
  WinInstallation& operator=(const WinInstallation&) = delete;
  const std::string& install_path() const { return install_; }
  std::string sys_path() const { return install_ + "\\TWSystem"; }
  std::string staging_dir() const { return sys_path() + "\\tmpDoc\\"; }
  std::string page_dir() const { return sys_path() + "\\TWWEB\\M_Eis\\"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string install_;
  std::vector<std::string> names_;
};

// The path of a Windows file as a driver of the build machine sees it: under Wine the
// Unix path (the SQLite driver opens its database file itself), elsewhere the path as is.
std::string DriverPath(const std::string& windows_path);

}  // namespace velmora::test

namespace velmora::test {

// Registration of the test automation servers (registered for the whole run by the
// programs that link support/automation_servers_env.cpp); S_OK on success.
long RegisterAutomationServers();
long UnregisterAutomationServers();

// The log of the calls the test automation servers receive, for the scope: one line a
// call, in order.
class AutomationLog {
 public:
  AutomationLog();
  std::vector<std::string> Lines() const;

 private:
  TempDir dir_;
  std::string path_;
  ScopedVariable env_;
};

}  // namespace velmora::test
