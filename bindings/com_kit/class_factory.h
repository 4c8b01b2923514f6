// The class factory of an in-process server, and the hand-over of a new object.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <ole2.h>

namespace velmora::com_kit {

// Gives the caller the interface riid of object, a new object holding one reference (the
// caller's of Make, dropped here): the object is gone again when it has no such interface.
template <class Object>
HRESULT HandOver(Object* object, REFIID riid, void** out) {
  const HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

// A factory that lives as long as the module (a static object: AddRef and Release count
// nothing). create(riid, out) makes one object and hands it over; out is null when it is
// called, aggregation is refused before it.
template <class Create>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(Create create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Create create_;
};

}  // namespace velmora::com_kit
