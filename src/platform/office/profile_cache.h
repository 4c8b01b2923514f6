// A prepared office profile kept across processes in the user's cache folder
// ($XDG_CACHE_HOME/velmora, else $HOME/.cache/velmora), so that a new pool copies its
// offices' profiles from it instead of having an office set a fresh profile up first.
//
// The profile is configuration the office trusts (macro security, extensions), so the cache
// is used, and written, only when the cache folder and the velmora folder in it are real
// folders (no symbolic links) of the effective user that nobody else can write to; missing
// ones are made with mode 0700. Anything else means no cache: the pool prepares its own
// profile as it would without one.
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

  // The cached profile folder, to copy from, when a complete entry for this installation is
  // there; "" otherwise.
  std::string Find() const;

  // Keeps a copy of the prepared profile folder profile_dir as the cached profile, unless a
  // complete one is there: copied into a private temporary folder beside the entry, the
  // marker written last, then renamed into place. Nothing is left behind on failure; another
  // process that got there first wins. Never throws.
  void Keep(const std::string& profile_dir) const;

  // Removes the cached profile (an office could not start from it). Never throws.
  void Drop() const;

 private:
  // The cache folder's velmora folder is checked again before each use.
  bool Safe() const;

  std::string cache_dir_;  // $XDG_CACHE_HOME or $HOME/.cache
  std::string dir_;        // its velmora folder
  std::string key_;        // what the marker names
  std::string entry_;      // the entry of this installation in dir_; "" when unusable
};

}  // namespace velmora::office
