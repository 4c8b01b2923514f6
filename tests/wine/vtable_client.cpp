// A compiled client of Velmora.dll: the type library as registered, and _CProcess called
// through its vtable and through IDispatch with typed references, as compiled clients do.
// Prints PASS/FAIL lines and a closing DONE line.
//   vtable_client.exe DSN XLS_FILE   (XLS_FILE: the stored document of the report "Read xls")
#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oaidl.h>
#include <oleauto.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora_idl.h"

namespace {

// Checks the registered library and one live object from outside, as a separate compiled program
// sees them. Main first inspects the type library, then creates the object once and reads the same
// document through the vtable, through positional Invoke and through named Invoke, comparing the
// results with the bytes of the file given on the command line. The object is passed on from check
// to check, so the later ones also show that it survived the failed call in the vtable part. A
// failed check does not end the program: it prints its line and raises this counter, which sets
// the exit status.
int g_failures = 0;

void Check(bool ok, const char* name) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", name);
  if (!ok) ++g_failures;
}

// With length -1 the count includes the terminating null: "abc" gives n = 4 and a string of 3, and
// the second call writes the null onto the string's own terminator. A failed conversion gives n =
// 0 and an empty string.
std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  return out;
}

// A null BSTR counts as an empty string. The stored length is used, so embedded nulls are kept.
std::wstring Text(BSTR text) {
  return text == nullptr ? L"" : std::wstring(text, SysStringLen(text));
}

std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of a chunk array: every element a byte array, concatenated.
bool Concatenate(SAFEARRAY* array, std::vector<unsigned char>* out, long* count) {
  if (array == nullptr || SafeArrayGetDim(array) != 1) return false;
  // Bounds are inclusive, so these starting values mean zero elements if neither bound can be
  // read.
  long low = 0, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  *count = high - low + 1;
  VARIANT* elements = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) return false;
  bool ok = low == 0;
  for (long k = 0; ok && k < *count; ++k) {
    // The type must be tested before V_ARRAY, which reads the union as an array pointer whatever
    // it holds.
    if (V_VT(&elements[k]) != (VT_ARRAY | VT_UI1)) {
      ok = false;
      break;
    }
    SAFEARRAY* piece = V_ARRAY(&elements[k]);
    long plow = 0, phigh = -1;
    SafeArrayGetLBound(piece, 1, &plow);
    SafeArrayGetUBound(piece, 1, &phigh);
    unsigned char* data = nullptr;
    SafeArrayAccessData(piece, reinterpret_cast<void**>(&data));
    // Bounds 0 to 1023 append 1024 bytes; an empty piece, 0 to -1, appends none.
    out->insert(out->end(), data, data + (phigh - plow + 1));
    SafeArrayUnaccessData(piece);
  }
  // Reached after a bad element too, since the loop breaks rather than returns: the array must be
  // unlocked before the caller can destroy it.
  SafeArrayUnaccessData(array);
  return ok;
}

void CheckTypeLibrary() {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadRegTypeLib(LIBID_Velmora, 1, 0, LOCALE_NEUTRAL, &library);
  Check(SUCCEEDED(hr), "the type library is registered and loads");
  if (FAILED(hr)) return;
  // A dual interface counts as one entry, so the two are _CProcess and the class CProcess.
  Check(library->GetTypeInfoCount() == 2, "the type library holds two entries");

  ITypeInfo* dispatch = nullptr;
  hr = library->GetTypeInfoOfGuid(IID__CProcess, &dispatch);
  Check(SUCCEEDED(hr), "the type library holds _CProcess");
  if (SUCCEEDED(hr)) {
    BSTR name = nullptr;
    dispatch->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    Check(Text(name) == L"_CProcess", "the interface is named _CProcess");
    SysFreeString(name);
    TYPEATTR* attr = nullptr;
    dispatch->GetTypeAttr(&attr);
    const WORD wanted =
        TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    Check((attr->wTypeFlags & wanted) == wanted, "_CProcess is dual, hidden and nonextensible");
    dispatch->ReleaseTypeAttr(attr);

    // The vtable half of the dual interface: its four operations in order, after IDispatch.
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 asks a dual interface for its other half: from the dispatch description it leads to
    // the vtable one.
    if (SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &ref)) &&
        SUCCEEDED(dispatch->GetRefTypeInfo(ref, &vtable))) {
      const wchar_t* names[] = {L"ProcessAll", L"DeleteDoc", L"EISBinaryRead", L"EISUpdImgAndPath"};
      bool in_order = true;
      for (UINT i = 0; i < 4; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(vtable->GetFuncDesc(i, &func))) {
          in_order = false;
          break;
        }
        BSTR fname = nullptr;
        vtable->GetDocumentation(func->memid, &fname, nullptr, nullptr, nullptr);
        // The first operation follows seven inherited slots: offset 7 * 8 = 56 in a 64-bit
        // program, 28 in a 32-bit one; the fourth is at 80 or 40. A mismatch does not break out,
        // so the name and description are still released.
        if (Text(fname) != names[i] || func->oVft != static_cast<SHORT>((7 + i) * sizeof(void*))) {
          in_order = false;
        }
        SysFreeString(fname);
        vtable->ReleaseFuncDesc(func);
      }
      Check(in_order, "the four operations sit in their slots after IDispatch's seven");
      TYPEATTR* vattr = nullptr;
      vtable->GetTypeAttr(&vattr);
      Check(vattr->typekind == TKIND_INTERFACE &&
                (vattr->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) ==
                    (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL),
            "the vtable interface of _CProcess is OLE-Automation compatible");
      vtable->ReleaseTypeAttr(vattr);

      // The base interface IDispatch comes from the standard OLE Automation library.
      HREFTYPE base_ref = 0;
      ITypeInfo* base = nullptr;
      ITypeLib* base_library = nullptr;
      UINT index = 0;
      bool from_stdole = false;
      // Each step needs the pointer from the one before. Any failure leaves from_stdole false, so
      // the check below fails rather than a null pointer being used.
      if (SUCCEEDED(vtable->GetRefTypeOfImplType(0, &base_ref)) &&
          SUCCEEDED(vtable->GetRefTypeInfo(base_ref, &base)) &&
          SUCCEEDED(base->GetContainingTypeLib(&base_library, &index))) {
        TLIBATTR* lib_attr = nullptr;
        base_library->GetLibAttr(&lib_attr);
        from_stdole = IsEqualGUID(lib_attr->guid, IID_StdOle);
        base_library->ReleaseTLibAttr(lib_attr);
        base_library->Release();
      }
      // Released apart from its library because base may have been obtained although the last step
      // failed.
      if (base != nullptr) base->Release();
      Check(from_stdole, "IDispatch is taken from stdole2.tlb");
      vtable->Release();
    } else {
      Check(false, "_CProcess has a vtable interface");
    }
    dispatch->Release();
  }

  ITypeInfo* coclass = nullptr;
  hr = library->GetTypeInfoOfGuid(CLSID_CProcess, &coclass);
  Check(SUCCEEDED(hr), "the type library holds the class CProcess");
  if (SUCCEEDED(hr)) {
    TYPEATTR* attr = nullptr;
    coclass->GetTypeAttr(&attr);
    Check(attr->typekind == TKIND_COCLASS && (attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0,
          "CProcess is a creatable class");
    coclass->ReleaseTypeAttr(attr);
    coclass->Release();
  }
  library->Release();
}

void CheckVtableCalls(_CProcess* process, const std::wstring& dsn,
                      const std::vector<unsigned char>& xls) {
  BSTR sDsn = SysAllocString(dsn.c_str());
  BSTR name = SysAllocString(L"Read xls");
  BSTR type = nullptr;
  LONG size = 0;
  SAFEARRAY* doc = nullptr;
  BSTR result = nullptr;
  HRESULT hr = process->EISBinaryRead(sDsn, name, &type, &size, &doc, &result);
  Check(hr == S_OK && Text(result).empty(), "vtable EISBinaryRead returns S_OK and \"\"");
  Check(Text(type) == L"XLS", "vtable EISBinaryRead: the type is XLS");
  Check(size == static_cast<LONG>(xls.size()), "vtable EISBinaryRead: the size is the file's");
  std::vector<unsigned char> bytes;
  long count = 0;
  Check(Concatenate(doc, &bytes, &count) && bytes == xls,
        "vtable EISBinaryRead: the chunks hold the document's bytes");
  // A document of 2500 bytes gives 2 + 1 = 3 chunks, and so does one of exactly 2048.
  Check(count == static_cast<long>(xls.size() / 1024 + 1),
        "vtable EISBinaryRead: size / 1024 + 1 chunks");
  SysFreeString(result);

  // A name that no report has leaves the caller's values alone.
  BSTR missing = SysAllocString(L"No such report");
  // The address is compared, not the contents: a new array, even an equal one, would fail.
  SAFEARRAY* before = doc;
  result = nullptr;
  hr = process->EISBinaryRead(sDsn, missing, &type, &size, &doc, &result);
  Check(hr == S_OK && !Text(result).empty() && Text(type) == L"XLS" &&
            size == static_cast<LONG>(xls.size()) && doc == before,
        "vtable EISBinaryRead of a missing name: a message, the outputs untouched");
  SysFreeString(result);
  SysFreeString(missing);
  // Freed only now, since the missing-name call had to receive the first call's array.
  if (doc != nullptr) SafeArrayDestroy(doc);
  SysFreeString(type);

  // A description without "Language" fails the call with 0x800A0005 and error information.
  BSTR bad = SysAllocString(L"ConnectString={x};DBMS Name=SQLite");
  result = nullptr;
  hr = process->ProcessAll(bad, name, &result);
  Check(hr == static_cast<HRESULT>(0x800A0005), "vtable ProcessAll without Language: 0x800A0005");
  IErrorInfo* info = nullptr;
  BSTR description = nullptr;
  // Error information belongs to the thread and is cleared by this read, so it is taken right
  // after the failed call, before another COM call can replace it.
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    info->GetDescription(&description);
    info->Release();
  }
  Check(!Text(description).empty(), "vtable ProcessAll without Language: an error description");
  SysFreeString(description);
  SysFreeString(bad);
  ISupportErrorInfo* support = nullptr;
  Check(SUCCEEDED(
            process->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
            support->InterfaceSupportsErrorInfo(IID__CProcess) == S_OK,
        "ISupportErrorInfo names _CProcess");
  if (support != nullptr) support->Release();

  BSTR empty = SysAllocString(L"");
  result = nullptr;
  hr = process->DeleteDoc(empty, &result);
  Check(hr == S_OK && Text(result).empty(), "the object answers the next call");
  SysFreeString(result);
  SysFreeString(empty);
  SysFreeString(name);
  SysFreeString(sDsn);
}

// IDispatch with typed references (VT_BYREF|VT_BSTR, ...), as compiled late-bound clients pass.
void CheckTypedInvoke(_CProcess* process, const std::wstring& dsn,
                      const std::vector<unsigned char>& xls) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"EISBinaryRead")};
  DISPID id = 0;
  HRESULT hr = process->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  Check(hr == S_OK && id == 3, "GetIDsOfNames finds EISBinaryRead");

  BSTR type = nullptr;
  LONG size = 0;
  SAFEARRAY* doc = nullptr;
  // A parameter sits at args[4 - position]: the connection description, position 0, is args[4] and
  // the document array, position 4, is args[0].
  VARIANT args[5];
  for (VARIANT& a : args) VariantInit(&a);
  // Arguments go right to left.
  V_VT(&args[4]) = VT_BSTR;
  V_BSTR(&args[4]) = SysAllocString(dsn.c_str());
  V_VT(&args[3]) = VT_BSTR;
  V_BSTR(&args[3]) = SysAllocString(L"Read xls");
  // By-reference arguments hold the addresses of the locals, so the call writes its results
  // straight into them.
  V_VT(&args[2]) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&args[2]) = &type;
  V_VT(&args[1]) = VT_BYREF | VT_I4;
  V_I4REF(&args[1]) = &size;
  V_VT(&args[0]) = VT_BYREF | VT_ARRAY | VT_VARIANT;
  V_ARRAYREF(&args[0]) = &doc;
  DISPPARAMS params = {args, nullptr, 5, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception = {};
  UINT arg_error = 0;
  hr = process->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                       &exception, &arg_error);
  std::vector<unsigned char> bytes;
  long count = 0;
  Check(hr == S_OK && V_VT(&result) == VT_BSTR && SysStringLen(V_BSTR(&result)) == 0 &&
            Text(type) == L"XLS" && size == static_cast<LONG>(xls.size()) &&
            Concatenate(doc, &bytes, &count) && bytes == xls,
        "Invoke with typed references fills them");
  VariantClear(&result);
  // Only these two arguments own strings. VariantClear does not free what a by-reference variant
  // points to, so type and doc are freed on their own.
  VariantClear(&args[4]);
  VariantClear(&args[3]);
  SysFreeString(type);
  if (doc != nullptr) SafeArrayDestroy(doc);
}

// Named arguments, in an order of the caller's choosing, as late-bound compiled clients may
// pass them.
void CheckNamedInvoke(_CProcess* process, const std::wstring& dsn,
                      const std::vector<unsigned char>& xls) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"EISBinaryRead"), const_cast<LPOLESTR>(L"varDoc"),
                      const_cast<LPOLESTR>(L"sRptName"),      const_cast<LPOLESTR>(L"lngSize"),
                      const_cast<LPOLESTR>(L"sDsn"),          const_cast<LPOLESTR>(L"sRptType")};
  DISPID ids[6] = {};
  HRESULT hr = process->GetIDsOfNames(IID_NULL, names, 6, LOCALE_USER_DEFAULT, ids);
  // Both 3s are right: ids[0] is the method's dispatch ID, ids[3] the zero-based position of
  // lngSize.
  Check(hr == S_OK && ids[0] == 3 && ids[1] == 4 && ids[2] == 1 && ids[3] == 3 && ids[4] == 0 &&
            ids[5] == 2,
        "GetIDsOfNames gives the parameters' positions");

  // Left VT_EMPTY, so the call must set both the type and the value of each.
  VARIANT type, size, doc;
  VariantInit(&type);
  VariantInit(&size);
  VariantInit(&doc);
  VARIANT args[5];
  for (VARIANT& a : args) VariantInit(&a);
  // Named arguments in the order of rgdispidNamedArgs.
  V_VT(&args[0]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[0]) = &doc;
  V_VT(&args[1]) = VT_BSTR;
  V_BSTR(&args[1]) = SysAllocString(L"Read xls");
  V_VT(&args[2]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[2]) = &size;
  V_VT(&args[3]) = VT_BSTR;
  V_BSTR(&args[3]) = SysAllocString(dsn.c_str());
  V_VT(&args[4]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&args[4]) = &type;
  // The offset ids + 1 skips the method's own ID, so args[k] is named by ids[k + 1]: args[0] goes
  // to position 4, args[1] to position 1.
  DISPPARAMS params = {args, ids + 1, 5, 5};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception = {};
  UINT arg_error = 0;
  hr = process->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                       &exception, &arg_error);
  std::vector<unsigned char> bytes;
  long count = 0;
  // The type tag is tested before each value is read, because V_BSTR, V_I4 and V_ARRAY do not test
  // it themselves.
  Check(hr == S_OK && V_VT(&result) == VT_BSTR && SysStringLen(V_BSTR(&result)) == 0 &&
            V_VT(&type) == VT_BSTR && Text(V_BSTR(&type)) == L"XLS" && V_VT(&size) == VT_I4 &&
            V_I4(&size) == static_cast<LONG>(xls.size()) && V_VT(&doc) == (VT_ARRAY | VT_VARIANT) &&
            Concatenate(V_ARRAY(&doc), &bytes, &count) && bytes == xls,
        "Invoke with named arguments in another order fills the variants");
  VariantClear(&result);
  VariantClear(&args[1]);
  VariantClear(&args[3]);
  // These variants own what the call stored; clearing doc also frees the byte arrays inside its
  // elements.
  VariantClear(&type);
  VariantClear(&size);
  VariantClear(&doc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: vtable_client DSN XLS_FILE\n");
    return 64;
  }
  // COM must be set up on this thread before the object is created below.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring dsn = Wide(argv[1]);
  const std::vector<unsigned char> xls = ReadFile(argv[2]);
  Check(!xls.empty(), "the document file reads");

  CheckTypeLibrary();

  _CProcess* process = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_CProcess, nullptr, CLSCTX_INPROC_SERVER, IID__CProcess,
                                      reinterpret_cast<void**>(&process));
  Check(SUCCEEDED(hr), "CoCreateInstance(CLSID_CProcess, IID__CProcess)");
  // Without an object the call checks are skipped, but DONE is still printed.
  if (SUCCEEDED(hr)) {
    CheckVtableCalls(process, dsn, xls);
    CheckTypedInvoke(process, dsn, xls);
    CheckNamedInvoke(process, dsn, xls);
    // The last reference goes before CoUninitialize, which may unload the DLL holding the object's
    // code.
    process->Release();
  }
  CoUninitialize();
  // Printed after failed checks too: its absence shows that the run ended early.
  std::printf("DONE\n");
  std::fflush(stdout);
  return g_failures == 0 ? 0 : 1;
}
