// The COM object "Velmora.CProcess": the dual interface _CProcess over the core's
// velmora::CProcess.
//
// Vtable clients call the typed members (BSTR in, BSTR*/long*/SAFEARRAY(VARIANT)* in/out).
// Late-bound callers go through a hand-written IDispatch::Invoke that takes every argument
// also as VT_BYREF|VT_VARIANT (how scripts pass their variables, even for by-value
// parameters) and writes EISBinaryRead's outputs back into the caller's own variables.
// Failed calls return 0x800A0000 | number with the standard error information.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oaidl.h>

#include <atomic>
#include <memory>
#include <string>

#include "velmora_idl.h"

namespace velmora {
class CProcess;
}

namespace velmora::com {

class ProcessObject final : public _CProcess, public ISupportErrorInfo {
 public:
  // Makes the object; on failure (the core's object cannot be made) sets the error
  // information and returns its HRESULT.
  static HRESULT Create(REFIID riid, void** out);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* arg_error) override;

  // _CProcess
  HRESULT STDMETHODCALLTYPE ProcessAll(BSTR sDsn, BSTR sName, BSTR* pResult) override;
  HRESULT STDMETHODCALLTYPE DeleteDoc(BSTR sRptFile, BSTR* pResult) override;
  HRESULT STDMETHODCALLTYPE EISBinaryRead(BSTR sDsn, BSTR sRptName, BSTR* sRptType, LONG* lngSize,
                                          SAFEARRAY** varDoc, BSTR* pResult) override;
  HRESULT STDMETHODCALLTYPE EISUpdImgAndPath(BSTR sDsn, BSTR sRptName, BSTR sRptFile,
                                             BSTR* pResult) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  explicit ProcessObject(std::unique_ptr<CProcess> process);
  ~ProcessObject();

  std::unique_ptr<CProcess> process_;
  std::atomic<ULONG> refs_{1};
};

// The type information of _CProcess from the module's own type library (cached; nullptr
// when it cannot be loaded).
ITypeInfo* ProcessTypeInfo();

// The module's full path (GetModuleFileNameW).
std::u16string ModulePath();

}  // namespace velmora::com
