' Velmora.dll installed by its installer: the class can be made, and in a prefix whose own
' message loader "R8RESLOADER.Loader" cannot be made the messages stay in Chinese (the
' loader's fallback). The runner stores this script in GBK and runs it in a Chinese locale;
' only ASCII is echoed.
' Arguments: the connection description with Language=ENG.
Option Explicit
Sub Check(ok, name)
  If ok Then WScript.Echo "PASS " & name Else WScript.Echo "FAIL " & name
End Sub

Dim o, r
On Error Resume Next
Set o = CreateObject("Velmora.CProcess")
Check Err.Number = 0, "CreateObject(""Velmora.CProcess"") of the installed DLL"
On Error GoTo 0
r = o.ProcessAll(WScript.Arguments(0), "No such report")
Check r = "该报表名称不存在！", "ENG without a loader that can be made: the Chinese text itself"
Set o = Nothing
WScript.Echo "DONE"
