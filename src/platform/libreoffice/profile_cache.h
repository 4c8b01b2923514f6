// A prepared office profile kept across processes in the user's cache folder
// ($XDG_CACHE_HOME/velmora, else $HOME/.cache/velmora), so that a new pool copies its
// offices' profiles from it instead of having an office set a fresh profile up first.
//
// The profile is configuration the office trusts (macro security, extensions), so the cache
// is used, and written, only when nobody but the effective user can change what it holds:
// the cache folder and the velmora folder in it are real folders (no symbolic links) of the
// effective user that nobody else can write to, and every folder above them, from the root
// down, is a real folder of root or of the user that nobody else can write to (a sticky
// folder open to all, such as /tmp, does not do). Missing cache and velmora folders are made
// with mode 0700. Anything else means no cache: the pool prepares its own profile as it would
// without one.
//
// Names are never resolved twice: each use walks down from the root folder by descriptors,
// opened without following links and checked as it goes, and reads and writes the entries
// relative to the velmora folder's descriptor it ends on. What a swap of a folder for a link
// or for another one does between the checks and the use is therefore never seen: the
// descriptors stay on the folders that were checked.
//
// Each entry is keyed by the office installation it was prepared with, and is complete only
// with its marker file naming that key, written last before the entry is renamed into
// place; an entry without it (or naming another key) is never used, and may be replaced.
#pragma once

#include <string>

namespace velmora::office {

class ProfileCache {
 public:
  // The cache of the effective user for the office installation in program_dir, whose
  // version (as its configuration gives it, "" when unknown) is office_version. Unusable when
  // the folders are missing and cannot be made, or are not safe as described above, or the
  // installation cannot be told apart from another one.
  static ProfileCache Open(const std::string& program_dir, const std::string& office_version);

  bool usable() const { return !entry_.empty(); }

  // Whether a complete entry for this installation is there.
  bool Has() const;

  // Copies the profile of the complete entry into the folder dest, which it makes (mode 0700;
  // it must not exist). False when there is no complete entry, when anything of it cannot be
  // copied (only folders, plain files and symbolic links are), or when the entry was removed
  // or replaced while it was copied; dest may then hold part of a copy. Never throws.
  bool CopyTo(const std::string& dest) const;

  // Keeps a copy of the prepared profile folder profile_dir as the cached profile, unless a
  // complete one is there: copied into a private temporary folder beside the entry, the
  // marker written last, then renamed into place. What a failed attempt made is removed at
  // once; another process that got there first wins. Never throws.
  void Keep(const std::string& profile_dir) const;

  // Removes the cached profile (an office could not start from it). Never throws.
  void Drop() const;

 private:
  std::string cache_dir_;  // $XDG_CACHE_HOME or $HOME/.cache
  std::string key_;        // what the marker names
  std::string entry_;      // the name of the entry of this installation; "" when unusable
};

}  // namespace velmora::office
