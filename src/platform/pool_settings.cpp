/*
 * Builds a PoolSettings from the product settings, reading each one by name on every call of Read.
 * Numbers go through SettingNumber and the sandbox mode through SettingSandbox. Neither lets a
 * failed read or a malformed value out as an error: the setting takes its fallback instead.
 */
#include "platform/pool_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace velmora::office {

namespace {

std::int64_t SettingNumber(const char* name, std::int64_t fallback, std::int64_t low,
                           std::int64_t high) {
  std::string text;
  try {
    text = ReadProductSetting(name, std::to_string(fallback));
  } catch (...) {
    return fallback;
  }
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Too low means the fallback, too high means the upper bound: for OfficeTimeout "0" gives 120
  // and "100000" gives 86400. A number beyond 64 bits fails to parse and so gives 120 as well.
  if (ec != std::errc() || ptr != end || value < low) return fallback;
  return std::min(value, high);
}

// "required", "auto" or "off", in any case; anything else is the default.
SandboxMode SettingSandbox(const char* name, SandboxMode fallback) {
  std::string text;
  try {
    text = ReadProductSetting(name, "");
  } catch (...) {
    return fallback;
  }
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return fallback;
  // For "  Auto " begin is 2 and the last non-space is at 5, so 4 characters are kept.
  text = text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "required") return SandboxMode::kRequired;
  if (text == "auto") return SandboxMode::kAuto;
  if (text == "off") return SandboxMode::kOff;
  return fallback;
}

}  // namespace

PoolSettings PoolSettings::Read() {
  PoolSettings s;
  s.step_timeout = std::chrono::seconds(SettingNumber("OfficeTimeout", 120, 1, 86400));
  // The upper bound also keeps the value within int for the cast.
  s.max_tasks = static_cast<int>(SettingNumber("OfficeMaxTasks", 200, 1, 1000000000));
  s.instances = static_cast<int>(SettingNumber("OfficeInstances", 1, 1, kMaxInstances));
  // Zero is accepted here, unlike for OfficeTimeout, where it would bring back the fallback.
  s.queue_timeout = std::chrono::seconds(SettingNumber("OfficeQueueTimeout", 30, 0, 86400));
  s.sandbox = SettingSandbox("OfficeSandbox", SandboxMode::kAuto);
  s.memory_limit_mb =
      SettingNumber("OfficeMemoryLimit", kDefaultMemoryLimitMb, 0, std::int64_t{1} << 30);
  return s;
}

}  // namespace velmora::office
