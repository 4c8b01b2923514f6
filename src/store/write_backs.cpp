#include "store/write_backs.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process_state.h"

namespace velmora {

namespace {

// The write-backs of one store waiting for their turn, and whether one of their threads is
// writing a batch now.
struct Queue {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<WriteBack*> waiting;
  bool writing = false;
};

// One queue per store the process writes back to: a part of the process state, kept for as
// long as the process lives.
struct Queues final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Queue>> by_store;
};

Queue& QueueOf(const std::string& store) {
  Queues& queues = ProcessState::Get().Use<Queues>();
  std::lock_guard<std::mutex> lock(queues.mutex);
  std::unique_ptr<Queue>& queue = queues.by_store[store];
  if (!queue) queue = std::make_unique<Queue>();
  return *queue;
}

void RollBackQuietly(odbc::Connection& connection) noexcept {
  try {
    if (connection.InTransaction()) connection.RollbackTrans();
  } catch (...) {
    // The connection is not given back to the pool after a failure: closing it ends the
    // transaction.
  }
}

// The batch in one transaction on connection; sets every write-back's outcome.
void WriteBatch(odbc::Connection& connection, const std::vector<WriteBack*>& batch,
                const WriteOne& write) noexcept {
  std::vector<WriteBack::Outcome> written(batch.size(), WriteBack::Outcome::kPending);
  try {
    connection.BeginTrans();
    for (std::size_t i = 0; i < batch.size(); ++i) written[i] = write(connection, *batch[i]);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    RollBackQuietly(connection);
    if (batch.size() == 1) {
      batch[0]->outcome = WriteBack::Outcome::kFailed;
      batch[0]->failure = failure;
    } else {
      // Whichever of them failed, each one learns its own outcome on its own.
      for (WriteBack* write_back : batch) write_back->outcome = WriteBack::Outcome::kAlone;
    }
    return;
  }
  try {
    connection.CommitTrans();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    RollBackQuietly(connection);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (written[i] == WriteBack::Outcome::kRecorded) {
        batch[i]->outcome = WriteBack::Outcome::kUnknown;
        batch[i]->failure = failure;
      } else {
        batch[i]->outcome = written[i];
      }
    }
    return;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->outcome = written[i];
}

}  // namespace

void WriteBackTogether(const std::string& store, odbc::Connection& connection,
                       WriteBack& write_back, const WriteOne& write) {
  Queue& queue = QueueOf(store);
  std::unique_lock<std::mutex> lock(queue.mutex);
  write_back.outcome = WriteBack::Outcome::kPending;
  queue.waiting.push_back(&write_back);
  // The first to find nobody writing writes every write-back waiting then, its own among
  // them; those that come meanwhile wait for the next batch.
  while (write_back.outcome == WriteBack::Outcome::kPending) {
    if (queue.writing) {
      queue.done.wait(lock);
      continue;
    }
    queue.writing = true;
    std::vector<WriteBack*> batch;
    batch.swap(queue.waiting);
    lock.unlock();
    WriteBatch(connection, batch, write);
    lock.lock();
    queue.writing = false;
    queue.done.notify_all();
  }
}

std::size_t WaitingWriteBacks(const std::string& store) {
  Queue& queue = QueueOf(store);
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.waiting.size();
}

}  // namespace velmora
