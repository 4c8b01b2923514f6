// A folder of the component's own inside a folder that others may write to (the page
// folder): files are written there in private and moved into the shared folder only once
// they are complete, so that nobody sees them half-written and nothing planted in the
// shared folder under their names (a symbolic link above all) is ever written through.
// Failures throw velmora::Error as the file layer does (file_system.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace velmora::fs {

// Whether path itself is a symbolic link (it is not followed; a trailing separator is
// ignored). False when nothing is there.
bool IsSymbolicLink(const std::string& path);

// (FolderEntry, one name in a folder, is declared in platform/env.h.)

// The names in folder, "." and ".." left out, from one listing; none when it cannot be
// read (missing, say). Never throws.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Removes the folder name inside parent with whatever is in it, as a private folder's
// removal does: nothing is followed through a link, and a link or anything but a folder
// under that name is left alone (POSIX: also a folder of another user). False when the
// folder is still there afterwards. Never throws.
bool RemoveFolderTree(const std::string& parent, const std::string& name) noexcept;

class PrivateFolder {
 public:
  // Makes a new folder with an unguessable name (".velmora-", tag and "-" when a tag is
  // given, and 24 random hexadecimal digits), open to its owner only, inside the folder
  // parent. Refuses a parent that is a symbolic link (error 70), and a missing one (76).
  explicit PrivateFolder(const std::string& parent, const std::string& tag = "");
  // Removes the folder with whatever is still in it.
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The path of name inside the folder, to hand to whoever writes the file.
  std::string PathOf(const std::string& name) const;

  // The folder's own name inside its parent.
  const std::string& name() const { return folder_->name(); }

  // The names of the regular files and folders in the folder (never links), in no particular
  // order: Word and Excel save a page's pictures, and Excel the sheets of a workbook, in a
  // folder "<page>_files" beside it, which moves out whole.
  std::vector<std::string> Files() const;

  // The size of file name (53 when there is none, symbolic links not followed).
  std::uint64_t Size(const std::string& name) const;

  // Up to count bytes of file name from offset on (fewer at its end).
  std::string Read(const std::string& name, std::uint64_t offset, std::size_t count) const;

  // Copies the file at source into the folder as name and returns its path there, for a
  // reader that opens files by name (an office) and must see exactly these bytes: the
  // source is opened once, without following a symbolic link, and must be a plain file of
  // this user's with no other links; anything else is refused (70 "Permission denied
  // (WHY): SOURCE"), a missing file is 53. Whatever is put in its place afterwards is not
  // seen by the copy.
  std::string CopyIn(const std::string& source, const std::string& name);

  // Moves file name into the parent folder under the same name, in one step: what the
  // parent held by that name is replaced, a symbolic link there being replaced itself,
  // never followed.
  void MoveOut(const std::string& name);

  // Moves name from the parent folder into this one, in one step (a symbolic link there
  // is moved itself), so that it goes with the folder.
  void MoveIn(const std::string& name);

  // Makes name inside the folder durable as it is now, whoever wrote it (an office): a
  // file's bytes; a folder's files and folders, all the way down, and their entries. No
  // link is followed. Its name in the parent, once moved out, is made durable by
  // fs::SyncFolder of the parent (file_system.h).
  void Sync(const std::string& name);

 private:
  std::unique_ptr<PrivateDirectory> folder_;
};

}  // namespace velmora::fs
