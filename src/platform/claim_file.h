// Claims on one file: exclusive locks on single slots of it, which every process on the
// host sees, and every other ClaimFile of this process too. The locks are held on the file
// itself, whatever path reached it: two ClaimFiles of one file exclude each other also when
// one came through a hard link in another folder or a bind mount. The slots lie far above
// every offset a database driver locks (SQLite locks bytes from 2^30), so claims on a
// database file never meet the driver's own locks. A claim is dropped by Release, by
// destroying the object, and by the system when the process ends, however it ends: no
// claim outlives its holder.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "platform/env.h"

namespace velmora {

class ClaimFile {
 public:
  // Opens the existing file at path for claims (a symbolic link is followed, as a
  // database driver follows it). Throws velmora::Error (the file-system numbers) when it
  // cannot be opened, or, where a claim needs it, not for writing.
  explicit ClaimFile(const std::string& path);
  ~ClaimFile();
  ClaimFile(const ClaimFile&) = delete;
  ClaimFile& operator=(const ClaimFile&) = delete;

  // Claims slot (any value; slots are taken modulo 2^61) without waiting: true when this
  // object holds it now (also when it held it already), false when another object or
  // process claimed it. Throws velmora::Error on a failure of the lock itself, and (70,
  // naming the file) when the slot is held by something that is no claim: a lock for
  // reading, which anyone who may read the file can take, and which would otherwise keep
  // the slot from every claimant for as long as it is held, without a word.
  bool TryClaim(std::uint64_t slot);
  // Gives slot back; nothing happens when this object does not hold it.
  void Release(std::uint64_t slot) noexcept;

 private:
  std::string path_;
  std::unique_ptr<FileLocks> locks_;
  std::set<std::uint64_t> held_;  // slots, reduced
};

// Held, shared, by whoever has a database driver open a file for as long as the driver opens
// it (odbc::Connection::Open of an SQLite store): where a claim's descriptor is closed once
// no other descriptor of the process has its file open (so that no record lock of a driver
// on it is dropped), a driver that is opening the file may not have its descriptor yet, and
// no claim descriptor is closed while the guard is held. Cheap; never waits for long.
std::shared_lock<std::shared_mutex> HoldDriverOpens();
// The guard itself, which the closing of claim descriptors holds exclusively.
std::shared_mutex& DriverOpensGuard();

}  // namespace velmora
