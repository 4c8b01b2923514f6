// IDispatch by member name without a type library: a table of members, each with its
// dispid and its parameter names in order.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oaidl.h>

#include <atomic>
#include <string_view>
#include <vector>

namespace velmora::com_kit {

struct DispatchMember {
  std::u16string_view name;
  DISPID id;
  // The parameter names by position; an empty name is a place taken by position only.
  std::vector<std::u16string_view> params;
};

// Whether a equals b, ignoring the case of ASCII letters.
bool EqualsNoCase(const WCHAR* a, std::u16string_view b);

// GetIDsOfNames over members: names[0] is a member (its id), the others its parameters
// (param_base + their position). Unknown names get DISPID_UNKNOWN and make the answer
// DISP_E_UNKNOWNNAME; when the member is unknown, so are all.
HRESULT IdsOfNames(const std::vector<DispatchMember>& members, LPOLESTR* names, UINT count,
                   DISPID* ids, DISPID param_base = 0);

// The member with dispid id, or nullptr.
const DispatchMember* FindMember(const std::vector<DispatchMember>& members, DISPID id);

// An object dispatched by member name: its reference count (it deletes itself with the last
// reference; it starts with one, its maker's), IUnknown and IDispatch without type
// information, and GetIDsOfNames over *members (which must outlive it). Invoke is the
// object's own.
class NamedDispatch : public IDispatch {
 public:
  explicit NamedDispatch(const std::vector<DispatchMember>* members, DISPID param_base = 0)
      : members_(members), param_base_(param_base) {}
  virtual ~NamedDispatch() = default;
  NamedDispatch(const NamedDispatch&) = delete;
  NamedDispatch& operator=(const NamedDispatch&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;

 protected:
  const std::vector<DispatchMember>& members() const { return *members_; }

 private:
  const std::vector<DispatchMember>* members_;
  DISPID param_base_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace velmora::com_kit
