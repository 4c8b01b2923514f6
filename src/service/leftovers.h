// What a conversion leaves in its folders while it runs (the staging file in the staging
// folder, the scratch folder in the page folder, the private copy of the document in the
// temporary folder) and what becomes of it when the process is killed before it cleans up.
//
// Everything a process makes in a folder carries its tag there, 8 random hexadecimal digits:
// staged names are "rpt<time>_<16 hex>_<tag>.<type>", private folders
// ".velmora-<tag>-<24 hex>". Before the first of them, the process makes the owner file
// ".velmora-run-<tag>" beside them as a new file, whole (platform/owner_files.h), naming the
// process (sys::ProcessOwner); a name already taken gives it another tag in that folder, so
// nobody can speak for it. The owner file stays for as long as the process has anything
// there. A sweep removes what carries the tag of an owner file of the sweeping user's whose
// process has provably ended on this host in this boot, when it is the sweeping user's too,
// the owner file last. Nothing of a process that still runs or cannot be told, of another
// host's or boot's, of another user's, or of a name that is not of these shapes is touched,
// no link is followed, and no owner file is waited on or read beyond its few hundred bytes.
// A process sweeps a folder when it first uses it and again from time to time
// (owner_files::SweepInterval) while it goes on using it. The child of a fork draws tags of
// its own.
#pragma once

#include <string>
#include <vector>

namespace velmora::leftovers {

// This process's tag: the one it takes in every folder whose owner file name is free.
const std::string& Tag();

// Whether name is a staged name, or the name of a private folder, carrying tag.
bool IsStagedName(const std::string& name, const std::string& tag);
bool IsPrivateFolderName(const std::string& name, const std::string& tag);

// The system's folder for temporary files (TMPDIR, else /tmp; on Windows the user's own).
std::string TemporaryFolder();

// What a folder holds of the processes': staging files (the staging folder), or private
// folders (the page folder, whose pages carry staged names too and are never swept, and the
// temporary folder).
enum class Kind { kStagingFiles, kPrivateFolders };

// Sweeps folder as described above the first time this process asks for it, then again
// once the sweep interval has passed since. Never throws.
void SweepWhenDue(const std::string& folder, Kind kind) noexcept;

// Sweeps folder now, whether or not this process did before. Never throws.
void Sweep(const std::string& folder, Kind kind) noexcept;

// For as long as it lives, this process is recorded as the owner of what carries its tag in
// folder: the owner file is made with the first hold (after the folder's first sweep) and
// removed with the last, unless something this process made there under a hold (Track) is
// still there then, which the next sweep after its end removes. Throws velmora::Error when
// the owner file cannot be made.
class Hold {
 public:
  Hold(const std::string& folder, Kind kind);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // The tag of what this process makes in the folder.
  const std::string& tag() const { return tag_; }
  // Notes that this process made name in the folder (under the hold's tag); the owner file
  // stays while it is there.
  void Track(const std::string& name);

 private:
  std::string folder_;
  Kind kind_;
  std::string tag_;
  std::vector<std::string> made_;  // what this hold made (Track)
};

}  // namespace velmora::leftovers
