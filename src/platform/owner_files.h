// Owner files: what ties something a process leaves in a folder that others share (the
// service's staging files and private folders, the offices' profile roots) to the process,
// so that a later process may remove it once that process has provably ended, and only then.
// One rule for all of them: an owner file is made whole or not at all, holds one owner line
// (sys::ProcessOwner), is believed only when it is a plain file of the sweeping user's of a
// few hundred bytes at most, and is judged by one liveness rule and one grace rule. What
// cannot be told (another host's, another boot's, another pid namespace's, a process that
// /proc hides) counts as alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::owner_files {

// An owner file holds one owner line and a newline; one larger than this is not one.
inline constexpr std::size_t kLimit = 512;

// How long something whose owner cannot be read (not written yet, or cut short by an older
// version) is taken to be in the making: after this long unchanged it counts as left.
inline constexpr std::chrono::minutes kGrace{5};

// Makes path as a new owner file naming this process, in one step and whole: nobody sees it
// under its name before it is complete, and a failed write leaves none. False when
// something of that name is there already (then nothing is written). Throws velmora::Error
// when it cannot be made (a full disk, no owner line for this process).
bool Make(const std::string& path);

// What an owner file says of its process.
enum class Verdict {
  kGone,        // this user's owner file, naming a process of this host and boot that has ended
  kAlive,       // naming a process that runs, or one that cannot be judged here
  kUnreadable,  // this user's plain file, but no whole owner line (see kGrace)
  kNone,        // no owner file of this user's: missing, another user's, a link, a FIFO or
                // device, a folder, or larger than kLimit; never waited on, never read
};

struct Finding {
  Verdict verdict = Verdict::kNone;
  std::string owner;          // the owner line (kGone, kAlive)
  std::int64_t modified = 0;  // when the file last changed, seconds since 1970
};

// Reads the owner file at path (at most kLimit bytes, through Env::ReadOwnFile) and judges
// it. Never throws.
Finding Judge(const std::string& path) noexcept;

// Whether something that last changed at modified (seconds since 1970) has lain unchanged
// past kGrace.
bool PastGrace(std::int64_t modified);

// The time between two sweeps of one folder in a long-running process: the setting
// "SweepInterval" in seconds (1 to 86400; 300 when unset).
std::chrono::seconds SweepInterval();

// Whether the sweep named key is due in this process: true the first time it is asked, then
// once SweepInterval has passed since it was last due. Thread-safe; never throws.
bool SweepDue(const std::string& key) noexcept;

}  // namespace velmora::owner_files
