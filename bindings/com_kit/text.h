// Text and error helpers of the COM server: UTF-8 (the core's strings) to and from BSTR,
// and a velmora::Error turned into the standard error information of a failed call.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oleauto.h>

#include <string>
#include <string_view>

namespace velmora {
class Error;
}

namespace velmora::com {

// A BSTR owned here (SysFreeString on destruction); Release() hands it over.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR text) : text_(text) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }
  void Reset(BSTR text) {
    SysFreeString(text_);
    text_ = text;
  }
  BSTR Release() {
    BSTR text = text_;
    text_ = nullptr;
    return text;
  }

 private:
  BSTR text_ = nullptr;
};

// UTF-16 text (a BSTR may be null, meaning "") as UTF-8.
std::string ToUtf8(const wchar_t* text, std::size_t length);
std::string BstrToUtf8(BSTR text);
// A new BSTR holding utf8; nullptr only when memory runs out.
BSTR Utf8ToBstr(std::string_view utf8);
std::wstring Utf8ToWide(std::string_view utf8);

// The HRESULT of an automation error number: 0x800A0000 | number (the facility that
// scripts read Err.Number from).
HRESULT ErrorHresult(long number);

// Sets the thread's error information (source, description) for e and returns its
// HRESULT.
HRESULT SetComError(const Error& e);

// Fills exception (when given) from e; returns DISP_E_EXCEPTION, or e's HRESULT when there
// is no EXCEPINFO to fill.
HRESULT FillException(const Error& e, EXCEPINFO* exception);

}  // namespace velmora::com
