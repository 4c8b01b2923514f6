// The fixtures of support/fixtures.h that the Windows suites use, on Windows.
#include "support/win_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/system.h"
#include "support/fixtures.h"

namespace velmora::test {

namespace fs = std::filesystem;

// Gives tests surroundings that undo themselves: temporary folders, environment variables and
// product key values are set up in constructors and put back or removed in destructors. Registry
// edits go through a quoted reg.exe command line that is waited for, and its exit status decides
// whether a set succeeded. The installation fixture combines these, making its folder first and
// then the values that name it.
TempDir::TempDir() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    sys::RandomBytes(random, sizeof random);
    char name[32];
    std::snprintf(name, sizeof name, "velmora-test.%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    fs::path path = fs::temp_directory_path() / name;
    std::error_code ec;
    // False means the name is taken or the folder cannot be made; either way the next attempt
    // draws a new name, up to 16 times.
    if (fs::create_directory(path, ec)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Clear the read-only attribute of anything a test made read-only, then remove it all.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  // The u8string makes the path read as UTF-8; a plain std::string would be taken in the system's
  // code page.
  std::ofstream out(fs::path(std::u8string(path.begin(), path.end())),
                    std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  // The old value is copied before _putenv_s, which may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  // On Windows an empty value removes the variable, so a null value unsets it for the scope.
  _putenv_s(name, value ? value : "");
}

ScopedVariable::~ScopedVariable() {
  _putenv_s(name_.c_str(), had_ ? old_.c_str() : "");
}

}  // namespace velmora::test

// ---- registry, installation, driver paths ----
#include <windows.h>

#include "env/sys_path.h"
#include "platform/win/utf16.h"

namespace velmora::test {

namespace {

std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  // A trailing backslash would escape the closing quote.
  if (!arg.empty() && arg.back() == L'\\') out += L'\\';
  return out + L"\"";
}

}  // namespace

int RunReg(const std::vector<std::string>& args) {
  std::wstring command = L"reg.exe";
  for (const std::string& a : args) command += L" " + Quote(win::Widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer rather than a
  // constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    throw std::runtime_error("cannot run reg.exe: " + win::SystemMessage(GetLastError()));
  }
  // Without the wait the exit code could still read STILL_ACTIVE.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

void SetProductValue(const std::string& name, const std::string& value, bool view32) {
  std::vector<std::string> args = {"add", kProductKeyReg, "/v", name, "/d", value, "/f"};
  if (view32) args.push_back("/reg:32");
  if (RunReg(args) != 0) throw std::runtime_error("reg add failed for " + name);
}

void DeleteProductValue(const std::string& name, bool view32) {
  std::vector<std::string> args = {"delete", kProductKeyReg, "/v", name, "/f"};
  if (view32) args.push_back("/reg:32");
  RunReg(args);  // a missing value is fine
}

WinInstallation::WinInstallation(const std::vector<std::pair<std::string, std::string>>& extra)
    : install_(dir_ / "install") {
  fs::create_directories(install_ + "\\TWSystem\\TWWEB");
  const bool view32 = IsWow64System();
  SetProductValue("Path", install_, view32);
  names_.push_back("Path");
  for (const auto& [name, value] : extra) {
    SetProductValue(name, value, view32);
    names_.push_back(name);
  }
}

WinInstallation::~WinInstallation() {
  // RunReg throws if reg.exe cannot start; an exception leaving a destructor would end the
  // program, so it becomes a test failure.
  try {
    for (const std::string& name : names_) DeleteProductValue(name, IsWow64System());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the product key keeps its values: " << e.what();
  }
}

std::string DriverPath(const std::string& windows_path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  // Wine's kernel32 exports this and Windows' does not, so it is looked up at run time; null
  // selects the unchanged path.
  static auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return windows_path;
  char* name = unix_name(win::Widen(windows_path).c_str());
  if (!name) return windows_path;
  std::string out = name;
  // Wine allocates the name on the process heap and leaves it to the caller, hence the copy above
  // and the free here.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

}  // namespace velmora::test
