// The office application objects ("Word.Application", "Excel.Application"): each leases one
// office of the pool and converts one document at a time through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#include <velmora/office/ConversionFailure.hpp>
#include <velmora/office/SavedFile.hpp>
#include <velmora/office/SavedPage.hpp>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/component/out_of_memory.h"
#include "platform/libreoffice/document_formats.h"
#include "platform/libreoffice/encrypted_file.h"
#include "platform/libreoffice/office_connection.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/libreoffice/office_root.h"
#include "platform/libreoffice/office_sandbox.h"
#include "platform/libreoffice/process_keeper.h"
#include "platform/office_application.h"

namespace velmora {

namespace office {
namespace {

using css::uno::Reference;

// The formats an application admits, as the office's page converter takes them: the office's
// type names and, at the same index, their import filters.
struct AdmittedFormats {
  css::uno::Sequence<rtl::OUString> types;
  css::uno::Sequence<rtl::OUString> filters;
};

const AdmittedFormats& AdmittedBy(const Application& app) {
  static const auto make = [](Family family) {
    AdmittedFormats admitted;
    std::vector<rtl::OUString> types, filters;
    for (const DocumentFormat& format : AllFormats()) {
      if (format.family != family) continue;
      types.push_back(ToOUString(format.type));
      filters.push_back(ToOUString(format.filter));
    }
    admitted.types = css::uno::Sequence<rtl::OUString>(types.data(), types.size());
    admitted.filters = css::uno::Sequence<rtl::OUString>(filters.data(), filters.size());
    return admitted;
  };
  static const AdmittedFormats word = make(Family::kWord);
  static const AdmittedFormats excel = make(Family::kExcel);
  return app.family == Family::kWord ? word : excel;
}

// The file name of path, without its folders: descriptions name no folder of the server.
std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PooledOfficeApplication final : public OfficeApplication {
 public:
  PooledOfficeApplication(const Application& app, OfficePool::Lease lease)
      : app_(app), lease_(std::move(lease)) {}

  // Whatever is still open is discarded; the office goes back to the pool.
  ~PooledOfficeApplication() override {
    if (open_) {
      try {
        CloseOpen();
      } catch (...) {
        // The office is ended on return when it could not even close.
        if (lease_) lease_->MarkBroken();
      }
    }
  }

  void Open(const std::string& path) override {
    if (open_) CloseOpen();
    Load(path, false, [&](XPageConverter& converter, const std::string& url, bool in_frame) {
      return in_frame ? converter.openInFrame(ToOUString(url), ToOUString(app_.document_service),
                                              AdmittedBy(app_).types, AdmittedBy(app_).filters)
                      : converter.open(ToOUString(url), ToOUString(app_.document_service),
                                       AdmittedBy(app_).types, AdmittedBy(app_).filters);
    });
    open_ = true;
  }

  void SaveAs(const std::string& path, std::int16_t file_format) override {
    if (!open_) throw Error(errc::kSubscript, app_.prog_id);
    CheckFormat(file_format);
    const std::string url = PageUrl(path);
    last_saved_.reset();
    velmora::office::SavedPage saved;
    try {
      Step("SaveAs", [&](XPageConverter& converter) {
        return converter.save(ToOUString(url), ToOUString(app_.export_filter), saved);
      });
      MovePagesOut(Root() + kPagesFolder, path);
    } catch (...) {
      EmptyFolder(Root() + kPagesFolder);
      throw;
    }
    last_saved_ = FromOffice(saved);
  }

  void Close(std::int16_t save_changes) override {
    if (!open_) throw Error(errc::kSubscript, app_.prog_id);
    CheckSaveChanges(save_changes);
    CloseOpen();
  }

  // The three steps in one call to the office.
  void ConvertToPage(const std::string& source, const std::string& page,
                     std::int16_t file_format) override {
    if (open_) CloseOpen();
    CheckFormat(file_format);
    last_saved_.reset();
    velmora::office::SavedPage saved;
    Load(source, true, [&](XPageConverter& converter, const std::string& url, bool in_frame) {
      const rtl::OUString from = ToOUString(url), service = ToOUString(app_.document_service);
      const rtl::OUString to = ToOUString(PageUrl(page)), filter = ToOUString(app_.export_filter);
      const AdmittedFormats& admitted = AdmittedBy(app_);
      return in_frame ? converter.convertInFrame(from, service, admitted.types, admitted.filters,
                                                 to, filter, saved)
                      : converter.convert(from, service, admitted.types, admitted.filters, to,
                                          filter, saved);
    });
    try {
      TakeBack(false);
      MovePagesOut(Root() + kPagesFolder, page);
    } catch (...) {
      TakeBack(true);
      throw;
    }
    last_saved_ = FromOffice(saved);
  }

  std::optional<velmora::SavedPage> LastSaved() const override { return last_saved_; }

  pid_t OfficePid() const { return lease_ ? lease_->office().process->pid() : -1; }

 private:
  using XPageConverter = velmora::office::XPageConverter;

  // The office's account of a store, in the host's terms.
  static velmora::SavedPage FromOffice(const velmora::office::SavedPage& saved) {
    velmora::SavedPage page;
    for (const velmora::office::SavedFile& file : saved.Files) {
      page.files.push_back(
          {FromOUString(file.Name), static_cast<std::uint64_t>(std::max<sal_Int64>(file.Size, 0))});
    }
    page.pictures = saved.Pictures;
    return page;
  }

  // The private root of the office leased, where documents are handed in and pages saved.
  std::string Root() const {
    if (!lease_) {
      throw Error(errc::kInvalidCall, app_.prog_id, "The office went away before Open");
    }
    return lease_->office().root_dir;
  }

  // Runs load, a call that loads the document at source in the office (in no frame: in_frame
  // false), as the step "Open", on a copy handed to the office (load gets its URL). When the
  // office ended during it (not stopped at the deadline, not out of its memory), the document
  // is tried once more in a fresh office, the broken one given back to be replaced, with the
  // office's ordinary load (in_frame true): some documents end an office in the load without
  // a frame, or in the layout's reload after it, and load the ordinary way. When that office
  // ends too, the step fails as any step whose office ended, and no further office is tried.
  // On a failure the copy is taken back, with what the office wrote into its pages folder
  // when drop_pages.
  template <class LoadCall>
  void Load(const std::string& source, bool drop_pages, LoadCall&& load) {
    bool in_frame = false;
    for (;;) {
      const std::string url = HandIn(source);
      handed_ = source;
      ++lease_->office().tasks;
      try {
        Step(
            "Open", [&](XPageConverter& converter) { return load(converter, url, in_frame); },
            source);
        return;
      } catch (const Error& e) {
        TakeBack(drop_pages);
        if (!office_ended_ || in_frame) throw;
        office_ended_ = false;
        // The ended office goes back to the pool, which replaces it, before another is asked
        // for: it counts against "OfficeInstances" while it is leased.
        lease_.reset();
        try {
          lease_.emplace(OfficePool::Instance().Acquire());
        } catch (const Error&) {
          throw e;  // no office for the second try: the document's own failure stands
        }
        in_frame = true;
      }
    }
  }

  // Hands the document at path to the office: a copy in its documents folder, under the
  // document's own name (whatever was handed before is gone); returns the copy's URL. Error
  // when it is not a file.
  std::string HandIn(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct Closed {
      int fd;
      ~Closed() {
        if (fd >= 0) ::close(fd);
      }
    } in{fd};
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
      throw Error(errno == ENOENT ? errc::kFileNotFound : errc::kPathNotFound, app_.prog_id,
                  "The document " + FileName(path) + " is not there");
    }
    if (!S_ISREG(st.st_mode)) {
      throw Error(errc::kFileNotFound, app_.prog_id,
                  "The document " + FileName(path) + " is no file");
    }
    return FileUrl(HandInDocument(Root(), in.fd, FileName(path)));
  }

  // The URL under which the office saves the page that goes to path: in its pages folder
  // (which holds nothing of an earlier conversion), under the page's own name.
  std::string PageUrl(const std::string& path) const {
    return FileUrl(Root() + kPagesFolder + "/" + FileName(path));
  }

  // The copy of the document handed to the office goes; with drop_pages, whatever the office
  // wrote into its pages folder as well.
  void TakeBack(bool drop_pages) {
    if (!handed_.empty()) ::unlink((Root() + kDocumentsFolder + "/" + FileName(handed_)).c_str());
    handed_.clear();
    if (drop_pages) EmptyFolder(Root() + kPagesFolder);
  }

  // Closes the open document and takes its copy back.
  void CloseOpen() {
    open_ = false;
    try {
      Step("Close", [&](XPageConverter& converter) { converter.close(); });
    } catch (...) {
      TakeBack(false);
      throw;
    }
    TakeBack(false);
  }

  void CheckFormat(std::int16_t file_format) const {
    if (file_format != app_.html_format) {
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string(app_.prog_id) + " saves file format " +
                      std::to_string(app_.html_format) + " only, not " +
                      std::to_string(file_format));
    }
  }

  void CheckSaveChanges(std::int16_t save_changes) const {
    if (save_changes != 0) {
      // Documents are opened read-only: there is nothing to save them back to.
      throw Error(errc::kInvalidCall, app_.prog_id,
                  "A document opened read-only closes without saving only (0)");
    }
  }

  // Runs one call on the office's converter under the conversion deadline and returns what
  // the call returned (0 for none). Office failures become Error; an office that timed out,
  // died or failed in its runtime is broken and ended when the lease returns. source names
  // the document in the message when the office cannot read it.
  template <class Call>
  std::int64_t Step(const char* what, Call&& call, const std::string& source = "") {
    office_ended_ = false;
    if (!lease_) {
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string("The office went away before ") + what);
    }
    PooledOffice& office = lease_->office();
    if (!office.IsHealthy()) {
      lease_->MarkBroken();
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string("The office went away before ") + what);
    }
    const PoolSettings settings = PoolSettings::Read();
    ProcessKeeper& keeper = lease_->keeper();
    keeper.SetDeadline(*office.process, Clock::now() + settings.step_timeout);
    std::int64_t result = 0;
    try {
      SigpipeBlock no_sigpipe;
      css::uno::Reference<XPageConverter> converter = office.connection->converter();
      if (!converter.is()) throw css::uno::RuntimeException("The office's bridge is gone");
      if constexpr (std::is_void_v<decltype(call(*converter))>) {
        call(*converter);
      } else {
        result = call(*converter);
      }
    } catch (const velmora::office::ConversionFailure& e) {
      // The first refusal set up the runtime's description of the failure: the shutdown at
      // exit comes before its teardown.
      static const bool registered = (RegisterShutdownAtExit(), true);
      (void)registered;
      Refused(what, e, source, settings);
    } catch (const css::uno::RuntimeException& e) {
      // A runtime failure (the bridge disposed under the call, above all) leaves the office
      // in no state to be trusted again.
      lease_->MarkBroken();
      Fail(what, e, settings);
    } catch (const css::uno::Exception& e) {
      if (!office.IsHealthy()) lease_->MarkBroken();
      Fail(what, e, settings);
    }
    // The first call that went through set up what the runtime keeps for calls of its kind:
    // the shutdown at exit comes before its teardown.
    static const bool registered = (RegisterShutdownAtExit(), true);
    (void)registered;
    keeper.ClearDeadline(*office.process);
    if (office.process->DeadlineHit()) lease_->MarkBroken();  // killed just as it finished
    return result;
  }

  // What the converter refused: the document, not the office, is at fault (unless the
  // deadline struck meanwhile). The descriptions name the document's file, not its folder.
  [[noreturn]] void Refused(const char* what, const velmora::office::ConversionFailure& e,
                            const std::string& source, const PoolSettings& settings) {
    lease_->keeper().ClearDeadline(*lease_->office().process);
    if (!lease_->office().process->DeadlineHit()) {
      const std::string name = FileName(source);
      const std::string type = FromOUString(e.DetectedType);
      const DocumentFormat* format = FindFormat(app_.family, type);
      const char* format_name = format ? format->description : app_.description;
      // The office asks for a password only under the schemes it can decrypt; a document
      // under any other scheme, or an encrypted package (whose format detection cannot see),
      // is still one protected by a password.
      const Encryption encryption = e.Kind == velmora::office::FailureKind_UNREADABLE ||
                                            e.Kind == velmora::office::FailureKind_NOT_ADMITTED
                                        ? EncryptionOf(source)
                                        : Encryption::kNone;
      const bool password =
          e.Kind == velmora::office::FailureKind_PASSWORD_PROTECTED ||
          encryption == Encryption::kPackage ||
          (encryption == Encryption::kBinary && e.Kind == velmora::office::FailureKind_UNREADABLE);
      if (password) {
        throw Error(errc::kInvalidCall, app_.prog_id,
                    name + " is " +
                        (encryption == Encryption::kPackage ? app_.description : format_name) +
                        " protected by a password; it cannot be converted without its password");
      }
      switch (e.Kind) {
        case velmora::office::FailureKind_NOT_ADMITTED: {
          const DocumentFormat* other = FindAnyFormat(type);
          throw Error(
              errc::kInvalidCall, app_.prog_id,
              "The office cannot read " + name + " as " + app_.description + ": " +
                  (other ? std::string("it is ") + other->description
                         : std::string("its content is in no format ") + app_.name + " opens"));
        }
        case velmora::office::FailureKind_UNREADABLE:
          throw Error(errc::kInvalidCall, app_.prog_id,
                      "The office cannot read " + name + " as " + format_name +
                          ": it is damaged or incomplete");
        default:
          break;
      }
    }
    if (e.Kind == velmora::office::FailureKind_NOT_STORED) what = "SaveAs";
    Fail(what, e, settings);
  }

  // Turns the office's failure of a step into an Error.
  [[noreturn]] void Fail(const char* what, const css::uno::Exception& e,
                         const PoolSettings& settings) {
    PooledOffice& office = lease_->office();
    lease_->keeper().ClearDeadline(*office.process);
    if (office.process->DeadlineHit()) {
      lease_->MarkBroken();
      throw Error(errc::kInvalidCall, app_.prog_id,
                  std::string("The office did not finish ") + what + " within " +
                      std::to_string(settings.step_timeout.count()) + " s and was stopped");
    }
    // The office's own text names its source files and the server's folders: left out.
    (void)e;
    if (!office.IsHealthy()) {
      lease_->MarkBroken();
      if (RanOutOfMemory()) {
        throw Error(errc::kInvalidCall, app_.prog_id,
                    std::string("The office ended during ") + what +
                        ": the office ran out of its memory limit (OfficeMemoryLimit, " +
                        std::to_string(settings.memory_limit_mb) + " MB)");
      }
      office_ended_ = true;
      throw Error(errc::kInvalidCall, app_.prog_id, std::string("The office ended during ") + what);
    }
    throw Error(errc::kInvalidCall, app_.prog_id,
                std::string("The office failed in ") + what +
                    (std::strcmp(what, "SaveAs") == 0
                         ? ": the page could not be written (is the page folder full or not "
                           "writable?)"
                         : ""));
  }

  // Whether the office's process ended because its memory limit refused an allocation. Its
  // bridge may go a moment before the process does: it is given a little time to end.
  bool RanOutOfMemory() const {
    ChildProcess& process = *lease_->office().process;
    for (int waited = 0; !process.HasEnded() && waited < 200; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return process.ExitCode() == kOutOfMemoryExitCode;
  }

  const Application& app_;
  // The office leased; none only when no fresh office could be had after one ended (Load).
  std::optional<OfficePool::Lease> lease_;
  std::string handed_;                            // the document whose copy the office has
  bool open_ = false;                             // a document is open in the office's converter
  bool office_ended_ = false;                     // the last step failed because its office ended
  std::optional<velmora::SavedPage> last_saved_;  // what the office's last store wrote
};

}  // namespace

pid_t LeasedOfficePid(const OfficeApplication& app) {
  auto* pooled = dynamic_cast<const PooledOfficeApplication*>(&app);
  return pooled ? pooled->OfficePid() : -1;
}

}  // namespace office

std::shared_ptr<OfficeApplication> CreatePooledOfficeApplication(const std::string& prog_id) {
  const office::Application* app = office::FindApplication(prog_id);
  if (!app) throw Error(errc::kCantCreate, prog_id);
  return std::make_shared<office::PooledOfficeApplication>(
      *app, office::OfficePool::Instance().Acquire());
}

void StartPooledOffices(int count) {
  office::OfficePool::Instance().StartAhead(count);
}

}  // namespace velmora
