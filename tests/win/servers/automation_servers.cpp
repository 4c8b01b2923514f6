/*
 * Serves three COM classes from one in-process DLL, so that tests can run code that drives a
 * message loader and the office applications through IDispatch. The exports pick a static factory
 * by class id, and the factory creates a Loader or an OfficeApplication. Dispatchable::Invoke
 * turns the raw arguments into Args and hands them with the member's name to the class's Call. An
 * application, its Collection and its Items share one OfficeState, so a file opened through the
 * collection can be saved or closed through an Item. The log lines written on the way let a test
 * check which calls came, and in what order.
 */
#include "automation_servers.h"

#include <oaidl.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com_kit/class_factory.h"
#include "com_kit/dispatch.h"
#include "com_kit/owned_variant.h"
#include "com_kit/registration.h"
#include "platform/mo_catalogue.h"
#include "platform/system.h"
#include "platform/win/utf16.h"

namespace velmora::test {

namespace {

using com_kit::OwnedVariant;

// Atomic because the classes are registered for both threading models, so objects may come and go
// on different threads.
std::atomic<long> g_objects{0};

// ---- the call log ----

void Log(const std::string& line) {
  // Looked up again for each line, so logging follows the variable as it stands at the time of the
  // call.
  const char* path = std::getenv("VELMORA_AUTOMATION_LOG");
  if (!path || !*path) return;
  // The file is opened and closed for each line, so a line can be read as soon as the call has
  // returned. Binary mode keeps the line end a bare line feed.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// An argument as text ("True"/"False" for Booleans); by-reference arguments are read
// through.
std::string Text(const VARIANT& v) {
  OwnedVariant value;
  // Follows a by-reference argument and copies the value, so the conversion below leaves the
  // caller's variant alone. The cast is needed only because the function takes a pointer that is
  // not const.
  if (FAILED(VariantCopyInd(&value.v, const_cast<VARIANT*>(&v)))) return "?";
  // Must come before the conversion, which without a special flag turns Booleans into "-1" and
  // "0".
  if (value.v.vt == VT_BOOL) return value.v.boolVal ? "True" : "False";
  if (FAILED(VariantChangeType(&value.v, &value.v, 0, VT_BSTR))) return "?";
  // SysStringLen gives 0 for a null BSTR and counts characters behind an embedded zero.
  return win::Narrow(std::wstring_view(value.v.bstrVal, SysStringLen(value.v.bstrVal)));
}

// A member's name as the core's wide text.
std::wstring Wide(std::u16string_view name) {
  // Copies unit by unit. wchar_t has 16 bits on Windows, so surrogate pairs pass unchanged.
  return std::wstring(name.begin(), name.end());
}

// The arguments of one call: positional ones in the order written, named ones by name.
struct Args {
  // Both lists point into the caller's DISPPARAMS and are valid only during the Invoke that filled
  // them.
  std::vector<const VARIANT*> positional;
  std::vector<std::pair<std::wstring, const VARIANT*>> named;

  // A named argument wins over a positional one, and names match without regard to case. The
  // position counts positional arguments only, from 0. The result is null when the argument was
  // given neither way.
  const VARIANT* Get(const wchar_t* name, std::size_t position) const {
    for (const auto& [n, v] : named) {
      if (_wcsicmp(n.c_str(), name) == 0) return v;
    }
    return position < positional.size() ? positional[position] : nullptr;
  }
  // "Name=value;..." in the order given, positional ones first.
  std::string Describe() const {
    // A file a.DOC given by position with ReadOnly given by name becomes "a.DOC;ReadOnly=True". A
    // call without arguments gives empty text.
    std::string out;
    for (const VARIANT* v : positional) out += (out.empty() ? "" : ";") + Text(*v);
    for (const auto& [n, v] : named) {
      out += (out.empty() ? "" : ";") + win::Narrow(n) + "=" + Text(*v);
    }
    return out;
  }
};

// Reports an error the way automation servers do: the details go into EXCEPINFO, and the return
// value tells the caller to look there. The caller may pass no EXCEPINFO, and it frees the strings
// that are allocated here.
HRESULT Fail(EXCEPINFO* info, unsigned short number, const std::string& description) {
  if (info) {
    *info = EXCEPINFO{};
    info->wCode = number;
    info->bstrSource = SysAllocString(L"VelmoraTestServers");
    std::wstring d = win::Widen(description);
    info->bstrDescription = SysAllocStringLen(d.data(), static_cast<UINT>(d.size()));
  }
  return DISP_E_EXCEPTION;
}

// Every parameter name a member may be given, with the ids they are known by.
const std::vector<std::u16string_view>& ParameterNames() {
  // A parameter's id is 1000 plus its place in this list, so ReadOnly at place 2 has the id 1002.
  // Invoke turns the id back into the name by the same list.
  static const std::vector<std::u16string_view> names = {
      u"FileName",         u"FileFormat",         u"ReadOnly",
      u"AddToRecentFiles", u"ConfirmConversions", u"AddToMru",
      u"UpdateLinks",      u"SaveChanges",        u"Index"};
  return names;
}
// Far above the member ids, which count up from 1, so the two ranges do not meet.
constexpr DISPID kFirstParameterId = 1000;

// IDispatch by member names: a member's id is its place in the list, plus one; every member
// takes every parameter name.
class Dispatchable : public com_kit::NamedDispatch {
 public:
  // The base receives the address of members_ before that vector is constructed. It may keep the
  // pointer during construction but must not read through it.
  explicit Dispatchable(std::initializer_list<std::u16string_view> members)
      : NamedDispatch(&members_, kFirstParameterId) {
    for (std::u16string_view name : members) {
      // Ids start at 1 because 0 is DISPID_VALUE, the default member.
      members_.push_back({name, static_cast<DISPID>(members_.size() + 1), ParameterNames()});
    }
    ++g_objects;
  }
  ~Dispatchable() override { --g_objects; }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info, UINT*) override {
    Args args;
    const UINT named = params->cNamedArgs;
    // COM passes arguments last to first, with the named ones at the front of the array. Open("a",
    // True) arrives as True, "a", and inserting each at the front restores the written order.
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT* v = &params->rgvarg[i];
      if (i < named) {
        DISPID pid = params->rgdispidNamedArgs[i];
        // A property assignment passes its new value as a named argument with this special id. It
        // is stored as a positional one, so a Call finds it at place 0.
        if (pid == DISPID_PROPERTYPUT) {
          args.positional.insert(args.positional.begin(), v);
          continue;
        }
        // An id below 1000 gives a negative difference, which becomes a huge unsigned number. The
        // single comparison below therefore refuses ids on both sides of the range.
        std::size_t k = static_cast<std::size_t>(pid - kFirstParameterId);
        if (k >= ParameterNames().size()) return DISP_E_PARAMNOTFOUND;
        args.named.insert(args.named.begin(), {Wide(ParameterNames()[k]), v});
      } else {
        args.positional.insert(args.positional.begin(), v);  // given last to first
      }
    }
    std::wstring member;
    // For the default member the name stays empty, and Collection treats that as Item.
    if (id != DISPID_VALUE) {
      const com_kit::DispatchMember* found = com_kit::FindMember(members_, id);
      if (found == nullptr) return DISP_E_MEMBERNOTFOUND;
      member = Wide(found->name);
    }
    // A caller that wants no result may pass null. Call still gets a variant to write to, so its
    // implementations need no null check.
    OwnedVariant ignored;
    return Call(member, flags, args, result ? result : &ignored.v, info);
  }

 protected:
  virtual HRESULT Call(const std::wstring& member, WORD flags, const Args& args, VARIANT* result,
                       EXCEPINFO* info) = 0;

 private:
  std::vector<com_kit::DispatchMember> members_;
};

// Like ReturnText, this overwrites the variant without clearing it, so the variant must not hold
// anything that needs freeing.
void ReturnObject(VARIANT* result, IDispatch* object) {
  result->vt = VT_DISPATCH;
  result->pdispVal = object;  // the caller's reference
}

void ReturnText(VARIANT* result, const std::string& text) {
  std::wstring w = win::Widen(text);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// ---- R8RESLOADER.Loader ----

class Loader final : public Dispatchable {
 public:
  Loader() : Dispatchable({u"Unload", u"ResFileBaseName", u"LanguageID", u"LoadString"}) {
    Log("Loader created");
  }

 protected:
  HRESULT Call(const std::wstring& member, WORD flags, const Args& args, VARIANT* result,
               EXCEPINFO* info) override {
    if (member == L"Unload") {
      Log("Loader Unload");
      // Only the loaded catalogue goes. The language and base name stay, so a later LoadString
      // loads it again.
      catalogue_.reset();
      return S_OK;
    }
    if (member == L"ResFileBaseName" || member == L"LanguageID") {
      std::string& field = member == L"LanguageID" ? language_ : base_;
      if (flags & DISPATCH_PROPERTYPUT) {
        if (args.positional.empty()) return DISP_E_BADPARAMCOUNT;
        field = Text(*args.positional[0]);
        // The catalogue belongs to the old pair of names. Dropping it makes the next LoadString
        // read the new one, and the two properties can be set in either order.
        catalogue_.reset();
        Log("Loader " + win::Narrow(member) + "=" + field);
        return S_OK;
      }
      ReturnText(result, field);
      return S_OK;
    }
    if (member == L"LoadString") {
      if (args.positional.empty()) return DISP_E_BADPARAMCOUNT;
      const std::string key = Text(*args.positional[0]);
      if (!catalogue_) {
        // Both names become parts of a path. An empty one, or one with a separator, a colon or
        // "..", would point away from the catalogue's place, so it is refused before any file is
        // opened, with the same error 53 as a missing catalogue.
        auto unsafe = [](const std::string& s) {
          return s.empty() || s.find_first_of("/\\:") != std::string::npos ||
                 s.find("..") != std::string::npos;
        };
        const std::string path = sys::ModuleFolder() + "\\..\\share\\velmora\\locale\\" +
                                 language_ + "\\LC_MESSAGES\\" + base_ + ".mo";
        auto catalogue = unsafe(language_) || unsafe(base_) ? std::nullopt : ReadMoCatalogue(path);
        if (!catalogue) return Fail(info, 53, "no message catalogue: " + path);
        catalogue_ = std::make_unique<MoCatalogue>(std::move(*catalogue));
      }
      auto it = catalogue_->find(key);
      // A key without a translation is returned as it is, as gettext does.
      ReturnText(result, it == catalogue_->end() ? key : it->second);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::string base_;
  std::string language_;
  std::unique_ptr<MoCatalogue> catalogue_;
};

// ---- Word.Application / Excel.Application ----

struct OfficeState {
  std::string app;                // "Word.Application" or "Excel.Application"
  std::string collection;         // "Documents" or "Workbooks"
  std::vector<std::string> open;  // the files open, item 1 first
};

class Item final : public Dispatchable {
 public:
  // An Item keeps a position, not a file. When Close erases an entry, the files behind it move
  // down by one, as do their item numbers.
  Item(std::shared_ptr<OfficeState> state, std::size_t index)
      : Dispatchable({u"SaveAs", u"Close"}), state_(std::move(state)), index_(index) {}

 protected:
  HRESULT Call(const std::wstring& member, WORD, const Args& args, VARIANT*,
               EXCEPINFO* info) override {
    const std::string name = state_->collection + "(" + std::to_string(index_ + 1) + ")";
    // Checked before the member is looked at, so a second Close on the only open file gives error
    // 9 and leaves no log line.
    if (index_ >= state_->open.size()) return Fail(info, 9, "Subscript out of range");
    if (member == L"SaveAs") {
      // Logged before the arguments are checked, so a failing call is recorded too.
      Log(name + ".SaveAs " + args.Describe());
      const VARIANT* file = args.Get(L"FileName", 0);
      if (!file) return Fail(info, 5, "SaveAs needs a FileName");
      const std::string source = state_->open[index_];
      std::string content;
      {
        // Going through u8string makes the path read the bytes as UTF-8. A plain narrow string
        // would be taken in the system's code page.
        std::ifstream in(std::filesystem::path(std::u8string(source.begin(), source.end())),
                         std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      // A document that starts with this text lets a test bring about a failed save. The check
      // comes before the target is opened, so no page is created.
      if (content.rfind("FAIL-SAVE", 0) == 0) return Fail(info, 1004, "The page cannot be saved");
      const std::string target = Text(*file);
      std::ofstream out(std::filesystem::path(std::u8string(target.begin(), target.end())),
                        std::ios::binary | std::ios::trunc);
      // The page names the application and the size of the source, so a test can tell that the
      // right document reached the right server.
      out << "<html><body><p>" << state_->app << " page of " << content.size()
          << " bytes</p></body></html>";
      // Also catches a target that could not be opened, since such a stream stays in its failed
      // state.
      if (!out) return Fail(info, 1004, "The page cannot be written: " + target);
      // Its picture in the folder "<page>_files" beside it, as Word and Excel keep them.
      const std::string files = target.substr(0, target.rfind('.')) + "_files";
      CreateDirectoryW(win::Widen(files).c_str(), nullptr);
      std::ofstream picture(
          std::filesystem::path(std::u8string(files.begin(), files.end())) / "image001.png",
          std::ios::binary | std::ios::trunc);
      picture << "\x89PNG stand-in";
      return S_OK;
    }
    if (member == L"Close") {
      Log(name + ".Close " + args.Describe());
      state_->open.erase(state_->open.begin() + static_cast<std::ptrdiff_t>(index_));
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<OfficeState> state_;
  std::size_t index_;
};

class Collection final : public Dispatchable {
 public:
  explicit Collection(std::shared_ptr<OfficeState> state)
      : Dispatchable({u"Open", u"Item", u"Count"}), state_(std::move(state)) {}

 protected:
  HRESULT Call(const std::wstring& member, WORD, const Args& args, VARIANT* result,
               EXCEPINFO* info) override {
    if (member == L"Open") {
      Log(state_->collection + ".Open " + args.Describe());
      const VARIANT* file = args.Get(L"FileName", 0);
      if (!file) return Fail(info, 5, "Open needs a FileName");
      const std::string path = Text(*file);
      if (GetFileAttributesW(win::Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Fail(info, 1004, "The file could not be found: " + path);
      }
      {
        std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                         std::ios::binary);
        // Nine bytes are just the length of FAIL-OPEN. In a shorter file the read fails, but
        // gcount still gives the number of bytes that came, and only those are compared.
        char head[9] = {};
        in.read(head, sizeof head);
        if (std::string(head, static_cast<std::size_t>(in.gcount())) == "FAIL-OPEN") {
          return Fail(info, 1004, "The document cannot be opened: " + path);
        }
      }
      // Added only after the checks above, so a failed Open leaves Count and the item numbers as
      // they were.
      state_->open.push_back(path);
      ReturnObject(result, new Item(state_, state_->open.size() - 1));
      return S_OK;
    }
    if (member == L"Count") {
      result->vt = VT_I4;
      result->lVal = static_cast<long>(state_->open.size());
      return S_OK;
    }
    // The default member and Item: the item of a 1-based index.
    if (args.positional.empty()) return DISP_E_BADPARAMCOUNT;
    OwnedVariant index;
    // The index may come in another type, such as a short integer or the text "1".
    if (FAILED(VariantChangeType(&index.v, const_cast<VARIANT*>(args.positional[0]), 0, VT_I4)))
      return DISP_E_TYPEMISMATCH;
    // Item numbers run from 1 to Count, while the vector counts from 0. With two files open, 1 and
    // 2 are accepted and 0 and 3 give error 9.
    if (index.v.lVal < 1 || static_cast<std::size_t>(index.v.lVal) > state_->open.size()) {
      return Fail(info, 9, "Subscript out of range");
    }
    ReturnObject(result, new Item(state_, static_cast<std::size_t>(index.v.lVal - 1)));
    return S_OK;
  }

 private:
  std::shared_ptr<OfficeState> state_;
};

class OfficeApplication final : public Dispatchable {
 public:
  // One class plays both applications. Documents and Workbooks both have ids in either case, but
  // Call answers only the one named in the state and reports the other as not found.
  explicit OfficeApplication(bool word)
      : Dispatchable({u"DisplayAlerts", u"AutomationSecurity", u"Documents", u"Workbooks", u"Quit",
                      u"Visible"}),
        state_(std::make_shared<OfficeState>()) {
    state_->app = word ? "Word.Application" : "Excel.Application";
    state_->collection = word ? "Documents" : "Workbooks";
    Log(state_->app + " created");
  }
  // Written when the last reference goes, so a missing line shows a test that the application is
  // still being held.
  ~OfficeApplication() override { Log(state_->app + " released"); }

 protected:
  HRESULT Call(const std::wstring& member, WORD flags, const Args& args, VARIANT* result,
               EXCEPINFO*) override {
    if (member == L"DisplayAlerts" || member == L"AutomationSecurity" || member == L"Visible") {
      if (flags & DISPATCH_PROPERTYPUT) {
        // The value is logged but not kept, so reading the property gives 0 whatever was set.
        Log(state_->app + " " + win::Narrow(member) + "=" + args.Describe());
        return S_OK;
      }
      result->vt = VT_I4;
      result->lVal = 0;
      return S_OK;
    }
    if (win::Widen(state_->collection) == member) {
      ReturnObject(result, new Collection(state_));
      return S_OK;
    }
    if (member == L"Quit") {
      // Quit only leaves its line. The files stay in the list, and the objects live until they are
      // released.
      Log(state_->app + " Quit " + args.Describe());
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<OfficeState> state_;
};

// ---- class factories and registration ----

template <class Object, class... Args>
HRESULT Make(REFIID riid, void** out, Args... args) {
  // The parameter pack Args hides the struct of the same name inside this template.
  return com_kit::HandOver(new Object(args...), riid, out);
}

com_kit::ClassFactory g_loader_factory([](REFIID riid, void** out) {
  return Make<Loader>(riid, out);
});
com_kit::ClassFactory g_word_factory([](REFIID riid, void** out) {
  return Make<OfficeApplication>(riid, out, true);
});
com_kit::ClassFactory g_excel_factory([](REFIID riid, void** out) {
  return Make<OfficeApplication>(riid, out, false);
});

struct Registration {
  const GUID* clsid;
  const char16_t* prog_id;
};
// Registering and unregistering both walk this table. DllGetClassObject has its own comparisons,
// so a new class has to be added in both places.
const Registration kClasses[] = {{&kLoaderClsid, u"R8RESLOADER.Loader"},
                                 {&kWordClsid, u"Word.Application"},
                                 {&kExcelClsid, u"Excel.Application"}};

}  // namespace

}  // namespace velmora::test

using namespace velmora::test;
namespace com_kit = velmora::com_kit;

extern "C" __declspec(dllexport) HRESULT
    __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  IClassFactory* factory = nullptr;
  if (IsEqualGUID(clsid, kLoaderClsid)) factory = &g_loader_factory;
  if (IsEqualGUID(clsid, kWordClsid)) factory = &g_word_factory;
  if (IsEqualGUID(clsid, kExcelClsid)) factory = &g_excel_factory;
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  // QueryInterface checks the interface asked for and also takes the reference that the caller
  // will release.
  return factory->QueryInterface(riid, out);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() {
  return S_FALSE;  // stays loaded for the host's life
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  HMODULE module = nullptr;
  // Finds this DLL by the address of a function inside it. Without that, the null handle would
  // stand for the host program, whose path would be registered instead. The reference count stays
  // unchanged, so nothing has to be freed.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&DllRegisterServer), &module);
  const std::u16string path = com_kit::ModuleFileName(module);
  for (const Registration& r : kClasses) {
    const com_kit::ClassRegistration entry = {
        .clsid = r.clsid,
        .prog_id = r.prog_id,
        .description = r.prog_id,
        .module = path,
        .threading_model = u"Both",
    };
    // Stops at the first class that fails. Those registered before it stay, and
    // DllUnregisterServer removes them.
    if (com_kit::RegisterClassKeys(entry) != ERROR_SUCCESS) return E_UNEXPECTED;
  }
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  for (const Registration& r : kClasses) {
    // The results are not looked at, so a class that was registered only in part does not keep the
    // others from being removed.
    com_kit::DeleteClassesTree(u"CLSID\\" + com_kit::GuidText(*r.clsid));
    com_kit::DeleteClassesTree(r.prog_id);
  }
  return S_OK;
}
