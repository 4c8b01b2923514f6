// The private folders of the Windows Env (platform/private_folder.h): wide Win32 calls; a
// reparse point (symbolic link or junction) counts as a link and is never followed.
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/win/utf16.h"
#include "platform/win/win_env.h"

namespace velmora::win {

namespace {

// Makes working folders inside a parent folder and moves files between the two; it also lists,
// removes and flushes folders. MakePrivateFolder checks the parent and creates the folder, and the
// object it returns builds its paths from the parent, the folder's name and a file's name. Its
// destructor empties and removes the folder, so a finished file has to be moved out while the
// object lives. Most Win32 failures are thrown through Fail, which reads the thread's last error,
// while listing and tree removal report failure by their result.
constexpr const char* kSource = "Velmora.FileSystem";

// "D:\out\/" becomes "D:\out"; a lone separator stays. The link checks below depend on this: with
// a separator at the end, Windows may resolve a link and describe its target instead.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// Takes the error from GetLastError, so no other Win32 call may come between the failure and this
// one. Callers that must close handles first save the code and put it back with SetLastError.
[[noreturn]] void Fail(const std::string& path) {
  const DWORD error = GetLastError();
  // Codes not listed below, ERROR_ALREADY_EXISTS among them, are reported as EIO.
  int err = EIO;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) err = ENOENT;
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) err = EACCES;
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) err = ENOSPC;
  throw SystemError(err, kSource, path);
}

// Removes everything inside folder, links themselves and never what they point at.
void EmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  // A folder that cannot be listed is left alone; if it holds anything, the caller's
  // RemoveDirectoryW then fails.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    const bool directory = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // A read-only file cannot be deleted, so the attributes are reset first. The two flags were
    // read from the entry before this.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (directory) {
      // A junction or a link to a folder carries the directory bit as well. Going into it would
      // delete files outside the tree; RemoveDirectoryW below takes away only the link.
      if (!link) EmptyFolder(path);
      // The result is not checked: an entry that stays makes the removal of the folder around it
      // fail, which is where RemoveFolderTree notices.
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// Flushes what the system keeps of the folder's entries, where the file system lets a
// folder be opened for it and flushed; elsewhere nothing happens: the moves that place
// files are written through, which makes their entries durable as they are made.
void FlushFolder(const std::wstring& folder) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and FlushFileBuffers needs a
  // handle with write access.
  HANDLE h =
      CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(h);
  CloseHandle(h);
}

// Makes the file or folder at path durable: a file's bytes, a folder's files and folders
// all the way down and its entries; a reparse point is left as it is. Missing: 53.
void SyncEntry(const std::string& path) {
  const std::wstring wide = win::Widen(path);
  const DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) Fail(path);
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return;
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      // The names are collected first so that the search is closed before the recursion: nested
      // folders do not pile up open handles, and a throw from a nested SyncEntry finds this one
      // already closed.
      std::vector<std::string> names;
      do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(win::Narrow(name));
      } while (FindNextFileW(find, &entry));
      FindClose(find);
      for (const std::string& name : names) SyncEntry(path + "\\" + name);
    }
    // Last, after the contents, so that the entries are flushed once what they name is on the
    // disk.
    FlushFolder(wide);
    return;
  }
  // Flushing needs write access, so a file marked read-only fails here with EACCES.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(path);
  const bool flushed = FlushFileBuffers(h);
  // Saved because CloseHandle may overwrite it before Fail reads it.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!flushed) {
    SetLastError(error);
    Fail(path);
  }
}

}  // namespace

// Flushes the entries of this one folder and not the bytes of its files, unlike SyncEntry, which
// goes all the way down. A file at the path is reported as a missing folder. A folder that the
// system will not open for flushing passes without an error.
void SyncFolder(const std::string& path) {
  const std::string folder = WithoutTrailingSeparators(path);
  const DWORD a = GetFileAttributesW(win::Widen(folder).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    throw Error(errc::kPathNotFound, kSource,
                StandardErrorText(errc::kPathNotFound) + ": " + folder);
  }
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw Error(errc::kPermissionDenied, kSource,
                "The folder " + folder + " is a symbolic link, which is not followed");
  }
  FlushFolder(win::Widen(folder));
}

// A path that cannot be looked up gives false, just as an ordinary file does.
bool IsSymbolicLink(const std::string& path) {
  const DWORD a = GetFileAttributesW(win::Widen(WithoutTrailingSeparators(path)).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An unreadable folder and an empty one both give an empty list. A throw on the way, from a name
// that cannot be converted for instance, drops the entries gathered so far rather than return part
// of them.
std::vector<fs::FolderEntry> ListFolder(const std::string& folder) {
  std::vector<fs::FolderEntry> entries;
  try {
    WIN32_FIND_DATAW entry;
    HANDLE find =
        FindFirstFileW((win::Widen(WithoutTrailingSeparators(folder)) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      fs::FolderEntry e;
      e.name = win::Narrow(name);
      e.link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      // A link to a folder has both bits set; it is reported as a link only, so that a caller who
      // descends into folders does not follow it.
      e.folder = !e.link && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      entries.push_back(std::move(e));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  } catch (...) {
    entries.clear();
  }
  return entries;
}

// True means that the folder is gone, whether removed now or not found at the start. The caller
// gets no reason for false.
bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept {
  // The name must be a single component below parent. With parent "D:\out", the name ".." would
  // lead to "D:\" and "." to "D:\out" itself, and a separator could lead anywhere; the tree found
  // there would be deleted.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos) {
    return false;
  }
  try {
    const std::wstring folder = win::Widen(WithoutTrailingSeparators(parent) + "\\" + name);
    const DWORD a = GetFileAttributesW(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    // A plain file or a link under this name is refused and left in place.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    EmptyFolder(folder);
    // Fails while anything is left inside, so an entry that EmptyFolder could not delete turns the
    // result to false. A folder that vanished in the meantime counts as removed.
    return RemoveDirectoryW(folder.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  } catch (...) {
    return false;
  }
}

namespace {

// The folder, known by its path: Windows keeps a folder that a handle holds open from being
// renamed or removed, so none is held.
class WinPrivateFolder final : public PrivateDirectory {
 public:
  // Only stores the names; MakePrivateFolder has created the folder by then.
  WinPrivateFolder(std::string parent, std::string name)
      : parent_(std::move(parent)), name_(std::move(name)) {}
  // Deletes whatever was not moved out. Building and widening the path can throw, and an exception
  // must not leave a destructor, so failures are swallowed and the folder may stay.
  ~WinPrivateFolder() override {
    try {
      const std::wstring folder = win::Widen(parent_ + "\\" + name_);
      EmptyFolder(folder);
      RemoveDirectoryW(folder.c_str());
    } catch (...) {
    }
  }
  // A copy would empty and remove the folder while the other object still uses it.
  WinPrivateFolder(const WinPrivateFolder&) = delete;
  WinPrivateFolder& operator=(const WinPrivateFolder&) = delete;

  const std::string& name() const override { return name_; }
  std::string PathOf(const std::string& name) const override;
  std::vector<std::string> Files() const override;
  std::uint64_t Size(const std::string& name) const override;
  std::string Read(const std::string& name, std::uint64_t offset, std::size_t count) const override;
  std::string CopyIn(const std::string& source, const std::string& name) override;
  void MoveOut(const std::string& name) override;
  void MoveIn(const std::string& name) override;
  void Sync(const std::string& name) override;

 private:
  // Kept without trailing separators, since paths are joined to it with a backslash.
  std::string parent_;
  std::string name_;
};

}  // namespace

// Null means that the name is taken, by a file or a folder: what is there is neither adopted nor
// touched, and the caller may try another name. Other failures throw.
std::unique_ptr<PrivateDirectory> MakePrivateFolder(const std::string& parent_path,
                                                    const std::string& name) {
  const std::string parent = WithoutTrailingSeparators(parent_path);
  const DWORD a = GetFileAttributesW(win::Widen(parent).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    throw Error(errc::kPathNotFound, kSource,
                StandardErrorText(errc::kPathNotFound) + ": " + parent);
  }
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw Error(errc::kPermissionDenied, kSource,
                "The folder " + parent + " is a symbolic link, which is not written through");
  }
  // Creating and testing for an existing entry are one step here, so of two callers with the same
  // name only one gets the folder.
  if (!CreateDirectoryW(win::Widen(parent + "\\" + name).c_str(), nullptr)) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;
    Fail(parent + "\\" + name);
  }
  return std::make_unique<WinPrivateFolder>(parent, name);
}

// Plain joining, with no look at the disk: parent "D:\out", folder "work" and name "a.pdf" give
// "D:\out\work\a.pdf". Files passes "*" to get its search pattern.
std::string WinPrivateFolder::PathOf(const std::string& name) const {
  return parent_ + "\\" + name_ + "\\" + name;
}

// Subfolders are listed along with files; reparse points are left out. A folder that cannot be
// listed gives an empty list.
std::vector<std::string> WinPrivateFolder::Files() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(win::Widen(PathOf("*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L".." && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      names.push_back(win::Narrow(name));
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

std::uint64_t WinPrivateFolder::Size(const std::string& name) const {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win::Widen(PathOf(name)).c_str(), GetFileExInfoStandard, &data)) {
    Fail(PathOf(name));
  }
  // A folder or a link under this name is reported as if no file were there.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    throw SystemError(ENOENT, kSource, PathOf(name));
  }
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Returns fewer than count bytes at the end of the file: offset 90 and count 20 in a file of 100
// bytes give 10, and an offset past the end gives an empty string. The file is opened anew for
// each call, so no position is kept between calls.
std::string WinPrivateFolder::Read(const std::string& name, std::uint64_t offset,
                                   std::size_t count) const {
  HANDLE h = CreateFileW(win::Widen(PathOf(name)).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(PathOf(name));
  std::string bytes(count, '\0');
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                  ReadFile(h, bytes.data(), static_cast<DWORD>(count), &got, nullptr);
  CloseHandle(h);
  if (!ok) Fail(PathOf(name));
  bytes.resize(got);
  return bytes;
}

// Copies a plain file into the folder and returns the path of the copy. The source is opened with
// read sharing only, so nobody can open it for writing during the copy, and a writer that already
// has it open makes the call fail with EACCES. Kind and link count are read from the open handle,
// so they describe the very file that is copied even if the path is changed meanwhile.
std::string WinPrivateFolder::CopyIn(const std::string& source, const std::string& name) {
  // Opened once, a reparse point itself rather than what it points at, and read through
  // that handle only.
  HANDLE in =
      CreateFileW(win::Widen(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) Fail(source);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(in, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    SetLastError(error);
    Fail(source);
  }
  const char* why = nullptr;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    why = "a symbolic link";
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A count of 2 means that the same file also has a second name somewhere, so it is refused.
    why = "not a plain file";
  } else if (info.nNumberOfLinks != 1) {
    why = "a file with other links";
  }
  if (why) {
    CloseHandle(in);
    throw Error(errc::kPermissionDenied, kSource,
                StandardErrorText(errc::kPermissionDenied) + " (" + why + "): " + source);
  }
  const std::string target = PathOf(name);
  // CREATE_NEW fails if the name exists, so nothing is overwritten; share mode 0 keeps others from
  // opening the copy until it is closed.
  HANDLE out = CreateFileW(win::Widen(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    SetLastError(error);
    Fail(target);
  }
  std::string buffer(64 * 1024, '\0');
  // The path to name in the error: source after a failed read, target after a failed write, null
  // after a full copy.
  const std::string* failed = nullptr;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      failed = &source;
      break;
    }
    // A read that succeeds with zero bytes marks the end of the file.
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
      failed = &target;
      break;
    }
  }
  // Read before the two CloseHandle calls, which may replace it.
  const DWORD error = GetLastError();
  const bool closed = CloseHandle(out);
  CloseHandle(in);
  if (failed) {
    SetLastError(error);
    Fail(*failed);
  }
  if (!closed) Fail(target);
  return target;
}

void WinPrivateFolder::MoveOut(const std::string& name) {
  // A link at the target is replaced itself, not followed. Written through: the call
  // returns once the move is on the disk, so that the name in the parent is durable.
  if (!MoveFileExW(win::Widen(PathOf(name)).c_str(), win::Widen(parent_ + "\\" + name).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error names the target in the parent, even when it is the file in the private folder
    // that is missing.
    Fail(parent_ + "\\" + name);
  }
}

// Without flags a file already in the private folder is not replaced: the move fails, and Fail
// reports it as EIO.
void WinPrivateFolder::MoveIn(const std::string& name) {
  // A link at the name is moved itself, not followed.
  if (!MoveFileExW(win::Widen(parent_ + "\\" + name).c_str(), win::Widen(PathOf(name)).c_str(),
                   0)) {
    Fail(parent_ + "\\" + name);
  }
}

// Takes a folder too and then flushes its whole tree. It belongs before MoveOut when the contents
// must survive a crash, since the move writes through the new name and not bytes still waiting in
// the cache.
void WinPrivateFolder::Sync(const std::string& name) {
  SyncEntry(PathOf(name));
}

}  // namespace velmora::win
