// File-system operations of the component, over the Env in use (platform/env.h, where each
// call's contract is written). Failures throw velmora::Error with the classic number of the
// kind (53 file not found, 70 permission denied, 76 path not found, else 5) and the system's
// text with the path as description; a missing parent folder is 76 "Path not found: PATH".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"

namespace velmora::fs {

bool FolderExists(const std::string& path);
// Creates the last level of path; the parent must exist (76 otherwise).
void CreateFolder(const std::string& path);
bool FileExists(const std::string& path);
// Creates path as a new empty file; false when something of that name exists already.
// The test and the creation are one step, also between processes and hosts.
bool CreateNewFile(const std::string& path);
// Creates path as a new file holding content, readable and writable by its owner only,
// and whole: nobody sees it, under its name, before all of content is in it, and a process
// that ends in the middle leaves no file of that name (where the file system can make a
// file without a name first; elsewhere a file of content's size or less). False when
// something of that name exists already.
bool CreateNewFileWith(const std::string& path, const std::string& content);
// Deletes a file, also a read-only one (force).
void DeleteFile(const std::string& path);
// What tells the file at path from any other on the system for as long as it exists (its
// device and file number); a file put in its place under the same name has another.
// nullopt when there is no file there or the system cannot tell.
std::optional<std::string> FileIdentity(const std::string& path);

// Makes the entries of the folder at path durable as they are now (names created, moved in
// or out and removed there survive a crash of the system or a power cut); a link at path
// is refused (70), a missing folder is 76. See Env::SyncFolder.
void SyncFolder(const std::string& path);

// A file opened for binary writing: created when missing, emptied when present. Every
// write goes through the descriptor that opened it, never through the name again. The
// open refuses (70) a symbolic link as the file or as its folder, and anything but a
// plain file with no other links, so that nothing outside the folder can be written
// through it. With owner_only the file is readable and writable by its owner only (POSIX
// mode 0600, also when it was there already; on Windows it keeps what its folder gives it).
// Closed by Close or on destruction.
class BinaryFile {
 public:
  explicit BinaryFile(const std::string& path, bool owner_only = false);
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  // Writes all size bytes at the end of what was written so far.
  void Write(const std::uint8_t* data, std::size_t size);
  // Makes what was written durable (it survives a crash of the system or a power cut);
  // the file's name in its folder is SyncFolder's.
  void Sync();
  // Closes the file; reports a failure of the final flush.
  void Close();
  bool IsOpen() const { return file_->IsOpen(); }
  // Closes the file and deletes it, if its name still names the file this object opened
  // (whatever another process put there since stays). Never fails.
  void Discard() noexcept;

 private:
  std::unique_ptr<WritableFile> file_;
};

// A text stream that appends to a file (created when missing), writing line breaks as
// CRLF; a symbolic link at path is not followed (the open fails). Closed by Close or on
// destruction.
class AppendTextStream {
 public:
  explicit AppendTextStream(const std::string& path);
  ~AppendTextStream();
  AppendTextStream(const AppendTextStream&) = delete;
  AppendTextStream& operator=(const AppendTextStream&) = delete;
  void WriteBlankLines(int count);
  void WriteLine(const std::string& text);
  // Makes all of the file durable, what was there before the stream opened it too (it
  // survives a crash of the system or a power cut); its name in its folder is SyncFolder's.
  void Sync();
  void Close();

 private:
  void WriteAll(const std::string& bytes);
  std::unique_ptr<WritableFile> file_;
};

}  // namespace velmora::fs
