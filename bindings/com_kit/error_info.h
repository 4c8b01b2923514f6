// A velmora::Error as the standard error information of a failed COM call.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oleauto.h>

namespace velmora {
class Error;
}

namespace velmora::com_kit {

// The HRESULT of an automation error number: 0x800A0000 | number (the facility that
// scripts read Err.Number from).
HRESULT ErrorHresult(long number);

// Sets the thread's error information for e (SetErrorInfo) and returns its HRESULT. The
// source is e's, else default_source; the description e's, else the number's standard text.
HRESULT SetComError(const Error& e, const char* default_source);

// Fills exception (when given) from e, with the source and description as SetComError
// takes them, and returns DISP_E_EXCEPTION; without an EXCEPINFO it is SetComError.
HRESULT FillException(const Error& e, EXCEPINFO* exception, const char* default_source);

}  // namespace velmora::com_kit
