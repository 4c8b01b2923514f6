// Member and parameter ids by name.
#include "com_kit/dispatch.h"

#include <cstddef>

namespace velmora::com_kit {

// Only a has to end in a null; b is bounded by its size. "Item" against "ITEMS" matches four
// letters, then a ends at i = 4 while b.size() is 5, so the answer is false. A null a is not
// accepted.
bool EqualsNoCase(const WCHAR* a, std::u16string_view b) {
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; };
  std::size_t i = 0;
  for (; a[i] != 0; ++i) {
    if (i >= b.size()) return false;
    if (fold(static_cast<char16_t>(a[i])) != fold(b[i])) return false;
  }
  return i == b.size();
}

HRESULT IdsOfNames(const std::vector<DispatchMember>& members, LPOLESTR* names, UINT count,
                   DISPID* ids, DISPID param_base) {
  // Tested before the pointers, so a request for no names succeeds even with null arrays.
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  // Filled in first: an early return then leaves every id unknown, and the parameter loop can tell
  // which names found no match.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const DispatchMember* member = nullptr;
  // The search runs to the end, so the last of several entries with the same name wins.
  for (const DispatchMember& m : members) {
    if (EqualsNoCase(names[0], m.name)) member = &m;
  }
  if (member == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    for (std::size_t p = 0; p < member->params.size(); ++p) {
      // Without this skip, an empty name from the caller would match a positional-only place.
      if (member->params[p].empty()) continue;
      if (EqualsNoCase(names[i], member->params[p])) {
        // With param_base 0, the third parameter (p = 2) gets id 2.
        ids[i] = param_base + static_cast<DISPID>(p);
      }
    }
    // The loop goes on after an unknown name, so later names still get their ids.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

const DispatchMember* FindMember(const std::vector<DispatchMember>& members, DISPID id) {
  const DispatchMember* found = nullptr;
  for (const DispatchMember& m : members) {
    if (m.id == id) found = &m;
  }
  return found;
}

HRESULT NamedDispatch::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG NamedDispatch::AddRef() {
  return ++refs_;
}

ULONG NamedDispatch::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT NamedDispatch::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT NamedDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT NamedDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return IdsOfNames(*members_, names, count, ids, param_base_);
}

}  // namespace velmora::com_kit
