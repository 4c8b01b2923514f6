// "Velmora.CProcess": the typed _CProcess members over velmora::CProcess, and the
// late-bound entry that scripts use.
#include "com/process_object.h"

#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "com_kit/class_factory.h"
#include "com_kit/error_info.h"
#include "com_kit/owned_variant.h"
#include "com_kit/text.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "velmora/process.h"

namespace velmora::com {

namespace {

using com_kit::Bstr;
using com_kit::BstrToUtf8;
using com_kit::OwnedVariant;
using com_kit::Utf8ToBstr;

const char kSource[] = "Velmora.CProcess";

// Runs one call of the core; a failure that escapes it becomes the call's COM error.
template <class Call>
HRESULT Guarded(Call&& call) {
  try {
    call();
    return S_OK;
  } catch (...) {
    const Error e = ErrorOfCurrentException(kSource);
    if (e.number() == errc::kOutOfMemory) return E_OUTOFMEMORY;
    return com_kit::SetComError(e, kSource);
  }
}

HRESULT SetResult(const std::string& text, BSTR* pResult) {
  *pResult = Utf8ToBstr(text);
  return *pResult == nullptr && !text.empty() ? E_OUTOFMEMORY : S_OK;
}

// The document chunk array as a SAFEARRAY of VARIANTs, indices from 0; each element holds a
// byte array (VT_ARRAY | VT_UI1); elements never read stay empty.
SAFEARRAY* ToSafeArray(const std::vector<Variant>& chunks) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(chunks.size()));
  if (array == nullptr) throw std::bad_alloc();
  VARIANT* elements = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (chunks[k].type() != Variant::Type::Bytes) continue;
    const Bytes& bytes = chunks[k].AsBytes();
    SAFEARRAY* piece = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (piece == nullptr) {
      SafeArrayUnaccessData(array);
      SafeArrayDestroy(array);
      throw std::bad_alloc();
    }
    if (!bytes.empty()) {
      void* data = nullptr;
      SafeArrayAccessData(piece, &data);
      memcpy(data, bytes.data(), bytes.size());
      SafeArrayUnaccessData(piece);
    }
    V_VT(&elements[k]) = VT_ARRAY | VT_UI1;
    V_ARRAY(&elements[k]) = piece;
  }
  SafeArrayUnaccessData(array);
  return array;
}

// What EISBinaryRead gave back. The core writes its outputs only in some outcomes (a report
// converted before or not found leaves them alone): the sentinels tell which were set, since
// a trimmed type never starts with a space and no size is INT32_MIN.
struct BinaryReadOutput {
  std::string result;
  std::string type = " ";
  std::int32_t size = INT32_MIN;
  std::vector<Variant> chunks;

  bool type_set() const { return type != " "; }
  bool size_set() const { return size != INT32_MIN; }
  bool chunks_set() const { return !chunks.empty(); }
};

HRESULT RunBinaryRead(CProcess& process, BSTR sDsn, BSTR sRptName, BinaryReadOutput* out) {
  return Guarded([&] {
    out->result = process.EISBinaryRead(BstrToUtf8(sDsn), BstrToUtf8(sRptName), out->type,
                                        out->size, out->chunks);
  });
}

// --- arguments of a late-bound call -----------------------------------------------------

// The caller's storage behind an argument: scripts pass their variables as
// VT_BYREF|VT_VARIANT; compiled callers may pass typed references or plain values.
const VARIANT* Deref(const VARIANT* arg) {
  return V_VT(arg) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(arg) : arg;
}

// An in string argument: anything that converts to text.
HRESULT InString(const VARIANT* arg, Bstr* out) {
  OwnedVariant value;
  HRESULT hr = VariantCopyInd(&value.v, const_cast<VARIANT*>(Deref(arg)));
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value.v, &value.v, 0, VT_BSTR);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  out->Reset(V_BSTR(&value.v));
  V_VT(&value.v) = VT_EMPTY;
  return S_OK;
}

// Writes a result into an in/out argument's storage: the script's variable, or a typed
// reference. A value passed by value keeps nothing, as with any by-reference parameter
// given an expression.
void OutString(VARIANT* arg, const std::string& text) {
  if (V_VT(arg) == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = V_VARIANTREF(arg);
    VariantClear(target);
    V_VT(target) = VT_BSTR;
    V_BSTR(target) = Utf8ToBstr(text);
  } else if (V_VT(arg) == (VT_BYREF | VT_BSTR)) {
    SysFreeString(*V_BSTRREF(arg));
    *V_BSTRREF(arg) = Utf8ToBstr(text);
  }
}

void OutLong(VARIANT* arg, std::int32_t value) {
  if (V_VT(arg) == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = V_VARIANTREF(arg);
    VariantClear(target);
    V_VT(target) = VT_I4;
    V_I4(target) = value;
  } else if (V_VT(arg) == (VT_BYREF | VT_I4)) {
    *V_I4REF(arg) = value;
  }
}

// Hands array over to the argument's storage (or destroys it when there is none).
void OutArray(VARIANT* arg, SAFEARRAY* array) {
  if (V_VT(arg) == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = V_VARIANTREF(arg);
    VariantClear(target);
    V_VT(target) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(target) = array;
  } else if (V_VT(arg) == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
    if (*V_ARRAYREF(arg) != nullptr) SafeArrayDestroy(*V_ARRAYREF(arg));
    *V_ARRAYREF(arg) = array;
  } else {
    SafeArrayDestroy(array);
  }
}

// Parameter counts of the members, by dispid.
int Arity(DISPID id) {
  switch (id) {
    case 1:
      return 2;  // ProcessAll(sDsn, sName)
    case 2:
      return 1;  // DeleteDoc(sRptFile)
    case 3:
      return 5;  // EISBinaryRead(sDsn, sRptName, sRptType, lngSize, varDoc)
    case 4:
      return 3;  // EISUpdImgAndPath(sDsn, sRptName, sRptFile)
  }
  return -1;
}

}  // namespace

// --- object ------------------------------------------------------------------------------

ProcessObject::ProcessObject(std::unique_ptr<CProcess> process) : process_(std::move(process)) {}
ProcessObject::~ProcessObject() = default;

HRESULT ProcessObject::Create(REFIID riid, void** out) {
  std::unique_ptr<CProcess> process;
  const HRESULT hr = Guarded([&] { process = std::make_unique<CProcess>(); });
  if (FAILED(hr)) return hr;
  ProcessObject* object = new (std::nothrow) ProcessObject(std::move(process));
  if (object == nullptr) return E_OUTOFMEMORY;
  return com_kit::HandOver(object, riid, out);
}

HRESULT ProcessObject::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID__CProcess)) {
    *out = static_cast<_CProcess*>(this);
  } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ProcessObject::AddRef() {
  return ++refs_;
}

ULONG ProcessObject::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ProcessObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID__CProcess) ? S_OK : S_FALSE;
}

// --- _CProcess -----------------------------------------------------------------------------

HRESULT ProcessObject::ProcessAll(BSTR sDsn, BSTR sName, BSTR* pResult) {
  if (pResult == nullptr) return E_POINTER;
  *pResult = nullptr;
  std::string result;
  const HRESULT hr =
      Guarded([&] { result = process_->ProcessAll(BstrToUtf8(sDsn), BstrToUtf8(sName)); });
  return FAILED(hr) ? hr : SetResult(result, pResult);
}

HRESULT ProcessObject::DeleteDoc(BSTR sRptFile, BSTR* pResult) {
  if (pResult == nullptr) return E_POINTER;
  *pResult = nullptr;
  std::string result;
  const HRESULT hr = Guarded([&] { result = process_->DeleteDoc(BstrToUtf8(sRptFile)); });
  return FAILED(hr) ? hr : SetResult(result, pResult);
}

HRESULT ProcessObject::EISBinaryRead(BSTR sDsn, BSTR sRptName, BSTR* sRptType, LONG* lngSize,
                                     SAFEARRAY** varDoc, BSTR* pResult) {
  if (pResult == nullptr || sRptType == nullptr || lngSize == nullptr || varDoc == nullptr) {
    return E_POINTER;
  }
  *pResult = nullptr;
  BinaryReadOutput out;
  HRESULT hr = RunBinaryRead(*process_, sDsn, sRptName, &out);
  if (FAILED(hr)) return hr;
  hr = Guarded([&] {
    if (out.size_set()) *lngSize = out.size;
    if (out.type_set()) {
      BSTR type = Utf8ToBstr(out.type);
      SysFreeString(*sRptType);
      *sRptType = type;
    }
    if (out.chunks_set()) {
      SAFEARRAY* array = ToSafeArray(out.chunks);
      if (*varDoc != nullptr) SafeArrayDestroy(*varDoc);
      *varDoc = array;
    }
  });
  return FAILED(hr) ? hr : SetResult(out.result, pResult);
}

HRESULT ProcessObject::EISUpdImgAndPath(BSTR sDsn, BSTR sRptName, BSTR sRptFile, BSTR* pResult) {
  if (pResult == nullptr) return E_POINTER;
  *pResult = nullptr;
  std::string result;
  const HRESULT hr = Guarded([&] {
    result =
        process_->EISUpdImgAndPath(BstrToUtf8(sDsn), BstrToUtf8(sRptName), BstrToUtf8(sRptFile));
  });
  return FAILED(hr) ? hr : SetResult(result, pResult);
}

// --- IDispatch -----------------------------------------------------------------------------

HRESULT ProcessObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = ProcessTypeInfo() != nullptr ? 1 : 0;
  return S_OK;
}

HRESULT ProcessObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  ITypeInfo* type_info = ProcessTypeInfo();
  if (type_info == nullptr) return TYPE_E_CANTLOADLIBRARY;
  type_info->AddRef();
  *info = type_info;
  return S_OK;
}

HRESULT ProcessObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* type_info = ProcessTypeInfo();
  if (type_info == nullptr) return TYPE_E_CANTLOADLIBRARY;
  // Member names, and parameter names as their positions, from the type library.
  return DispGetIDsOfNames(type_info, names, count, ids);
}

HRESULT ProcessObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* exception, UINT* arg_error) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const int arity = Arity(id);
  if (arity < 0) return DISP_E_MEMBERNOTFOUND;
  if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &none;
  if (params->cArgs != static_cast<UINT>(arity)) return DISP_E_BADPARAMCOUNT;

  // args[k]: the argument of parameter k; index[k]: its place in rgvarg (for arg_error).
  VARIANT* args[5] = {};
  UINT index[5] = {};
  for (UINT i = 0; i < params->cNamedArgs; ++i) {
    const DISPID k = params->rgdispidNamedArgs[i];
    if (k < 0 || k >= arity || args[k] != nullptr) return DISP_E_PARAMNOTFOUND;
    args[k] = &params->rgvarg[i];
    index[k] = i;
  }
  const UINT positional = params->cArgs - params->cNamedArgs;
  for (UINT k = 0; k < positional; ++k) {
    if (args[k] != nullptr) return DISP_E_PARAMNOTFOUND;
    args[k] = &params->rgvarg[params->cArgs - 1 - k];
    index[k] = params->cArgs - 1 - k;
  }

  // The in strings: every parameter but EISBinaryRead's three in/out ones.
  Bstr text[5];
  for (int k = 0; k < arity; ++k) {
    if (id == 3 && k >= 2) break;
    if (FAILED(InString(args[k], &text[k]))) {
      if (arg_error != nullptr) *arg_error = index[k];
      return DISP_E_TYPEMISMATCH;
    }
  }

  std::string answer;
  HRESULT hr = S_OK;
  try {
    switch (id) {
      case 1:
        answer = process_->ProcessAll(BstrToUtf8(text[0].get()), BstrToUtf8(text[1].get()));
        break;
      case 2:
        answer = process_->DeleteDoc(BstrToUtf8(text[0].get()));
        break;
      case 3: {
        BinaryReadOutput out;
        out.result = process_->EISBinaryRead(BstrToUtf8(text[0].get()), BstrToUtf8(text[1].get()),
                                             out.type, out.size, out.chunks);
        if (out.type_set()) OutString(args[2], out.type);
        if (out.size_set()) OutLong(args[3], out.size);
        if (out.chunks_set()) OutArray(args[4], ToSafeArray(out.chunks));
        answer = out.result;
        break;
      }
      case 4:
        answer = process_->EISUpdImgAndPath(BstrToUtf8(text[0].get()), BstrToUtf8(text[1].get()),
                                            BstrToUtf8(text[2].get()));
        break;
    }
  } catch (...) {
    const Error e = ErrorOfCurrentException(kSource);
    hr = e.number() == errc::kOutOfMemory ? E_OUTOFMEMORY
                                          : com_kit::FillException(e, exception, kSource);
  }
  if (FAILED(hr)) return hr;
  if (result != nullptr) {
    VariantInit(result);
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = Utf8ToBstr(answer);
  }
  return S_OK;
}

}  // namespace velmora::com
