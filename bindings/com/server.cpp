// Velmora.dll's four exports: the class factory of "Velmora.CProcess", self-registration
// (class, ProgID, threading model "Apartment", type library) and DllCanUnloadNow, which
// keeps the server loaded until the host process ends.
#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "platform/win/com/com_text.h"
#include "platform/win/com/process_object.h"

namespace velmora::com {

namespace {

HMODULE g_module = nullptr;

const wchar_t kProgId[] = L"Velmora.CProcess";
const wchar_t kDescription[] = L"Velmora.CProcess";

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static and lives as long as the module, which never unloads.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return ProcessObject::Create(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ClassFactory g_factory;

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

LSTATUS SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                   nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

LSTATUS DeleteTree(const std::wstring& key) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

ITypeInfo* ProcessTypeInfo() {
  // Loaded once from the module's own resource and kept for the life of the process.
  static ITypeInfo* info = [] {
    ITypeLib* library = nullptr;
    ITypeInfo* type_info = nullptr;
    if (SUCCEEDED(LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library))) {
      library->GetTypeInfoOfGuid(IID__CProcess, &type_info);
      library->Release();
    }
    return type_info;
  }();
  return info;
}

}  // namespace velmora::com

using namespace velmora::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_CProcess)) return CLASS_E_CLASSNOTAVAILABLE;
  // Once it serves objects, the module stays loaded until the host ends, even for a host
  // that frees libraries itself: the core's per-thread and process-wide state lives in it.
  static const bool pinned = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
               reinterpret_cast<LPCWSTR>(&DllGetClassObject), &self) != 0;
  }();
  (void)pinned;
  return g_factory.QueryInterface(riid, out);
}

// Once loaded, the server stays loaded until the host process ends.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
  return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
  const std::wstring module = ModulePath();
  if (module.empty()) return SELFREG_E_CLASS;
  const std::wstring clsid = GuidText(CLSID_CProcess);
  const std::wstring key = L"CLSID\\" + clsid;
  LSTATUS s = SetValue(key, nullptr, kDescription);
  if (s == ERROR_SUCCESS) s = SetValue(key + L"\\InprocServer32", nullptr, module);
  if (s == ERROR_SUCCESS) s = SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  if (s == ERROR_SUCCESS) s = SetValue(key + L"\\ProgID", nullptr, kProgId);
  if (s == ERROR_SUCCESS) s = SetValue(key + L"\\TypeLib", nullptr, GuidText(LIBID_Velmora));
  if (s == ERROR_SUCCESS) s = SetValue(key + L"\\Version", nullptr, L"1.0");
  if (s == ERROR_SUCCESS) s = SetValue(kProgId, nullptr, kDescription);
  if (s == ERROR_SUCCESS) s = SetValue(std::wstring(kProgId) + L"\\CLSID", nullptr, clsid);
  if (s != ERROR_SUCCESS) return SELFREG_E_CLASS;

  ITypeLib* library = nullptr;
  const HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_REGISTER, &library);
  if (FAILED(hr)) return SELFREG_E_TYPELIB;
  library->Release();
  return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  HRESULT result = S_OK;
  const HRESULT typelib = UnRegisterTypeLib(LIBID_Velmora, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
  if (FAILED(typelib) && typelib != TYPE_E_REGISTRYACCESS &&
      typelib != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && typelib != TYPE_E_LIBNOTREGISTERED) {
    result = SELFREG_E_TYPELIB;
  }
  if (DeleteTree(L"CLSID\\" + GuidText(CLSID_CProcess)) != ERROR_SUCCESS ||
      DeleteTree(kProgId) != ERROR_SUCCESS) {
    result = SELFREG_E_CLASS;
  }
  return result;
}
