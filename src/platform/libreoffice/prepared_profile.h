// The pool's prepared profile: a profile root like an office's (office_root.h) whose profile/
// an office has set up once, copied for each office the pool starts (which then needs one
// start of the office instead of two), and kept in the user's cache for later processes
// (profile_cache.h), from where later pools copy it instead of preparing their own.
#pragma once

#include <atomic>
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/libreoffice/process_keeper.h"
#include "platform/libreoffice/profile_cache.h"

namespace velmora::office {

class PreparedProfile {
 public:
  // keeper starts the office that sets a fresh profile up; closed tells whether the pool has
  // been shut down (a profile made after the shutdown removed it would outlive the pool).
  PreparedProfile(ProcessKeeper& keeper, std::function<bool()> closed);
  PreparedProfile(const PreparedProfile&) = delete;
  PreparedProfile& operator=(const PreparedProfile&) = delete;

  // Copies the prepared profile to profile_dir: the one kept in the user's cache by an
  // earlier pool (from_cache is then set), else the pool's own, made first (an office set up
  // once on a fresh profile) when there is none; false when none could be made (the office
  // then sets up its own).
  bool CopyTo(const std::string& profile_dir, Clock::time_point deadline, bool* from_cache);

  // Keeps the pool's prepared profile in the user's cache for later pools, once, when it has
  // been made and not kept yet.
  void KeepOnce();

  // The kept profile is not to be used: it is removed from the cache, and the pool makes its
  // own.
  void ForgetCached();

  // Removes the pool's own prepared profile; the one kept in the user's cache stays for later
  // pools.
  void Remove();

 private:
  // Finds the kept profile or makes the prepared profile, unless the pool has one; false
  // when none could be had.
  bool Make(Clock::time_point deadline);
  // Keeps the prepared profile in the user's cache.
  void Keep();

  ProcessKeeper& keeper_;
  std::function<bool()> closed_;
  // Held alone while the profile is made or removed, shared while it is copied.
  std::shared_mutex mutex_;
  std::string root_;
  std::vector<std::string> sockets_;
  // The user's cache of prepared profiles, looked at once (mutex_ held alone), and whether
  // the offices are copied from the profile kept there instead.
  bool cache_looked_up_ = false;
  ProfileCache cache_;
  bool from_cache_ = false;
  // The prepared profile is made and still to be kept in the cache.
  std::atomic<bool> keep_{false};
};

// How many offices the process's pools have started to set a fresh profile up (none when
// they found a prepared profile kept in the user's cache).
int SetUpOfficeRuns();

}  // namespace velmora::office
