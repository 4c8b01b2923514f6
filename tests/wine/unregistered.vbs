' After DllUnregisterServer the class cannot be created: error 429.
Option Explicit
Dim o
On Error Resume Next
Set o = CreateObject("Velmora.CProcess")
If Err.Number = 429 Then
  WScript.Echo "PASS CreateObject after unregistering fails with 429"
Else
  WScript.Echo "FAIL CreateObject after unregistering fails with 429 (was " & Err.Number & ")"
End If
WScript.Echo "DONE"
