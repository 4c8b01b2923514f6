/*
 * Ties files to the process that made them and paces the sweeps that look for leftovers. Make
 * writes the line from sys::ProcessOwner plus a newline; Judge reads it back and lets sys::OwnerOf
 * decide. Whatever goes wrong in Judge ends as kAlive, and in SweepDue as "not due", so an error
 * never counts as proof that an owner ended. The only shared state is SweepDue's map of last
 * times, under its mutex.
 */
#include "platform/owner_files.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace velmora::owner_files {

bool Make(const std::string& path) {
  const std::string owner = sys::ProcessOwner();
  // The newline counts towards kLimit, so an owner line has at most 511 bytes; Judge would report
  // a longer file as kNone.
  if (owner.empty() || owner.size() + 1 > kLimit) {
    throw Error(errc::kInvalidCall, "Velmora", "this process cannot be named in " + path);
  }
  return CurrentEnv().CreateNewFileWith(path, owner + "\n");
}

Finding Judge(const std::string& path) noexcept {
  Finding finding;
  try {
    const std::optional<fs::OwnFileStart> start = CurrentEnv().ReadOwnFile(path, kLimit);
    if (!start || start->size > kLimit) return finding;
    // Set before the line is parsed, so a kUnreadable finding still carries the time that
    // PastGrace needs.
    finding.modified = start->modified;
    const std::size_t end = start->text.find('\n');
    // Without its newline the line was cut short.
    if (end == std::string::npos) {
      finding.verdict = Verdict::kUnreadable;
      return finding;
    }
    finding.owner = start->text.substr(0, end);
    switch (sys::OwnerOf(finding.owner)) {
      case sys::OwnerState::kGone:
        finding.verdict = Verdict::kGone;
        break;
      case sys::OwnerState::kUnreadable:
        finding.verdict = Verdict::kUnreadable;
        break;
      default:
        finding.verdict = Verdict::kAlive;
    }
  } catch (...) {
    finding.verdict = Verdict::kAlive;
  }
  return finding;
}

bool PastGrace(std::int64_t modified) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Exactly 300 seconds is not yet past, nor is a time in the future, whose difference is
  // negative.
  return now - modified > std::chrono::duration_cast<std::chrono::seconds>(kGrace).count();
}

std::chrono::seconds SweepInterval() {
  constexpr std::int64_t kDefault = 300;
  try {
    const std::string text = ReadProductSetting("SweepInterval", std::to_string(kDefault));
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be a number: "5m" gives 300, as does one too large for 64 bits, while
    // "100000" is cut to 86400.
    if (ec != std::errc() || ptr != end || value < 1) return std::chrono::seconds(kDefault);
    return std::chrono::seconds(std::min<std::int64_t>(value, 86400));
  } catch (...) {
    return std::chrono::seconds(kDefault);
  }
}

bool SweepDue(const std::string& key) noexcept {
  try {
    // Never destroyed: sweeps may still be asked for on other threads while the process ends.
    static std::mutex* const mutex = new std::mutex();
    static auto* const last = new std::map<std::string, std::chrono::steady_clock::time_point>();
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::seconds interval = SweepInterval();
    std::lock_guard<std::mutex> lock(*mutex);
    auto it = last->find(key);
    // A refusal leaves the recorded time alone, so frequent asking cannot put the next sweep off.
    if (it != last->end() && now - it->second < interval) return false;
    (*last)[key] = now;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace velmora::owner_files
