' ProcessAll as the front end calls it: a stored .doc and a stored .xls become pages with the
' documents' text and the include line; a second call does nothing and answers "".
' Arguments: the connection description, the page folder (with a trailing backslash).
Option Explicit
Dim failed
failed = 0
Sub Check(ok, name)
  If ok Then
    WScript.Echo "PASS " & name
  Else
    WScript.Echo "FAIL " & name
    failed = failed + 1
  End If
End Sub

Const kInclude = "<!--#INCLUDE FILE=""zqPzentryDoc.asp""-->"
Dim dsn, pageDir, fso, o, r
dsn = WScript.Arguments(0)
pageDir = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")

' The names of the .asp pages in the page folder, separated by "|".
Function Pages()
  Dim f, list
  list = ""
  If fso.FolderExists(pageDir) Then
    For Each f In fso.GetFolder(pageDir).Files
      If LCase(Right(f.Name, 4)) = ".asp" Then list = list & f.Name & "|"
    Next
  End If
  Pages = list
End Function

' The one page of after that before lacks ("" when there is not exactly one).
Function NewPage(before, after)
  Dim names, i, found, count
  names = Split(after, "|")
  count = 0
  For i = 0 To UBound(names)
    If names(i) <> "" And InStr(before, names(i) & "|") = 0 Then
      found = names(i)
      count = count + 1
    End If
  Next
  If count = 1 Then NewPage = found Else NewPage = ""
End Function

Function ReadAll(path)
  Dim s
  Set s = fso.OpenTextFile(path, 1)
  ReadAll = s.ReadAll
  s.Close
End Function

Sub Convert(report, text)
  Dim before, page, body
  before = Pages()
  r = o.ProcessAll(dsn, report)
  Check r = "", report & ": ProcessAll returns """""
  page = NewPage(before, Pages())
  Check page <> "", report & ": one new page in the page folder"
  If page <> "" Then
    WScript.Echo "PAGE " & report & "=" & page
    body = ReadAll(pageDir & page)
    Check InStr(body, text) > 0, report & ": the page holds the document's text"
    Check Right(body, Len(kInclude) + 4) = vbCrLf & kInclude & vbCrLf, _
      report & ": the page ends with a line break, the include line and a line break"
  End If
  before = Pages()
  r = o.ProcessAll(dsn, report)
  Check r = "", report & ": a second ProcessAll returns """""
  Check Pages() = before, report & ": a second ProcessAll writes no page"
End Sub

On Error Resume Next
Set o = CreateObject("Velmora.CProcess")
Check Err.Number = 0, "CreateObject(""Velmora.CProcess"")"
On Error GoTo 0
Convert "Quarterly DOC", "This report summarises revenue"
Convert "Quarterly XLS", "February"
Set o = Nothing
WScript.Echo "DONE"
