// The C interface over CProcess.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/variant.h"
#include "service/batch_converter.h"
#include "service/outcome.h"
#include "service/report_watcher.h"
#include "velmora/process.h"
#include "velmora/velmora.h"

// The handle C callers hold. It contains the C++ object by value, so deleting the handle ends the
// object too.
struct velmora_process {
  velmora::CProcess object;
};

namespace {

using velmora::Error;

// Allocates with malloc because the caller gives the text back through velmora_free, which calls
// free. The extra byte copies the terminating zero: "abc" takes 4 bytes.
char* CopyText(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size() + 1);
  return out;
}

// Lets a C caller pass null for an empty string; building a std::string from a null pointer is
// undefined.
std::string Text(const char* text) {
  return text ? text : "";
}

// Runs an operation, turning a failure into an error number and the thread's record.
template <class F>
int32_t Guard(F f) {
  try {
    f();
    return 0;
  } catch (...) {
    // Nothing may cross into a C caller: any exception (the office's own, for one) is a
    // failed call.
    const Error e = velmora::ErrorOfCurrentException();
    // The record is written only on this path; Guard leaves it alone on success, so callers should
    // go by the returned number and not by an old record.
    velmora::RaiseToRecord(e);
    return e.number();
  }
}

// Throws, so it must be called inside Guard, which turns the Error into the returned number.
void CheckArgument(bool ok) {
  if (!ok) throw Error(velmora::errc::kInvalidCall, "Velmora");
}

// Replaces an out-string, freeing what it held.
void SetText(char** slot, const std::string& text) {
  // Copied before the old text is freed: if the allocation throws, the slot still holds its old,
  // valid string.
  char* fresh = CopyText(text);
  std::free(*slot);
  *slot = fresh;
}

// Tells a C caller's callback of each report as it ends. The batch calls it one call at a
// time, from its workers.
class ReportCallback final : public velmora::BatchObserver {
 public:
  ReportCallback(velmora_report_callback callback, void* user) : callback_(callback), user_(user) {}

  void Ended(const std::string& name, velmora::BatchOutcome outcome, const std::string& message,
             std::size_t /*done*/, std::size_t /*total*/) override {
    // The C codes are mapped case by case, so the C interface does not depend on the numbering of
    // BatchOutcome.
    int32_t code = VELMORA_REPORT_CONVERTED;
    switch (outcome) {
      case velmora::BatchOutcome::kConverted:
        code = VELMORA_REPORT_CONVERTED;
        break;
      case velmora::BatchOutcome::kAlready:
        code = VELMORA_REPORT_ALREADY_CONVERTED;
        break;
      case velmora::BatchOutcome::kFailed:
        code = VELMORA_REPORT_FAILED;
        break;
      case velmora::BatchOutcome::kSkipped:
        code = VELMORA_REPORT_SKIPPED;
        break;
    }
    // Both texts belong to the caller of Ended, so the callback has to copy what it wants to keep.
    // There is no null check here; velmora_convert_each installs this observer only when a
    // callback was given.
    callback_(user_, name.c_str(), code, message.c_str());
  }

 private:
  velmora_report_callback callback_;
  void* user_;
};

// A C host's event callback as the watch's observer.
class CallbackWatch final : public velmora::WatchObserver {
 public:
  // on_event may be null: Tell then drops the events and the watch still runs.
  CallbackWatch(velmora_watch_event_fn on_event, void* user) : on_event_(on_event), user_(user) {}
  void Ended(const std::string& name, velmora::BatchOutcome outcome, const std::string& message,
             std::size_t, std::size_t) override {
    int32_t kind = VELMORA_WATCH_CONVERTED;
    switch (outcome) {
      case velmora::BatchOutcome::kConverted:
        kind = VELMORA_WATCH_CONVERTED;
        break;
      case velmora::BatchOutcome::kAlready:
        kind = VELMORA_WATCH_ALREADY_CONVERTED;
        break;
      case velmora::BatchOutcome::kFailed:
        kind = VELMORA_WATCH_FAILED;
        break;
      case velmora::BatchOutcome::kSkipped:
        kind = VELMORA_WATCH_SKIPPED;
        break;
    }
    Tell(kind, name, message);
  }
  // The C event has no field for the duration, so it is dropped; the message carries where the
  // report is held.
  void Held(const std::string& name, const std::string& where, std::chrono::seconds) override {
    Tell(VELMORA_WATCH_HELD, name, where);
  }
  void Watching() override { Tell(VELMORA_WATCH_WATCHING, "", ""); }
  // No single report is concerned, so the name is empty and the message describes the failure.
  void StoreFailing(const Error& error, std::chrono::seconds) override {
    Tell(VELMORA_WATCH_STORE_FAILING, "",
         velmora::service::DescribeFailure(error.number(), error.description()));
  }
  void StoreAnswers() override { Tell(VELMORA_WATCH_STORE_ANSWERS, "", ""); }

 private:
  // Every event goes through here. The event and its texts last only for the call, so the host
  // must copy what it keeps. As the method is noexcept, an exception thrown by a C++ host's
  // callback ends the program instead of passing through the watch.
  void Tell(int32_t kind, const std::string& name, const std::string& message) noexcept {
    if (!on_event_) return;
    const velmora_watch_event event{kind, name.c_str(), message.c_str()};
    on_event_(&event, user_);
  }
  velmora_watch_event_fn on_event_;
  void* user_;
};

}  // namespace

extern "C" {

// On failure *out is left unset, so the handle may be used only after a return of 0.
int32_t velmora_process_create(velmora_process** out) {
  return Guard([&] {
    CheckArgument(out != nullptr);
    *out = new velmora_process{};
  });
}

// Null is allowed, since delete ignores it.
void velmora_process_release(velmora_process* process) {
  delete process;
}

// On success *result gets a fresh string for velmora_free; the pointer it held before is
// overwritten without being freed. On failure it is left untouched.
int32_t velmora_process_all(velmora_process* process, const char* dsn, const char* name,
                            char** result) {
  return Guard([&] {
    CheckArgument(process && result);
    *result = CopyText(process->object.ProcessAll(Text(dsn), Text(name)));
  });
}

int32_t velmora_delete_doc(velmora_process* process, const char* rpt_file, char** result) {
  return Guard([&] {
    CheckArgument(process && result);
    *result = CopyText(process->object.DeleteDoc(Text(rpt_file)));
  });
}

// Here rpt_type, size and doc are read as well as written, so the caller must set them first:
// *rpt_type to null or a malloc'd string, and doc to zeros or an array filled by an earlier call,
// because replacing them frees what they held.
int32_t velmora_eis_binary_read(velmora_process* process, const char* dsn, const char* name,
                                char** rpt_type, int32_t* size, velmora_chunk_array* doc,
                                char** result) {
  return Guard([&] {
    CheckArgument(process && rpt_type && size && doc && result);
    // The operation works on copies, so if it throws, the caller's type and size stay as they
    // were. A null *rpt_type reads as empty and stays null if the type comes back empty.
    std::string type = Text(*rpt_type);
    std::int32_t length = *size;
    std::vector<velmora::Variant> chunks;
    std::string text = process->object.EISBinaryRead(Text(dsn), Text(name), type, length, chunks);
    // Out-parameters the operation set are handed back; the others stay as they were.
    if (type != Text(*rpt_type)) SetText(rpt_type, type);
    *size = length;
    // With no chunks, the caller's array is kept as it is, not emptied.
    if (!chunks.empty()) {
      // calloc zeroes each element, so one that gets no bytes keeps null data and size 0, which
      // free accepts.
      velmora_chunk_array fresh{
          static_cast<velmora_chunk*>(std::calloc(chunks.size(), sizeof(velmora_chunk))), 0};
      if (!fresh.elements) throw std::bad_alloc();
      for (const velmora::Variant& element : chunks) {
        // Counted before its data is allocated, so the cleanup below also covers the element in
        // progress: if the third allocation fails, count is 3 and the third data pointer is null.
        velmora_chunk& chunk = fresh.elements[fresh.count++];
        // An element of another type keeps its place as an empty chunk, so the indexes match those
        // of the operation's result.
        if (element.type() != velmora::Variant::Type::Bytes) continue;
        const velmora::Bytes& bytes = element.AsBytes();
        chunk.size = static_cast<int32_t>(bytes.size());
        if (!bytes.empty()) {
          chunk.data = static_cast<uint8_t*>(std::malloc(bytes.size()));
          if (!chunk.data) {
            velmora_chunk_array_free(&fresh);
            throw std::bad_alloc();
          }
          std::memcpy(chunk.data, bytes.data(), bytes.size());
        }
      }
      // The old array goes only once the new one is complete; a failed allocation above leaves the
      // caller's chunks intact.
      velmora_chunk_array_free(doc);
      *doc = fresh;
    }
    *result = CopyText(text);
  });
}

int32_t velmora_eis_upd_img_and_path(velmora_process* process, const char* dsn, const char* name,
                                     const char* rpt_file, char** result) {
  return Guard([&] {
    CheckArgument(process && result);
    *result = CopyText(process->object.EISUpdImgAndPath(Text(dsn), Text(name), Text(rpt_file)));
  });
}

// Returns the number even when info is null. The texts are not copied: they point into this
// thread's record, so they hold only until that record changes, for instance by
// velmora_clear_error, and must not be freed by the caller.
int32_t velmora_get_error(velmora_error_info* info) {
  const velmora::ErrorRecord& record = velmora::ThreadErrorRecord();
  if (info) {
    info->number = record.number;
    info->description = record.description.c_str();
    info->help_context = record.help_context;
    info->help_file = record.help_file.c_str();
    info->source = record.source.c_str();
  }
  return record.number;
}

void velmora_clear_error(void) {
  velmora::ThreadErrorRecord() = velmora::ErrorRecord{};
}

// The same batch without a callback, so no observer is installed.
int32_t velmora_convert(const char* dsn, const char* const* names, int32_t count, int32_t jobs,
                        velmora_convert_summary* summary) {
  return velmora_convert_each(dsn, names, count, jobs, nullptr, nullptr, summary);
}

int32_t velmora_convert_each(const char* dsn, const char* const* names, int32_t count, int32_t jobs,
                             velmora_report_callback callback, void* user,
                             velmora_convert_summary* summary) {
  return Guard([&] {
    // A negative count is refused even when names is null and the count is otherwise unused.
    CheckArgument(dsn != nullptr && summary != nullptr && count >= 0 && jobs >= 0);
    std::vector<std::string> named;
    // A null names and an empty list are different requests: null hands ConvertBatch no list at
    // all, while names with a count of 0 hands it an empty one.
    if (names) {
      for (int32_t i = 0; i < count; ++i) {
        CheckArgument(names[i] != nullptr);
        named.emplace_back(names[i]);
      }
    }
    ReportCallback each(callback, user);
    velmora::BatchOptions options;
    options.jobs = jobs;
    if (callback) options.observer = &each;
    const velmora::BatchSummary done =
        velmora::ConvertBatch(dsn, names ? &named : nullptr, options);
    // Filled only when the batch returns; if it throws, the summary keeps its former values.
    summary->converted = done.converted;
    summary->already_converted = done.already;
    summary->failed = done.failed;
    summary->skipped = done.skipped;
  });
}

int32_t velmora_watch(const char* dsn, int32_t jobs, double interval, velmora_watch_stop_fn stop,
                      velmora_watch_event_fn on_event, void* user,
                      velmora_convert_summary* summary) {
  return Guard([&] {
    // The range check also refuses a NaN interval, as every comparison with it is false. Unlike
    // on_event and summary, stop is required.
    CheckArgument(dsn != nullptr && stop != nullptr && jobs >= 0 && interval >= 0.05 &&
                  interval <= 3600.0);
    CallbackWatch events(on_event, user);
    velmora::WatchOptions options;
    options.jobs = jobs;
    options.interval = std::chrono::duration<double>(interval);
    // Any nonzero answer from the host means stop. The same user pointer goes to stop and to
    // on_event.
    options.stop = [stop, user] { return stop(user) != 0; };
    options.observer = &events;
    const velmora::BatchSummary done = velmora::WatchReports(dsn, options);
    if (summary) {
      summary->converted = done.converted;
      summary->already_converted = done.already;
      summary->failed = done.failed;
      summary->skipped = done.skipped;
    }
  });
}

const char* velmora_version(void) {
  return VELMORA_VERSION_STRING;
}

// For the strings handed out by this interface, which come from malloc; chunk arrays need
// velmora_chunk_array_free, as each element owns its data.
void velmora_free(char* text) {
  std::free(text);
}

// Frees the contents but not the struct itself, which belongs to the caller. Resetting both fields
// makes a second call harmless and lets the struct be used again.
void velmora_chunk_array_free(velmora_chunk_array* doc) {
  if (!doc) return;
  for (int32_t i = 0; i < doc->count; ++i) std::free(doc->elements[i].data);
  std::free(doc->elements);
  doc->elements = nullptr;
  doc->count = 0;
}

}  // extern "C"
