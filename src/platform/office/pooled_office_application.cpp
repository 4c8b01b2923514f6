// The office application objects ("Word.Application", "Excel.Application"): each leases one
// office of the pool and converts one document at a time through it.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <string>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office/office_application.h"
#include "platform/office/office_connection.h"
#include "platform/office/office_pool.h"
#include "platform/office/process_keeper.h"
#include "platform/text.h"

namespace velmora {

namespace office {
namespace {

using css::uno::Reference;

// What an application object does on its office.
struct Application {
  const char* prog_id;
  const char* document_service;
  const char* import_filter;  // the binary format's own filter: no guessing from the content
  const char* format_name;
  std::int16_t html_format;  // SaveAs FileFormat of a web page
  const char* export_filter;
};

constexpr Application kWord = {
    "Word.Application", "com.sun.star.text.TextDocument", "MS Word 97", "Word 97-2003 document", 8,
    "HTML (StarWriter)"};
constexpr Application kExcel = {"Excel.Application",
                                "com.sun.star.sheet.SpreadsheetDocument",
                                "MS Excel 97",
                                "Excel 97-2003 workbook",
                                44,
                                "HTML (StarCalc)"};

// The office's own time for the last load and store of the thread, and for all of them.
thread_local std::chrono::nanoseconds t_load_time{0};
thread_local std::chrono::nanoseconds t_store_time{0};
std::atomic<std::int64_t> g_total_time{0};

class PooledOfficeApplication final : public OfficeApplication {
 public:
  PooledOfficeApplication(const Application& app, OfficePool::Lease lease)
      : app_(app), lease_(std::move(lease)) {}

  // Whatever is still open is discarded; the office goes back to the pool.
  ~PooledOfficeApplication() override {
    if (document_.is()) {
      try {
        Step("Close", [&] { CloseDocument(); });
      } catch (...) {
        // The office is ended on return when it could not even close.
        lease_.MarkBroken();
      }
      document_.clear();
    }
  }

  void Open(const std::string& path) override {
    if (document_.is()) {
      Step("Close", [&] { CloseDocument(); });
      document_.clear();
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw SystemError(errno, app_.prog_id, path);
    if (!S_ISREG(st.st_mode)) throw SystemError(EISDIR, app_.prog_id, path);
    const std::string url = FileUrl(path);

    ++lease_.office().tasks;
    t_store_time = std::chrono::nanoseconds(0);
    Reference<css::frame::XLoadable> document;
    t_load_time = Step("Open", [&] {
      document = lease_.office().connection->Load(url, app_.import_filter, app_.document_service);
    });
    g_total_time += t_load_time.count();
    if (!document.is()) {
      throw Error(errc::kInvalidCall, app_.prog_id,
                  "The office cannot read " + path + " as a " + app_.format_name);
    }
    document_ = document;
  }

  void SaveAs(const std::string& path, std::int16_t file_format) override {
    if (!document_.is()) throw Error(errc::kSubscript, app_.prog_id);
    if (file_format != app_.html_format) {
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string(app_.prog_id) + " saves file format " +
                      std::to_string(app_.html_format) + " only, not " +
                      std::to_string(file_format));
    }
    const std::string url = FileUrl(path);
    t_store_time = Step("SaveAs", [&] {
      Reference<css::frame::XStorable> storable(document_, css::uno::UNO_QUERY_THROW);
      css::uno::Sequence<css::beans::PropertyValue> properties(2);
      properties.getArray()[0].Name = "FilterName";
      properties.getArray()[0].Value <<= ToOUString(app_.export_filter);
      properties.getArray()[1].Name = "Overwrite";
      properties.getArray()[1].Value <<= true;
      storable->storeToURL(ToOUString(url), properties);
    });
    g_total_time += t_store_time.count();
  }

  pid_t OfficePid() const { return lease_.office().process->pid(); }

  void Close(std::int16_t save_changes) override {
    if (!document_.is()) throw Error(errc::kSubscript, app_.prog_id);
    if (save_changes != 0) {
      // Documents are opened read-only: there is nothing to save them back to.
      throw Error(errc::kInvalidCall, app_.prog_id,
                  "A document opened read-only closes without saving only (0)");
    }
    Step("Close", [&] { CloseDocument(); });
    document_.clear();
  }

 private:
  void CloseDocument() {
    Reference<css::util::XCloseable> closeable(document_, css::uno::UNO_QUERY);
    if (closeable.is()) {
      closeable->close(true);
    } else {
      Reference<css::lang::XComponent>(document_, css::uno::UNO_QUERY_THROW)->dispose();
    }
  }

  // Runs one call on the office under the conversion deadline and returns the time it
  // took. Office failures become Error; an office that timed out, died or failed in its
  // runtime is broken and ended when the lease returns.
  template <class Call>
  std::chrono::nanoseconds Step(const char* what, Call&& call) {
    PooledOffice& office = lease_.office();
    if (!office.IsHealthy()) {
      lease_.MarkBroken();
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string("The office went away before ") + what);
    }
    const PoolSettings settings = PoolSettings::Read();
    ProcessKeeper& keeper = lease_.keeper();
    const auto start = Clock::now();
    keeper.SetDeadline(*office.process, start + settings.step_timeout);
    try {
      SigpipeBlock no_sigpipe;
      call();
    } catch (const css::uno::RuntimeException& e) {
      // A runtime failure (the bridge disposed under the call, above all) leaves the office
      // in no state to be trusted again.
      lease_.MarkBroken();
      Fail(what, e, settings);
    } catch (const css::uno::Exception& e) {
      if (!office.IsHealthy()) lease_.MarkBroken();
      Fail(what, e, settings);
    }
    keeper.ClearDeadline(*office.process);
    if (office.process->DeadlineHit()) lease_.MarkBroken();  // killed just as it finished
    return Clock::now() - start;
  }

  // Turns the office's failure of a step into an Error.
  [[noreturn]] void Fail(const char* what, const css::uno::Exception& e,
                         const PoolSettings& settings) {
    PooledOffice& office = lease_.office();
    lease_.keeper().ClearDeadline(*office.process);
    if (office.process->DeadlineHit()) {
      lease_.MarkBroken();
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string("The office did not finish ") + what + " within " +
                      std::to_string(settings.step_timeout.count()) + " s and was stopped");
    }
    const std::string message = FromOUString(e.Message);
    const std::string detail = message.empty() ? "" : ": " + message;
    if (!office.IsHealthy()) {
      lease_.MarkBroken();
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string("The office ended during ") + what + detail);
    }
    throw Error(errc::kInvalidCall, app_.prog_id,
                std::string("The office failed in ") + what + detail);
  }

  const Application& app_;
  OfficePool::Lease lease_;
  Reference<css::frame::XLoadable> document_;
};

}  // namespace

pid_t LeasedOfficePid(const OfficeApplication& app) {
  auto* pooled = dynamic_cast<const PooledOfficeApplication*>(&app);
  return pooled ? pooled->OfficePid() : -1;
}

std::chrono::nanoseconds LastLoadAndStoreTime() {
  return t_load_time + t_store_time;
}

std::chrono::nanoseconds TotalLoadAndStoreTime() {
  return std::chrono::nanoseconds(g_total_time.load());
}

}  // namespace office

std::shared_ptr<OfficeApplication> CreatePooledOfficeApplication(const std::string& prog_id) {
  const office::Application* app = nullptr;
  if (EqualsNoCase(prog_id, office::kWord.prog_id)) {
    app = &office::kWord;
  } else if (EqualsNoCase(prog_id, office::kExcel.prog_id)) {
    app = &office::kExcel;
  } else {
    throw Error(errc::kCantCreate, prog_id);
  }
  return std::make_shared<office::PooledOfficeApplication>(
      *app, office::OfficePool::Instance().Acquire());
}

}  // namespace velmora
