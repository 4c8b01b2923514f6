/*
 * Late-bound calls to automation objects, with failures turned into the core's Error. Create makes
 * an object from a ProgID, and Put, GetObject and the header's Get and Call all go through Invoke,
 * which looks up ids, lays out the arguments and makes the call. Invoke hands failed codes to
 * ThrowFailure, while Create reports its own as error 429. Results travel in a ComVariant that
 * owns them until FromComVariant or GetObject takes out what the caller needs. Create enters a COM
 * apartment before its first COM call.
 */
#include "platform/win/automation.h"

#include <objbase.h>

#include <cstdio>
#include <vector>

#include "platform/error.h"
#include "platform/win/utf16.h"

namespace velmora::win {

namespace {

constexpr const char* kSource = "Velmora";

// The length comes from the BSTR itself, so embedded NULs survive; a null BSTR is an empty string
// by convention.
std::string FromBstr(BSTR text) {
  return text ? Narrow(std::wstring_view(text, SysStringLen(text))) : std::string();
}

// A failed call as an Error: the number of an automation exception (0x800A0000 | number)
// or else the code itself, with the object's or the system's description.
[[noreturn]] void ThrowFailure(HRESULT hr, EXCEPINFO* info, const std::wstring& member) {
  std::string description;
  std::string source = kSource;
  if (hr == DISP_E_EXCEPTION && info) {
    // An object may put off filling in the texts until asked, so this must run before any field of
    // info is read.
    if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
    // An object reports either scode or wCode. A wCode of 1004 (0x3EC) becomes 0x800A03EC here and
    // is cut back to 1004 below.
    hr = info->scode ? info->scode : static_cast<HRESULT>(0x800A0000 | info->wCode);
    description = FromBstr(info->bstrDescription);
    if (info->bstrSource && SysStringLen(info->bstrSource)) source = FromBstr(info->bstrSource);
    // The caller of Invoke owns these three strings; they are freed once copied, and SysFreeString
    // accepts null.
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrHelpFile);
  }
  std::int32_t number = static_cast<std::int32_t>(hr);
  // 0x800A01AD gives 429; a code outside this range, such as 0x80020006, stays whole and so is a
  // negative number.
  if ((static_cast<unsigned long>(hr) & 0xFFFF0000UL) == 0x800A0000UL) number = hr & 0xFFFF;
  // Only a failure without a description gets a text made here, and only that text names the
  // member; the object's own words stay unchanged.
  if (description.empty()) {
    description = StandardErrorText(number);
    if (description.empty()) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
      description = SystemMessage(static_cast<unsigned long>(hr)) + " (" + code + ")";
    }
    if (!member.empty()) description += ": " + Narrow(member);
  }
  throw Error(number, source, description);
}

}  // namespace

void EnsureComApartment() {
  thread_local bool entered = false;
  if (entered) return;
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  // Only a thread without an apartment enters one. RPC_E_CHANGED_MODE is accepted because it means
  // that the thread already has one of another kind. The flag is set last, so a failed entry is
  // tried again on the next call.
  if (CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) ThrowFailure(hr, nullptr, L"CoInitializeEx");
  }
  entered = true;
}

ComVariant ComVariant::Text(const std::string& utf8) {
  ComVariant v;
  std::wstring wide = Widen(utf8);
  v.v_.vt = VT_BSTR;
  // Allocated with an explicit length, so NULs inside the text are kept; the destructor's
  // VariantClear frees the string.
  v.v_.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!v.v_.bstrVal) throw std::bad_alloc();
  return v;
}

ComVariant ComVariant::Int16(short value) {
  ComVariant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}

ComVariant ComVariant::Int32(long value) {
  ComVariant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

ComVariant ComVariant::Bool(bool value) {
  ComVariant v;
  v.v_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool can't be stored directly.
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant FromComVariant(const VARIANT& value) {
  const VARIANT* v = &value;
  // Follows one level of reference. A null pvarVal leaves v as it is, which ends in the type
  // mismatch below.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      return Variant::Null();
    case VT_BSTR:
      return Variant(FromBstr(v->bstrVal));
    case VT_BSTR | VT_BYREF:
      return Variant(v->pbstrVal ? FromBstr(*v->pbstrVal) : std::string());
    case VT_BOOL:
      return Variant(v->boolVal != VARIANT_FALSE);
    case VT_I2:
      return Variant(static_cast<std::int32_t>(v->iVal));
    case VT_I4:
      return Variant(static_cast<std::int32_t>(v->lVal));
    case VT_UI1:
      return Variant(static_cast<std::int32_t>(v->bVal));
    case VT_R4:
      return Variant(static_cast<double>(v->fltVal));
    case VT_R8:
      return Variant(v->dblVal);
    default:
      throw Error(errc::kTypeMismatch, kSource);
  }
}

Dispatch Dispatch::Create(const std::string& prog_id) {
  EnsureComApartment();
  std::wstring id = Widen(prog_id);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(id.c_str(), &clsid);
  IDispatch* object = nullptr;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&object));
  }
  // A ProgID that isn't registered and a class that can't be started both end here; the HRESULT in
  // the text tells them apart.
  if (FAILED(hr) || !object) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    throw Error(errc::kCantCreate, kSource,
                StandardErrorText(errc::kCantCreate) + ": " + prog_id + " (" + code + ")");
  }
  return Dispatch(object);
}

void Dispatch::Reset() {
  // The pointer is cleared before Release runs, so a Reset reached again from within Release finds
  // nothing to release twice.
  if (p_) std::exchange(p_, nullptr)->Release();
}

ComVariant Dispatch::Invoke(const wchar_t* name, WORD flags,
                            std::initializer_list<const VARIANT*> args,
                            std::initializer_list<Named> named) const {
  if (!p_) throw Error(errc::kObjectNotSet, kSource);
  // The member's id first, then the ids of the named arguments, in one look-up.
  std::vector<LPOLESTR> names;
  names.push_back(const_cast<LPOLESTR>(name ? name : L""));
  for (const Named& n : named) names.push_back(const_cast<LPOLESTR>(n.first));
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  if (name) {
    HRESULT hr = p_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                   LOCALE_USER_DEFAULT, ids.data());
    if (FAILED(hr)) ThrowFailure(hr, nullptr, name);
  } else {
    // The default member has a fixed id and needs no look-up; only the named arguments do.
    ids[0] = DISPID_VALUE;
    if (named.size() > 0) {
      HRESULT hr =
          p_->GetIDsOfNames(IID_NULL, names.data() + 1, static_cast<UINT>(names.size() - 1),
                            LOCALE_USER_DEFAULT, ids.data() + 1);
      if (FAILED(hr)) ThrowFailure(hr, nullptr, L"(default member)");
    }
  }

  // IDispatch takes the arguments last to first, the named ones before the positional.
  std::vector<VARIANTARG> list;
  std::vector<DISPID> named_ids;
  // ids[0] is the member, so ids[named.size()] belongs to the last named argument. Positional a, b
  // with named x, y gives the list y, x, b, a and named_ids of y, x.
  std::size_t i = named.size();
  for (auto it = named.end(); it != named.begin();) {
    --it;
    // A plain copy of the structure: strings and objects still belong to the caller's VARIANTs,
    // which must live until the call returns, and the list is never cleared.
    list.push_back(*it->second);
    named_ids.push_back(ids[i--]);
  }
  for (auto it = args.end(); it != args.begin();) list.push_back(**--it);
  // IDispatch requires the new value of a property to be passed as a named argument with this id.
  // Put passes one value, so its list and named_ids both hold one entry.
  if (flags & DISPATCH_PROPERTYPUT) named_ids.push_back(DISPID_PROPERTYPUT);

  DISPPARAMS params{};
  params.rgvarg = list.empty() ? nullptr : list.data();
  params.cArgs = static_cast<UINT>(list.size());
  params.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
  params.cNamedArgs = static_cast<UINT>(named_ids.size());

  ComVariant result;
  EXCEPINFO info{};
  UINT bad_arg = 0;
  HRESULT hr = p_->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                          (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.get(), &info, &bad_arg);
  if (FAILED(hr)) ThrowFailure(hr, &info, name ? name : L"(default member)");
  return result;
}

void Dispatch::Put(const wchar_t* name, const VARIANT& value) const {
  Invoke(name, DISPATCH_PROPERTYPUT, {&value});
}

Dispatch Dispatch::GetObject(const wchar_t* name,
                             std::initializer_list<const VARIANT*> args) const {
  ComVariant result = Get(name, args);
  VARIANT* v = result.get();
  if (v->vt == VT_DISPATCH && v->pdispVal) {
    IDispatch* object = v->pdispVal;
    // The result releases its own reference when it goes out of scope, so the returned Dispatch
    // needs one of its own. QueryInterface below already adds one.
    object->AddRef();
    return Dispatch(object);
  }
  if (v->vt == VT_UNKNOWN && v->punkVal) {
    IDispatch* object = nullptr;
    if (SUCCEEDED(v->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)))) {
      return Dispatch(object);
    }
  }
  // Also reached for a null object pointer and for plain values such as a number or a string.
  throw Error(errc::kObjectNotSet, kSource,
              StandardErrorText(errc::kObjectNotSet) + ": " + Narrow(name ? name : L""));
}

}  // namespace velmora::win
