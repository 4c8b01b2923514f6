// Velmora.dll's four exports: the class factory of "Velmora.CProcess", self-registration
// (class, ProgID, threading model "Apartment", type library) and DllCanUnloadNow, which
// keeps the server loaded until the host process ends.
#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "com/process_object.h"
#include "com_kit/class_factory.h"
#include "com_kit/registration.h"
#include "com_kit/text.h"

namespace velmora::com {

namespace {

HMODULE g_module = nullptr;

const char16_t kProgId[] = u"Velmora.CProcess";
const char16_t kDescription[] = u"Velmora.CProcess";

com_kit::ClassFactory g_factory(&ProcessObject::Create);

}  // namespace

std::u16string ModulePath() {
  return com_kit::ModuleFileName(g_module);
}

ITypeInfo* ProcessTypeInfo() {
  // Loaded once from the module's own resource and kept for the life of the process.
  static ITypeInfo* info = [] {
    ITypeLib* library = nullptr;
    ITypeInfo* type_info = nullptr;
    if (SUCCEEDED(LoadTypeLibEx(com_kit::W(ModulePath()), REGKIND_NONE, &library))) {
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
  const std::u16string module = ModulePath();
  if (module.empty()) return SELFREG_E_CLASS;
  const velmora::com_kit::ClassRegistration entry = {
      .clsid = &CLSID_CProcess,
      .prog_id = kProgId,
      .description = kDescription,
      .module = module,
      .threading_model = u"Apartment",
      .type_library = &LIBID_Velmora,
      .version = u"1.0",
      .prog_id_description = kDescription,
  };
  if (velmora::com_kit::RegisterClassKeys(entry) != ERROR_SUCCESS) return SELFREG_E_CLASS;

  ITypeLib* library = nullptr;
  const HRESULT hr = LoadTypeLibEx(velmora::com_kit::W(module), REGKIND_REGISTER, &library);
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
  if (velmora::com_kit::UnregisterClassKeys(CLSID_CProcess, kProgId) != ERROR_SUCCESS) {
    result = SELFREG_E_CLASS;
  }
  return result;
}
