// The office bridge: a Winelib component (an ELF velmora_office.dll.so that Wine loads as a
// Windows DLL) that serves "Word.Application" and "Excel.Application" to Windows programs
// running under Wine, with the part of the two object models that Velmora.dll uses:
//
//   Application: Documents / Workbooks, Quit, DisplayAlerts, AutomationSecurity, Visible
//   Documents / Workbooks: Open(FileName), Item(1) (also the default member), Count
//   Document / Workbook: SaveAs(FileName, FileFormat), Close(SaveChanges)
//
// It also serves the product's message loader "R8RESLOADER.Loader" (Unload, ResFileBaseName,
// LanguageID, LoadString) over the Linux loader of the same gettext catalogues, so that the
// Windows build answers in English or Traditional Chinese under Wine as on Linux. That class
// is registered on its own (DllInstall with "loader"), for a prefix that has no loader yet.
//
// The work is done by the office pool of libvelmora.so (real LibreOffice, the same import
// filters, deadline and safety rules as on Linux): every application object leases one
// office from the moment it is created until it is released or told to Quit. Windows paths
// are mapped to the Unix paths Wine gives them. Failures come back as automation
// exceptions carrying the error's number (0x800A0000 | number), source and description.
//
// Objects are apartment-threaded: each is used on the thread that created it.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office_application.h"
#include "platform/resource_loader.h"

// windows.h comes with the kit (NOMINMAX is defined on the command line).
#include "com_kit/class_factory.h"
#include "com_kit/dispatch.h"
#include "com_kit/error_info.h"
#include "com_kit/owned_variant.h"
#include "com_kit/registration.h"
#include "com_kit/text.h"
// windows.h names LoadStringA LoadString; the message loader's own LoadString is meant here.
#undef LoadString

namespace velmora::wine_bridge {
namespace {

using com_kit::EqualsNoCase;
using com_kit::OwnedVariant;
using com_kit::W;
using Member = com_kit::DispatchMember;

// --- text ------------------------------------------------------------------------------

std::u16string Utf16(std::string_view utf8) {
  return com_kit::Utf8ToUtf16(utf8);
}

BSTR MakeBstr(std::string_view utf8) {
  return com_kit::Utf8ToBstr(utf8);
}

// The Unix path of a Windows path ("Z:\srv\x.doc" -> "/srv/x.doc"); the file itself need
// not exist, its folder must.
std::string UnixPath(const std::string& windows_path, const char* source) {
  const std::u16string wide = Utf16(windows_path);
  char* unix_path = wine_get_unix_file_name(W(wide));
  if (unix_path == nullptr) {
    throw Error(errc::kPathNotFound, source, "No Unix path for " + windows_path);
  }
  std::string out(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

// --- arguments -------------------------------------------------------------------------

// The text of an automation value (numbers and the like converted); type mismatch (13)
// for a value without one.
std::string TextOf(const VARIANT* value, const char* name, const char* source);

// The arguments of one call, looked up by their position in the member's parameter list
// (named arguments carry that position as their dispid).
class Arguments {
 public:
  explicit Arguments(const DISPPARAMS* params) : params_(params) {}

  // The argument for parameter index, or nullptr when it was not given (also when it was
  // given as "missing").
  const VARIANT* Find(unsigned index) const {
    const VARIANT* found = nullptr;
    for (UINT i = 0; i < params_->cNamedArgs; ++i) {
      if (params_->rgdispidNamedArgs[i] == static_cast<DISPID>(index)) found = &params_->rgvarg[i];
    }
    const UINT positional = params_->cArgs - params_->cNamedArgs;
    if (found == nullptr && index < positional)
      found = &params_->rgvarg[params_->cArgs - 1 - index];
    if (found == nullptr) return nullptr;
    const VARIANT* value = found;
    if (V_VT(value) == (VT_BYREF | VT_VARIANT)) value = V_VARIANTREF(value);
    if (V_VT(value) == VT_ERROR && V_ERROR(value) == DISP_E_PARAMNOTFOUND) return nullptr;
    return value;
  }

  std::string String(unsigned index, const char* name, const char* source) const {
    return TextOf(Require(index, name, source), name, source);
  }

  std::int32_t Integer(unsigned index, const char* name, const char* source) const {
    return IntegerOf(Require(index, name, source), name, source);
  }

  std::int32_t IntegerOr(unsigned index, std::int32_t fallback, const char* name,
                         const char* source) const {
    const VARIANT* value = Find(index);
    return value == nullptr ? fallback : IntegerOf(value, name, source);
  }

 private:
  const VARIANT* Require(unsigned index, const char* name, const char* source) const {
    const VARIANT* value = Find(index);
    if (value == nullptr) {
      throw Error(errc::kInvalidCall, source, std::string("The argument ") + name + " is missing");
    }
    return value;
  }

  static std::int32_t IntegerOf(const VARIANT* value, const char* name, const char* source) {
    OwnedVariant number;
    if (FAILED(VariantChangeType(&number.v, value, 0, VT_I4))) {
      throw Error(errc::kTypeMismatch, source, std::string(name) + ": a number is needed");
    }
    return V_I4(&number.v);
  }

  const DISPPARAMS* params_;
};

std::string TextOf(const VARIANT* value, const char* name, const char* source) {
  // VariantChangeType reads through a reference (VT_BYREF | VT_BSTR, as Velmora.dll passes
  // the loader's key).
  OwnedVariant text;
  if (FAILED(VariantChangeType(&text.v, value, 0, VT_BSTR))) {
    throw Error(errc::kTypeMismatch, source, std::string(name) + ": a text is needed");
  }
  return com_kit::BstrToUtf8(V_BSTR(&text.v));
}

// --- the dispatch base -----------------------------------------------------------------

// IDispatch by member name, without a type library; failures of a member come back as
// automation exceptions from source.
class DispatchObject : public com_kit::NamedDispatch {
 public:
  DispatchObject(const char* source, const std::vector<Member>* members)
      : NamedDispatch(members), source_(source) {}

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* arg_error) override {
    if (arg_error != nullptr) *arg_error = 0;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (params == nullptr) params = &none;
    const Member* member = com_kit::FindMember(members(), id);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      const DISPID named = params->rgdispidNamedArgs[i];
      if (named == DISPID_PROPERTYPUT) continue;
      if (named < 0 || static_cast<std::size_t>(named) >= member->params.size()) {
        return DISP_E_PARAMNOTFOUND;
      }
    }
    OwnedVariant answer;
    try {
      const HRESULT hr = Call(id, flags, Arguments(params), params, &answer.v);
      if (FAILED(hr)) return hr;
    } catch (...) {
      return Raise(exception, ErrorOfCurrentException(source_));
    }
    if (result != nullptr) *result = answer.Release();
    return S_OK;
  }

 protected:
  // Runs member id; sets *result (an empty VARIANT) to the answer, if any.
  virtual HRESULT Call(DISPID id, WORD flags, const Arguments& args, const DISPPARAMS* params,
                       VARIANT* result) = 0;

  // The value of a property put (the argument named DISPID_PROPERTYPUT).
  static const VARIANT* PutValue(const DISPPARAMS* params) {
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      if (params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) {
        const VARIANT* v = &params->rgvarg[i];
        return V_VT(v) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(v) : v;
      }
    }
    return nullptr;
  }

  const char* source_;

 private:
  // A caller that takes no EXCEPINFO gets the error's HRESULT alone.
  HRESULT Raise(EXCEPINFO* exception, const Error& e) {
    if (exception == nullptr) return com_kit::ErrorHresult(e.number());
    return com_kit::FillException(e, exception, source_);
  }
};

void ReturnObject(IDispatch* object, VARIANT* result) {
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = object;  // the caller takes the reference
}

// --- the object model ------------------------------------------------------------------

// Word's and Excel's names for the same things.
struct Model {
  const char* prog_id;
  std::u16string_view collection;  // "Documents" / "Workbooks"
  std::u16string_view file_name;   // Word's "FileName", Excel's "Filename" (names ignore case)
  // Open's parameters at their places (their dispids). Besides the file name only those
  // whose request the office meets anyway are known: it always opens read-only, without
  // conversion dialogs, never updates links and keeps no recent files. Any other (a
  // password, a format) is an unknown name, so that the caller learns it is not honoured.
  std::vector<std::u16string_view> open_params;
  CLSID clsid;
};

// Fixed identifiers of the bridge's two classes (our own, not Office's).
const Model kWord = {
    "Word.Application",
    u"Documents",
    u"FileName",
    {u"FileName", u"ConfirmConversions", u"ReadOnly", u"AddToRecentFiles"},
    {0x5d0c8a21, 0x6b3e, 0x4f7a, {0x9c, 0x51, 0x2e, 0x84, 0x1b, 0x7d, 0x30, 0xa1}}};
const Model kExcel = {
    "Excel.Application",
    u"Workbooks",
    u"Filename",
    {u"Filename", u"UpdateLinks", u"ReadOnly", u"", u"", u"", u"", u"", u"", u"", u"", u"",
     u"AddToMru"},
    {0x5d0c8a22, 0x6b3e, 0x4f7a, {0x9c, 0x51, 0x2e, 0x84, 0x1b, 0x7d, 0x30, 0xa1}}};

enum : DISPID {
  kItem = DISPID_VALUE,
  kCollection = 1,
  kQuit,
  kDisplayAlerts,
  kAutomationSecurity,
  kVisible,
  kOpen,
  kCount,
  kSaveAs,
  kClose,
  kFullName,
};

class Application;

// The open document or workbook; it stands for item 1 of the collection until it is
// closed or another one is opened.
class Document final : public DispatchObject {
 public:
  Document(Application* app, unsigned generation);
  ~Document() override;

 protected:
  HRESULT Call(DISPID id, WORD flags, const Arguments& args, const DISPPARAMS* params,
               VARIANT* result) override;

 private:
  Application* app_;
  unsigned generation_;
};

class Collection final : public DispatchObject {
 public:
  explicit Collection(Application* app);
  ~Collection() override;

  // Item(index): the open document for index 1; error 9 otherwise.
  HRESULT Item(const Arguments& args, VARIANT* result);

 protected:
  HRESULT Call(DISPID id, WORD flags, const Arguments& args, const DISPPARAMS* params,
               VARIANT* result) override;

 private:
  Application* app_;
};

class Application final : public DispatchObject {
 public:
  Application(const Model& model, std::shared_ptr<OfficeApplication> office)
      : DispatchObject(model.prog_id, &members_), model_(model), office_(std::move(office)) {
    members_ = {
        {model.collection, kCollection, {}},
        {u"Quit", kQuit, {u"SaveChanges", u"OriginalFormat", u"RouteDocument"}},
        {u"DisplayAlerts", kDisplayAlerts, {}},
        {u"AutomationSecurity", kAutomationSecurity, {}},
        {u"Visible", kVisible, {}},
    };
    collection_members_ = {
        {u"Item", kItem, {u"Index"}},
        {u"Open", kOpen, model.open_params},
        {u"Count", kCount, {}},
    };
    document_members_ = {
        {u"SaveAs", kSaveAs, {model.file_name, u"FileFormat"}},
        {u"SaveAs2", kSaveAs, {model.file_name, u"FileFormat"}},
        {u"Close", kClose, {u"SaveChanges"}},
        {u"FullName", kFullName, {}},
    };
    V_VT(&display_alerts_) = VT_BOOL;
    V_BOOL(&display_alerts_) = VARIANT_FALSE;
  }

  const Model& model() const { return model_; }
  const std::vector<Member>* collection_members() const { return &collection_members_; }
  const std::vector<Member>* document_members() const { return &document_members_; }

  OfficeApplication& office() {
    if (!office_) throw Error(errc::kObjectNotSet, model_.prog_id, "The application has quit");
    return *office_;
  }

  // Opens path (a Windows path) as item 1.
  void Open(const std::string& path) {
    const std::string unix_path = UnixPath(path, model_.prog_id);
    office().Open(unix_path);
    open_ = true;
    open_path_ = path;
    ++generation_;
  }

  // Item 1, when a document is open.
  bool IsOpen(unsigned generation) const { return open_ && generation == generation_; }
  bool AnyOpen() const { return open_; }
  unsigned generation() const { return generation_; }
  const std::string& open_path() const { return open_path_; }
  void Closed() { open_ = false; }

 protected:
  HRESULT Call(DISPID id, WORD flags, const Arguments&, const DISPPARAMS* params,
               VARIANT* result) override {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    switch (id) {
      case kCollection: {
        // Documents(1) is Documents.Item(1): the arguments go to the collection's default
        // member.
        Collection* collection = new Collection(this);
        if (params->cArgs == 0) {
          ReturnObject(collection, result);
          return S_OK;
        }
        const HRESULT hr = collection->Item(Arguments(params), result);
        collection->Release();
        return hr;
      }
      case kQuit:
        // The office goes back to the pool; whatever is open is discarded.
        open_ = false;
        office_.reset();
        return S_OK;
      case kDisplayAlerts:
        return Property(&display_alerts_, put, params, result);
      case kAutomationSecurity:
        return Property(&automation_security_, put, params, result);
      case kVisible:
        return Property(&visible_, put, params, result);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // A property kept for the caller's reads; the office runs headless and never runs
  // macros or shows alerts whatever it is set to.
  static HRESULT Property(VARIANT* slot, bool put, const DISPPARAMS* params, VARIANT* result) {
    if (put) {
      const VARIANT* value = PutValue(params);
      if (value == nullptr) return DISP_E_PARAMNOTFOUND;
      return VariantCopy(slot, value);
    }
    return VariantCopy(result, slot);
  }

  const Model& model_;
  std::shared_ptr<OfficeApplication> office_;
  std::vector<Member> members_;
  std::vector<Member> collection_members_;
  std::vector<Member> document_members_;
  VARIANT display_alerts_{};
  VARIANT automation_security_{};  // VT_EMPTY until set
  VARIANT visible_{};
  bool open_ = false;
  unsigned generation_ = 0;
  std::string open_path_;
};

Collection::Collection(Application* app)
    : DispatchObject(app->model().prog_id, app->collection_members()), app_(app) {
  app_->AddRef();
}
Collection::~Collection() {
  app_->Release();
}

HRESULT Collection::Item(const Arguments& args, VARIANT* result) {
  const std::int32_t index = args.Integer(0, "Index", source_);
  if (index != 1 || !app_->AnyOpen()) throw Error(errc::kSubscript, source_);
  ReturnObject(new Document(app_, app_->generation()), result);
  return S_OK;
}

HRESULT Collection::Call(DISPID id, WORD, const Arguments& args, const DISPPARAMS*,
                         VARIANT* result) {
  switch (id) {
    case kOpen:
      app_->Open(args.String(0, "FileName", source_));
      ReturnObject(new Document(app_, app_->generation()), result);
      return S_OK;
    case kItem:
      return Item(args, result);
    case kCount:
      V_VT(result) = VT_I4;
      V_I4(result) = app_->AnyOpen() ? 1 : 0;
      return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

Document::Document(Application* app, unsigned generation)
    : DispatchObject(app->model().prog_id, app->document_members()),
      app_(app),
      generation_(generation) {
  app_->AddRef();
}
Document::~Document() {
  app_->Release();
}

HRESULT Document::Call(DISPID id, WORD, const Arguments& args, const DISPPARAMS*, VARIANT* result) {
  if (!app_->IsOpen(generation_)) {
    throw Error(errc::kObjectNotSet, source_, "The document is no longer open");
  }
  switch (id) {
    case kSaveAs: {
      const std::string path = args.String(0, "FileName", source_);
      const std::int32_t format = args.Integer(1, "FileFormat", source_);
      if (format < INT16_MIN || format > INT16_MAX) throw Error(errc::kOverflow, source_);
      app_->office().SaveAs(UnixPath(path, source_), static_cast<std::int16_t>(format));
      return S_OK;
    }
    case kClose: {
      const std::int32_t save = args.IntegerOr(0, 0, "SaveChanges", source_);
      if (save < INT16_MIN || save > INT16_MAX) throw Error(errc::kOverflow, source_);
      app_->office().Close(static_cast<std::int16_t>(save));
      app_->Closed();
      return S_OK;
    }
    case kFullName:
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = MakeBstr(app_->open_path());
      return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// --- the message loader ----------------------------------------------------------------

// "R8RESLOADER.Loader": the catalogue <locale dir>/<LanguageID>/LC_MESSAGES/
// <ResFileBaseName>.mo of the Linux build this module belongs to (its share/velmora/locale,
// or the product setting "LocalePath"), read on the first LoadString after a change. A key
// the catalogue lacks comes back as it is; without the catalogue LoadString fails with
// error 53.
const char kLoaderProgId[] = "R8RESLOADER.Loader";
const CLSID kLoaderClsid = {
    0x5d0c8a23, 0x6b3e, 0x4f7a, {0x9c, 0x51, 0x2e, 0x84, 0x1b, 0x7d, 0x30, 0xa1}};

enum : DISPID {
  kUnload = 1,
  kResFileBaseName,
  kLanguageID,
  kLoadString,
};

// LoadString's one parameter is positional only (an empty name).
const std::vector<Member> kLoaderMembers = {
    {u"Unload", kUnload, {}},
    {u"ResFileBaseName", kResFileBaseName, {}},
    {u"LanguageID", kLanguageID, {}},
    {u"LoadString", kLoadString, {u""}},
};

class Loader final : public DispatchObject {
 public:
  Loader() : DispatchObject(kLoaderProgId, &kLoaderMembers), loader_(CreateGettextLoader()) {}

 protected:
  HRESULT Call(DISPID id, WORD flags, const Arguments& args, const DISPPARAMS* params,
               VARIANT* result) override {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    switch (id) {
      case kUnload:
        loader_->Unload();
        return S_OK;
      case kResFileBaseName:
      case kLanguageID: {
        std::string& field = id == kLanguageID ? language_id_ : base_name_;
        if (!put) {
          V_VT(result) = VT_BSTR;
          V_BSTR(result) = MakeBstr(field);
          return S_OK;
        }
        const VARIANT* value = PutValue(params);
        if (value == nullptr) return DISP_E_PARAMNOTFOUND;
        field = TextOf(value, id == kLanguageID ? "LanguageID" : "ResFileBaseName", source_);
        if (id == kLanguageID) {
          loader_->SetLanguageID(field);
        } else {
          loader_->SetResFileBaseName(field);
        }
        return S_OK;
      }
      case kLoadString: {
        std::string key = args.String(0, "Key", source_);
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = MakeBstr(loader_->LoadString(key).ToString());
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<ResourceLoader> loader_;
  std::string base_name_;
  std::string language_id_;
};

// --- class factory and registration ----------------------------------------------------

// A new object of the class prog_id, handed over as riid; a failure to make it sets the
// thread's error information and returns its HRESULT.
template <class Make>
HRESULT CreateObject(const char* prog_id, Make make, REFIID riid, void** out) {
  DispatchObject* object = nullptr;
  try {
    object = make();
  } catch (const Error& e) {
    return com_kit::SetComError(e, prog_id);
  } catch (const std::exception& e) {
    return com_kit::SetComError(Error(errc::kCantCreate, prog_id, e.what()), prog_id);
  }
  return com_kit::HandOver(object, riid, out);
}

HRESULT CreateApplication(const Model& model, REFIID riid, void** out) {
  return CreateObject(
      model.prog_id,
      [&] {
        return new Application(model, Factory::Default()->CreateOfficeApplication(model.prog_id));
      },
      riid, out);
}

// The factories are static and live as long as the module.
com_kit::ClassFactory g_word_factory([](REFIID riid, void** out) {
  return CreateApplication(kWord, riid, out);
});
com_kit::ClassFactory g_excel_factory([](REFIID riid, void** out) {
  return CreateApplication(kExcel, riid, out);
});
com_kit::ClassFactory g_loader_factory([](REFIID riid, void** out) {
  return CreateObject(
      kLoaderProgId, [] { return new Loader(); }, riid, out);
});

// The Windows name of this module's ELF file ("Z:\...\velmora_office.dll.so"): Wine's own
// module name for a Winelib DLL ends in ".dll", which it cannot load again by that name.
std::u16string ModulePath() {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  WCHAR* dos = wine_get_dos_file_name(info.dli_fname);
  if (dos == nullptr) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(dos));
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}

// The class clsid_value served by module under prog_id_text: the class key with its
// in-process server (threading model "Apartment") and ProgID, and the ProgID key.
HRESULT Register(const char* prog_id_text, const CLSID& clsid_value, const std::u16string& module) {
  const std::u16string prog_id = Utf16(prog_id_text);
  const std::u16string description = u"Velmora office bridge: " + prog_id;
  const com_kit::ClassRegistration entry = {
      .clsid = &clsid_value,
      .prog_id = prog_id,
      .description = description,
      .module = module,
      .threading_model = u"Apartment",
      .prog_id_description = description,
  };
  const LSTATUS s = com_kit::RegisterClassKeys(entry);
  return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(s);
}

HRESULT DeleteTree(const std::u16string& key) {
  const LSTATUS s = com_kit::DeleteClassesTree(key);
  return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(s);
}

HRESULT Unregister(const Model& model) {
  const LSTATUS s = com_kit::UnregisterClassKeys(model.clsid, Utf16(model.prog_id));
  return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(s);
}

// The class the loader's ProgID names: absent (false) when the ProgID has none.
bool LoaderProgIdClass(std::u16string* clsid) {
  const std::u16string key = Utf16(kLoaderProgId) + u"\\CLSID";
  WCHAR text[64] = {};
  LONG size = sizeof(text);
  if (RegQueryValueW(HKEY_CLASSES_ROOT, W(key), text, &size) != ERROR_SUCCESS) return false;
  *clsid = reinterpret_cast<const char16_t*>(text);
  return true;
}

bool IsLoaderClass(const std::u16string& clsid) {
  CLSID value;
  return SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(W(clsid)), &value)) &&
         IsEqualCLSID(value, kLoaderClsid);
}

// The loader's registration, unless the ProgID already belongs to another loader: then
// that one stays and so does its ProgID (S_FALSE).
HRESULT RegisterLoader(const std::u16string& module) {
  std::u16string current;
  if (LoaderProgIdClass(&current) && !IsLoaderClass(current)) return S_FALSE;
  return Register(kLoaderProgId, kLoaderClsid, module);
}

// Removes the loader's class, and its ProgID when it names this class.
HRESULT UnregisterLoader() {
  std::u16string current;
  if (LoaderProgIdClass(&current) && IsLoaderClass(current)) {
    const HRESULT hr = DeleteTree(Utf16(kLoaderProgId));
    if (FAILED(hr)) return hr;
  }
  return DeleteTree(u"CLSID\\" + com_kit::GuidText(kLoaderClsid));
}

}  // namespace
}  // namespace velmora::wine_bridge

using namespace velmora::wine_bridge;

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualCLSID(clsid, kWord.clsid)) return g_word_factory.QueryInterface(riid, out);
  if (IsEqualCLSID(clsid, kExcel.clsid)) return g_excel_factory.QueryInterface(riid, out);
  if (IsEqualCLSID(clsid, kLoaderClsid)) return g_loader_factory.QueryInterface(riid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The office pool's threads run inside this module: it stays loaded until the host ends.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
  return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
  const std::u16string module = ModulePath();
  if (module.empty()) return E_UNEXPECTED;
  HRESULT hr = Register(kWord.prog_id, kWord.clsid, module);
  if (SUCCEEDED(hr)) hr = Register(kExcel.prog_id, kExcel.clsid, module);
  return hr;
}

// Also takes away the message loader, when it registered it.
extern "C" HRESULT WINAPI DllUnregisterServer() {
  const HRESULT word = Unregister(kWord);
  const HRESULT excel = Unregister(kExcel);
  const HRESULT loader = UnregisterLoader();
  return FAILED(word) ? word : FAILED(excel) ? excel : loader;
}

// "regsvr32 /n /i:loader" registers the message loader "R8RESLOADER.Loader" (kept out of
// DllRegisterServer, for a prefix that has a loader of its own); "regsvr32 /u /n /i:loader"
// removes it.
extern "C" HRESULT WINAPI DllInstall(BOOL install, LPCWSTR command) {
  if (command == nullptr || !EqualsNoCase(command, u"loader")) return E_INVALIDARG;
  if (!install) return UnregisterLoader();
  const std::u16string module = ModulePath();
  if (module.empty()) return E_UNEXPECTED;
  return RegisterLoader(module);
}
