#include "watch_heartbeat.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "folder_identity.h"
#include "journal.h"
#include "platform/error.h"
#include "service/page_name.h"
#include "store/watchers.h"

namespace velmora::cli {

namespace {

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string ErrorText(const Error& e) {
  return "error " + std::to_string(e.number()) + ": " + OneLine(e.description());
}

}  // namespace

WatchHeartbeat::WatchHeartbeat(const std::string& connect_string, double interval)
    : connect_string_(connect_string),
      interval_(std::clamp(static_cast<int>(std::ceil(interval)), 1, 10)) {
  thread_ = std::thread([this] { Run(); });
}

WatchHeartbeat::~WatchHeartbeat() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::vector<std::string> WatchHeartbeat::TakeLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lines_, {});
}

void WatchHeartbeat::Say(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

void WatchHeartbeat::Run() {
  store::WatcherBeat beat;
  beat.host = HostName();
  beat.pid = static_cast<std::int32_t>(::getpid());
  beat.interval = interval_;
  std::unique_ptr<store::WatcherHeartbeats> heartbeats;
  bool started = false;
  bool told = false;  // that the heartbeat cannot be kept
  bool ever_started = false;
  for (;;) {
    try {
      beat.converting = converting_;
      beat.failed = failed_;
      beat.oldest_waiting = oldest_waiting_;
      if (!started) {
        // The page folder and its identity, as they are when the watch starts.
        beat.page_folder = PageFolder();
        try {
          beat.folder_id = PageFolderIdentity(beat.page_folder);
        } catch (...) {
          const Error e = ErrorOfCurrentException();
          Say("velmora: warning: the page folder " + beat.page_folder +
              " has no identity that other watchers could compare (" + ErrorText(e) + ")");
        }
        if (!heartbeats) heartbeats = std::make_unique<store::WatcherHeartbeats>(connect_string_);
        heartbeats->Start(beat);
        started = true;
        ever_started = true;
        if (told) Say("velmora: the watcher's heartbeat is kept in the store again");
        told = false;
        // A watcher whose pages go elsewhere than those of the others on this store splits
        // the pages between folders that the web front end cannot all see.
        std::set<std::string> elsewhere;
        for (const store::WatcherRow& other : heartbeats->Others()) {
          if (!other.Live() || other.folder_id.empty() || beat.folder_id.empty()) continue;
          if (other.folder_id == beat.folder_id) continue;
          elsewhere.insert(other.host + " pid " + std::to_string(other.pid) + ": " +
                           other.page_folder);
        }
        if (!elsewhere.empty()) {
          std::string others;
          for (const std::string& o : elsewhere) others += (others.empty() ? "" : "; ") + o;
          Say("velmora: error: this watcher's page folder " + beat.page_folder +
              " is not the one of the other watchers of this store (" + others +
              "): each report's page lands in the folder of whichever watcher converted it; "
              "give every host the same page folder, on storage every host and the web front "
              "end see");
        }
      } else {
        heartbeats->Beat(beat);
      }
    } catch (...) {
      const Error e = ErrorOfCurrentException();
      // Told when the first heartbeat cannot be kept (a store that lacks the table and a
      // user who may not make it, say); a store that goes away later is the watch's to tell.
      if (!ever_started && !told && store_answered_) {
        Say("velmora: warning: the watcher's heartbeat cannot be kept in the store (" +
            ErrorText(e) + "); velmora status does not see this watcher until it can");
        told = true;
      }
      heartbeats.reset();
      started = false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::seconds(interval_), [this] { return stopping_; })) break;
  }
  if (!started || !heartbeats) return;
  try {
    heartbeats->Remove();
  } catch (...) {
    // Its heartbeat grows old: status counts it as gone all the same.
  }
}

}  // namespace velmora::cli
