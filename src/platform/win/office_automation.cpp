// The office applications on Windows: "Word.Application" and "Excel.Application", created
// by ProgID and driven by member name. Made safe for a server: alerts are off and macros
// disabled before anything is opened, documents are opened read-only and kept out of the
// recent files, and the application is asked to quit when the object is released, on
// every path, so that no Word or Excel process stays behind a conversion.
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office_application.h"
#include "platform/process_state.h"
#include "platform/win/automation.h"

namespace velmora {

namespace {

// msoAutomationSecurityForceDisable: no macro of an opened file runs.
constexpr long kForceDisableMacros = 3;

class AutomationOfficeApplication final : public OfficeApplication {
 public:
  explicit AutomationOfficeApplication(const std::string& prog_id)
      : word_(prog_id == "Word.Application"), app_(win::Dispatch::Create(prog_id)) {
    try {
      // Word's DisplayAlerts is a level (0: none), Excel's a Boolean.
      app_.Put(L"DisplayAlerts",
               *(word_ ? win::ComVariant::Int32(0) : win::ComVariant::Bool(false)).get());
      app_.Put(L"AutomationSecurity", *win::ComVariant::Int32(kForceDisableMacros).get());
    } catch (...) {
      Quit();
      throw;
    }
  }

  ~AutomationOfficeApplication() override { Quit(); }

  void Open(const std::string& path) override {
    win::ComVariant file = win::ComVariant::Text(path);
    win::ComVariant yes = win::ComVariant::Bool(true);
    win::ComVariant no = win::ComVariant::Bool(false);
    if (word_) {
      win::Dispatch documents = app_.GetObject(L"Documents");
      documents.Call(L"Open", {},
                     {{L"FileName", file.get()},
                      {L"ConfirmConversions", no.get()},
                      {L"ReadOnly", yes.get()},
                      {L"AddToRecentFiles", no.get()}});
    } else {
      win::ComVariant never = win::ComVariant::Int32(0);  // links are not updated
      win::Dispatch workbooks = app_.GetObject(L"Workbooks");
      workbooks.Call(L"Open", {},
                     {{L"FileName", file.get()},
                      {L"UpdateLinks", never.get()},
                      {L"ReadOnly", yes.get()},
                      {L"AddToMru", no.get()}});
    }
  }

  void SaveAs(const std::string& path, std::int16_t file_format) override {
    win::ComVariant file = win::ComVariant::Text(path);
    win::ComVariant format = win::ComVariant::Int16(file_format);
    FirstItem().Call(L"SaveAs", {}, {{L"FileName", file.get()}, {L"FileFormat", format.get()}});
  }

  void Close(std::int16_t save_changes) override {
    win::ComVariant save = win::ComVariant::Int16(save_changes);
    FirstItem().Call(L"Close", {save.get()});
  }

 private:
  // Item 1 of the application's collection: Documents(1) or Workbooks(1).
  win::Dispatch FirstItem() const {
    win::ComVariant one = win::ComVariant::Int16(1);
    win::Dispatch collection = app_.GetObject(word_ ? L"Documents" : L"Workbooks");
    return collection.GetObject(nullptr, {one.get()});
  }

  // Asks the application to quit without saving, once; a failure changes nothing for the
  // caller, whose own result stands.
  void Quit() noexcept {
    if (!app_) return;
    try {
      if (word_) {
        win::ComVariant dont_save = win::ComVariant::Int16(0);
        app_.Call(L"Quit", {}, {{L"SaveChanges", dont_save.get()}});
      } else {
        app_.Call(L"Quit");
      }
    } catch (...) {
    }
    app_.Reset();
  }

  bool word_;
  win::Dispatch app_;
};

}  // namespace

std::shared_ptr<OfficeApplication> CreateAutomationOfficeApplication(const std::string& prog_id) {
  if (prog_id != "Word.Application" && prog_id != "Excel.Application") {
    throw Error(errc::kCantCreate, "Velmora",
                StandardErrorText(errc::kCantCreate) + ": " + prog_id);
  }
  return std::make_shared<AutomationOfficeApplication>(prog_id);
}

// Each application object is an automation server of its own, which its object quits when it
// is released: the process keeps no offices to end.
namespace offices {

void Attach(void (*)()) {}

void Shutdown() {}

void Reset() {}

void SweepLeftovers() noexcept {}

void Forget() {}

}  // namespace offices

}  // namespace velmora
