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
  if (ec != std::errc() || ptr != end || value < low) return fallback;
  return std::min(value, high);
}

}  // namespace

PoolSettings PoolSettings::Read() {
  PoolSettings s;
  s.step_timeout = std::chrono::seconds(SettingNumber("OfficeTimeout", 120, 1, 86400));
  s.max_tasks = static_cast<int>(SettingNumber("OfficeMaxTasks", 200, 1, 1000000000));
  s.instances = static_cast<int>(SettingNumber("OfficeInstances", 1, 1, kMaxInstances));
  s.queue_timeout = std::chrono::seconds(SettingNumber("OfficeQueueTimeout", 30, 0, 86400));
  return s;
}

}  // namespace velmora::office
