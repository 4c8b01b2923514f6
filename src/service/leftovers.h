// What a conversion leaves in its folders while it runs (the staging file in the staging
// folder, the scratch folder in the page folder, the private copy of the document in the
// temporary folder) and what becomes of it when the process is killed before it cleans up.
//
// Everything a process makes there carries its tag, 8 random hexadecimal digits that stay
// the same for the life of the process: staged names are "rpt<time>_<16 hex>_<tag>.<type>",
// private folders ".velmora-<tag>-<24 hex>". Beside them, in the same folder, the owner
// file ".velmora-run-<tag>" names the process (sys::ProcessOwner) for as long as it has
// anything there. The first time a process uses a folder it sweeps it: whatever carries the
// tag of an owner file whose process has ended on this host goes, the owner file last.
// Nothing of a process that still runs, of another host's, or of a name that is not of
// these shapes is touched, and no link is followed. The child of a fork draws a tag of its
// own.
#pragma once

#include <string>

namespace velmora::leftovers {

// This process's tag.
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

// Sweeps folder as described above, the first time this process asks for it. Never throws.
void SweepOnce(const std::string& folder, Kind kind) noexcept;

// Sweeps folder now, whether or not this process did before. Never throws.
void Sweep(const std::string& folder, Kind kind) noexcept;

// For as long as it lives, this process is recorded as the owner of what carries its tag in
// folder: the owner file is written with the first hold (after the folder's first sweep) and
// removed with the last, unless something of this process's is still there then, which the
// next sweep after its end removes. Throws velmora::Error when the owner file cannot be
// written.
class Hold {
 public:
  Hold(const std::string& folder, Kind kind);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::string folder_;
  Kind kind_;
};

}  // namespace velmora::leftovers
