// The automation servers of the Windows tests, in one in-process DLL (test_servers.dll):
//   "R8RESLOADER.Loader"   the product's message loader, serving the shipped catalogues
//                          (share/velmora/locale/<LanguageID>/LC_MESSAGES/<base>.mo beside
//                          the DLL's folder)
//   "Word.Application"     stand-ins for the office applications: they record every call
//   "Excel.Application"    with its arguments and write a small page on SaveAs
// Every call is appended as one UTF-8 line to the file named by the environment variable
// VELMORA_AUTOMATION_LOG, when it is set. The DLL registers itself (DllRegisterServer).
#pragma once

#include <guiddef.h>

namespace velmora::test {

// {6A1F0C52-8E3B-4D2A-9C71-3B5E2F8A0D11}
inline constexpr GUID kLoaderClsid = {
    0x6a1f0c52, 0x8e3b, 0x4d2a, {0x9c, 0x71, 0x3b, 0x5e, 0x2f, 0x8a, 0x0d, 0x11}};
// {6A1F0C52-8E3B-4D2A-9C71-3B5E2F8A0D12}
inline constexpr GUID kWordClsid = {
    0x6a1f0c52, 0x8e3b, 0x4d2a, {0x9c, 0x71, 0x3b, 0x5e, 0x2f, 0x8a, 0x0d, 0x12}};
// {6A1F0C52-8E3B-4D2A-9C71-3B5E2F8A0D13}
inline constexpr GUID kExcelClsid = {
    0x6a1f0c52, 0x8e3b, 0x4d2a, {0x9c, 0x71, 0x3b, 0x5e, 0x2f, 0x8a, 0x0d, 0x13}};

}  // namespace velmora::test
