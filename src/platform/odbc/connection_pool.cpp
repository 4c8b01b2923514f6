/*
 * Keeps disconnected users' open ODBC connections in per-key lists under one mutex and hands them
 * out again. Give appends a connection with its time and Take removes from the same end, so the
 * front of a list ages until the background thread, started by the first connection kept, sweeps
 * it out through CloseIdle. Connections are moved out of the map under the lock and disconnected
 * after it is released, so a slow server does not hold up other callers.
 */
#include "platform/odbc/connection_pool.h"

#include <utility>

#include "platform/odbc/odbc_handle.h"

namespace velmora::odbc {

void Disconnect(std::unique_ptr<Handle> dbc) {
  if (!dbc) return;
  // The handle's destructor only frees it, and ODBC refuses to free a connection handle that is
  // still connected, so the disconnect comes first.
  SQLDisconnect(dbc->get());
  dbc.reset();
}

ConnectionPool& ConnectionPool::Instance() {
  // Never destroyed, like every part of the process state: its thread may be waiting when
  // the process ends, and the sessions of the idle connections end with the process unless
  // the process state is shut down (on Windows a DLL's static destructors run under the
  // loader lock, where no thread may be joined).
  return ProcessState::Get().Use<ConnectionPool>();
}

ConnectionPool::ConnectionPool() : env_(Environment()) {}

ConnectionPool::~ConnectionPool() {
  Shutdown();
}

void ConnectionPool::Shutdown() {
  std::thread reaper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // The thread is moved out so that it can be joined without the lock, which Reap needs in order
    // to see stopping_ and leave. A second call finds nothing to join.
    reaper = std::move(reaper_);
  }
  wake_.notify_all();
  if (reaper.joinable()) reaper.join();
  CloseIdle(std::chrono::steady_clock::duration::zero());
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropped only after the idle connections are freed, since an environment must outlive its
  // connections.
  env_.reset();
}

std::unique_ptr<Handle> ConnectionPool::Take(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = idle_.find(key);
  if (found == idle_.end() || found->second.empty()) return nullptr;
  std::unique_ptr<Handle> dbc = std::move(found->second.back().dbc);
  found->second.pop_back();
  if (found->second.empty()) idle_.erase(found);
  return dbc;
}

void ConnectionPool::Give(const std::string& key, std::unique_ptr<Handle> dbc) {
  std::unique_ptr<Handle> surplus;
  std::unique_ptr<Handle> oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Idle>& list = idle_[key];
    if (stopping_ || list.size() >= kMaxIdlePerKey) {
      surplus = std::move(dbc);
    } else {
      std::size_t total = 0;
      for (const auto& [k, idle] : idle_) total += idle.size();
      // With 32 idle in all, one leaves before the new one enters, so the total stays at 32.
      if (total >= kMaxIdle) oldest = TakeOldest();
      std::vector<Idle>& kept = idle_[key];  // TakeOldest may have erased an empty list
      kept.push_back({std::move(dbc), std::chrono::steady_clock::now()});
      // Reached only while stopping_ is false under this lock, so no thread starts after Shutdown
      // has taken the old one.
      if (!reaper_.joinable()) reaper_ = std::thread([this] { Reap(); });
    }
    // The lookup by key above creates an empty list even when the connection is turned away; it is
    // removed here.
    auto found = idle_.find(key);
    if (found != idle_.end() && found->second.empty()) idle_.erase(found);
  }
  Disconnect(std::move(surplus));
  Disconnect(std::move(oldest));
}

std::unique_ptr<Handle> ConnectionPool::TakeOldest() {
  auto oldest_list = idle_.end();
  std::size_t at = 0;
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (oldest_list == idle_.end() || it->second[i].since < oldest_list->second[at].since) {
        oldest_list = it;
        at = i;
      }
    }
  }
  if (oldest_list == idle_.end()) return nullptr;
  std::unique_ptr<Handle> dbc = std::move(oldest_list->second[at].dbc);
  oldest_list->second.erase(oldest_list->second.begin() + static_cast<std::ptrdiff_t>(at));
  if (oldest_list->second.empty()) idle_.erase(oldest_list);
  return dbc;
}

void ConnectionPool::CloseIdle(std::chrono::steady_clock::duration idle) {
  std::vector<std::unique_ptr<Handle>> expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      std::vector<Idle>& list = it->second;
      for (auto entry = list.begin(); entry != list.end();) {
        if (now - entry->since >= idle) {
          expired.push_back(std::move(entry->dbc));
          entry = list.erase(entry);
        } else {
          ++entry;
        }
      }
      it = list.empty() ? idle_.erase(it) : std::next(it);
    }
  }
  // Disconnecting waits for the server: outside the lock.
  for (auto& dbc : expired) Disconnect(std::move(dbc));
}

std::size_t ConnectionPool::IdleCount(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = idle_.find(key);
  return found == idle_.end() ? 0 : found->second.size();
}

std::size_t ConnectionPool::IdleCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t count = 0;
  for (const auto& [key, list] : idle_) count += list.size();
  return count;
}

void ConnectionPool::Reap() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Wakes every 15 s, so a connection is closed after roughly 60 to 75 s idle. An early wake-up
    // merely sweeps sooner.
    wake_.wait_for(lock, kIdleTime / 4);
    if (stopping_) break;
    // CloseIdle locks mutex_ itself, and the mutex is not recursive. A stop requested meanwhile is
    // seen by the loop condition.
    lock.unlock();
    CloseIdle(kIdleTime);
    lock.lock();
  }
}

}  // namespace velmora::odbc
