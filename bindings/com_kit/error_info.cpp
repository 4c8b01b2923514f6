// Errors as COM error information.
#include "com_kit/error_info.h"

#include <string>

#include "com_kit/text.h"
#include "platform/error.h"

namespace velmora::com_kit {

namespace {

std::string DescriptionOf(const Error& e) {
  return e.description().empty() ? StandardErrorText(e.number()) : e.description();
}

std::string SourceOf(const Error& e, const char* default_source) {
  return e.source().empty() ? std::string(default_source) : e.source();
}

}  // namespace

HRESULT ErrorHresult(long number) {
  // FACILITY_CONTROL is 10 (0xA), so error 13 becomes 0x800A000D. Only the low 16 bits of number
  // survive: 65549 would give the same result as 13.
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<unsigned>(number) & 0xFFFF);
}

HRESULT SetComError(const Error& e, const char* default_source) {
  ICreateErrorInfo* create = nullptr;
  // If no error object can be made, only the texts are lost; the caller still gets the error's
  // HRESULT.
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    // Both texts are named locals because W returns a pointer into the string, which must outlive
    // the calls below.
    const std::u16string source = Utf8ToUtf16(SourceOf(e, default_source));
    const std::u16string description = Utf8ToUtf16(DescriptionOf(e));
    create->SetSource(const_cast<LPOLESTR>(W(source)));
    create->SetDescription(const_cast<LPOLESTR>(W(description)));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      // SetErrorInfo holds its own reference for the thread, so both references taken here are
      // dropped.
      info->Release();
    }
    create->Release();
  }
  return ErrorHresult(e.number());
}

HRESULT FillException(const Error& e, EXCEPINFO* exception, const char* default_source) {
  if (exception == nullptr) return SetComError(e, default_source);
  *exception = EXCEPINFO{};
  // The caller of Invoke takes over both strings and frees them.
  exception->bstrSource = Utf8ToBstr(SourceOf(e, default_source));
  exception->bstrDescription = Utf8ToBstr(DescriptionOf(e));
  exception->scode = ErrorHresult(e.number());
  // This code sends the caller to the EXCEPINFO; the error's own number travels in scode.
  return DISP_E_EXCEPTION;
}

}  // namespace velmora::com_kit
