// Registers the test automation servers (test_servers.dll, beside the program) for the
// program's run, as regsvr32 would, and names the call log they write.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/system.h"
#include "platform/win/utf16.h"
#include "support/win_fixtures.h"
// After the project's headers (windows.h renames some of their names).
#include <windows.h>

namespace velmora::test {

namespace {

// Loads the server DLL once, finds its registration exports by name and calls them around the
// whole test run. A global GoogleTest environment, added before main starts, registers before the
// first test and unregisters after the last. Separately, a log fixture names a file in its own
// temporary folder through an environment variable and reads it back as lines.
HMODULE ServersModule() {
  static HMODULE module = [] {
    const std::string path = sys::ModuleFolder() + "\\test_servers.dll";
    HMODULE m = LoadLibraryW(win::Widen(path).c_str());
    if (!m) throw std::runtime_error("cannot load " + path);
    return m;
  }();
  return module;
}

HRESULT CallExport(const char* name) {
  using Export = HRESULT(__stdcall*)();
  auto f = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(ServersModule(), name)));
  if (!f) throw std::runtime_error(std::string("test_servers.dll lacks ") + name);
  return f();
}

class ServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(RegisterAutomationServers(), S_OK); }
  void TearDown() override { UnregisterAutomationServers(); }
};

// GoogleTest takes ownership and deletes the object, so the pointer is kept only to have the
// initializer run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

}  // namespace

long RegisterAutomationServers() {
  return CallExport("DllRegisterServer");
}

long UnregisterAutomationServers() {
  return CallExport("DllUnregisterServer");
}

AutomationLog::AutomationLog()
    : path_(dir_ / "calls.log"), env_("VELMORA_AUTOMATION_LOG", path_.c_str()) {}

std::vector<std::string> AutomationLog::Lines() const {
  std::vector<std::string> lines;
  std::string text;
  try {
    text = ReadFile(path_);
  } catch (const std::exception&) {
    return lines;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts: "a\nb" gives a and b, and "a\n" gives only a.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace velmora::test
