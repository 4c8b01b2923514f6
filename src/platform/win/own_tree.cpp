// The own-tree check on Windows: a reparse point (symbolic link, junction, mount point)
// anywhere in the tree is a redirection and refused. Owners are not compared: Windows
// folders carry access lists rather than one owner's write bit, and the command that asks
// is not built for Windows.
#include <windows.h>

#include "platform/win/utf16.h"
#include "platform/win/win_env.h"

namespace velmora::win {

namespace {

std::optional<std::string> WalkFolder(const std::wstring& folder, const std::string& path,
                                      int depth) {
  if (depth > 64) return path + " lies too deep to be checked";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return path + " cannot be read: " + win::SystemMessage(GetLastError());
  }
  std::optional<std::string> found;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string entry_path = path + "\\" + win::Narrow(name);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      found = entry_path + " is a symbolic link";
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      found = WalkFolder(folder + L"\\" + name, entry_path, depth + 1);
    }
  } while (!found && FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

}  // namespace

std::optional<std::string> ForeignEntry(const std::string& root) {
  std::string path = root;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  const std::wstring wide = win::Widen(path);
  const DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return path + " cannot be looked at: " + win::SystemMessage(error);
  }
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return path + " is a symbolic link";
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return WalkFolder(wide, path, 0);
}

}  // namespace velmora::win
