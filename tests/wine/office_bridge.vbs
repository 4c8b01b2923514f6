' The office bridge on its own: "Word.Application" and "Excel.Application" as Velmora.dll
' drives them, and their failures as automation errors.
' Arguments: the samples folder and an output folder (both with a trailing backslash).
Option Explicit
Sub Check(ok, name)
  If ok Then WScript.Echo "PASS " & name Else WScript.Echo "FAIL " & name
End Sub

Dim samples, outDir, fso, w, x, d
samples = WScript.Arguments(0)
outDir = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")

Set w = CreateObject("Word.Application")
w.DisplayAlerts = 0
w.AutomationSecurity = 3
Check w.AutomationSecurity = 3, "Word: AutomationSecurity reads back"
w.Documents.Open samples & "report.doc", False, True
Check w.Documents.Count = 1, "Word: Documents.Open makes the document item 1"
w.Documents(1).SaveAs outDir & "word.asp", 8
Check fso.FileExists(outDir & "word.asp"), "Word: Documents(1).SaveAs writes the page"
w.Documents.Item(1).Close 0
Check w.Documents.Count = 0, "Word: Close leaves no document open"

On Error Resume Next
w.Documents(1).Close 0
Check Err.Number = 9, "Word: Documents(1) with none open fails with 9 (was " & Err.Number & ")"
Err.Clear
w.Documents.Open samples & "no such file.doc"
Check Err.Number = 53 And Err.Source = "Word.Application", "Word: opening a missing file fails with 53"
Err.Clear
w.Documents.Open samples & "report.xls"
Check Err.Number <> 0, "Word: a workbook is no Word document (" & Err.Number & ")"
Err.Clear
w.Documents.Open samples & "report.doc"
w.Documents(1).SaveAs outDir & "word44.asp", 44
Check Err.Number <> 0 And Not fso.FileExists(outDir & "word44.asp"), "Word: file format 44 is refused"
Err.Clear
w.Quit 0
Check Err.Number = 0, "Word: Quit"
w.Documents.Open samples & "report.doc"
Check Err.Number = 91, "Word: after Quit the application is gone (91, was " & Err.Number & ")"
Err.Clear
On Error GoTo 0
Set w = Nothing

Set x = CreateObject("Excel.Application")
x.DisplayAlerts = False
Set d = x.Workbooks.Open(samples & "report.xls")
d.SaveAs outDir & "excel.asp", 44
Check fso.FileExists(outDir & "excel.asp"), "Excel: the opened workbook's SaveAs writes the page"
x.Workbooks(1).Close 0
Set d = Nothing
Set x = Nothing
WScript.Echo "DONE"
