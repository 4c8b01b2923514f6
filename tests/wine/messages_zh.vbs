' The fixed Chinese messages, compared inside the script (the runner stores this script in
' GBK and runs it in a Chinese locale; only ASCII is echoed).
' Arguments: the connection description (Language=CHS).
Option Explicit
Sub Check(ok, name)
  If ok Then WScript.Echo "PASS " & name Else WScript.Echo "FAIL " & name
End Sub

Dim dsn, o, r, t, s, v
dsn = WScript.Arguments(0)
Set o = CreateObject("Velmora.CProcess")

r = o.EISBinaryRead(dsn, "No such report", t, s, v)
Check r = "该报表名称不存在！", "EISBinaryRead of a missing name: the not-found message"
r = o.ProcessAll(dsn, "No such report")
Check r = "该报表名称不存在！", "ProcessAll of a missing name: the not-found message, unchanged"

r = o.EISBinaryRead(dsn, "Empty one", t, s, v)
Check r = "该报表实体不存在！", "EISBinaryRead of an empty document: the no-document message"
Check t = "DOC" And s = 0, "EISBinaryRead of an empty document sets the type and the size"

r = o.ProcessAll(dsn, "Pdf one")
Check r = "文件格式错误！", "ProcessAll of a PDF: the wrong-format message"

r = o.ProcessAll(dsn, "Not a doc")
Check Left(r, 14) = "DocToHtml错误描述：" And Len(r) > 14, _
  "ProcessAll of a text file stored as DOC: the DocToHtml prefix and the office's reason"

r = o.DeleteDoc("..\x.DOC")
Check Left(r, 14) = "DeleteDoc错误描述：", "DeleteDoc of a name with a folder: the DeleteDoc prefix"
Check Len(r) > 14, "DeleteDoc of a name with a folder: a description follows the prefix"

r = o.EISUpdImgAndPath(dsn, "Pdf one", "abc")
Check Left(r, 21) = "EISUpdImgAndPath错误描述：", "EISUpdImgAndPath of a short name: the EISUpdImgAndPath prefix"

r = o.EISBinaryRead("ConnectString=x};Language=CHS", "Pdf one", t, s, v)
Check Left(r, 18) = "EISBinaryRead错误描述：", "EISBinaryRead of a bad connection: the EISBinaryRead prefix"

Set o = Nothing
WScript.Echo "DONE"
