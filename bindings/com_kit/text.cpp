// UTF-8 to and from BSTR; errors as COM error information.
#include "platform/win/com/com_text.h"

#include "platform/error.h"

namespace velmora::com {

std::string ToUtf8(const wchar_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string BstrToUtf8(BSTR text) {
  return ToUtf8(text, text == nullptr ? 0 : SysStringLen(text));
}

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

BSTR Utf8ToBstr(std::string_view utf8) {
  const std::wstring wide = Utf8ToWide(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HRESULT ErrorHresult(long number) {
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<unsigned>(number) & 0xFFFF);
}

namespace {

std::string DescriptionOf(const Error& e) {
  return e.description().empty() ? StandardErrorText(e.number()) : e.description();
}

std::string SourceOf(const Error& e) {
  return e.source().empty() ? std::string("Velmora.CProcess") : e.source();
}

}  // namespace

HRESULT SetComError(const Error& e) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    const std::wstring source = Utf8ToWide(SourceOf(e));
    const std::wstring description = Utf8ToWide(DescriptionOf(e));
    create->SetSource(const_cast<LPOLESTR>(source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return ErrorHresult(e.number());
}

HRESULT FillException(const Error& e, EXCEPINFO* exception) {
  if (exception == nullptr) return SetComError(e);
  *exception = EXCEPINFO{};
  exception->bstrSource = Utf8ToBstr(SourceOf(e));
  exception->bstrDescription = Utf8ToBstr(DescriptionOf(e));
  exception->scode = ErrorHresult(e.number());
  return DISP_E_EXCEPTION;
}

}  // namespace velmora::com
