' The messages in the other languages of the catalogues: with Language=ENG and CHT the texts
' come from the message loader "R8RESLOADER.Loader" of the prefix (the office bridge's, over
' the Linux build's catalogues), as on Linux; with CHS they are the Chinese texts themselves.
' Then the loader object on its own. The runner stores this script in GBK and runs it in a
' Chinese locale; only ASCII is echoed.
' Arguments: the connection description with Language=ENG, with Language=CHT, with
' Language=CHS.
Option Explicit
Sub Check(ok, name)
  If ok Then WScript.Echo "PASS " & name Else WScript.Echo "FAIL " & name
End Sub

Const kNotFound = "该报表名称不存在！"
Dim eng, cht, chs, o, r, t, s, v, l, k
eng = WScript.Arguments(0)
cht = WScript.Arguments(1)
chs = WScript.Arguments(2)
Set o = CreateObject("Velmora.CProcess")

r = o.EISBinaryRead(eng, "No such report", t, s, v)
Check r = "This report name does not exist!", "ENG: EISBinaryRead of a missing name: the English message"
r = o.ProcessAll(eng, "Pdf one")
Check r = "Wrong file format!", "ENG: ProcessAll of a PDF: the English wrong-format message"
r = o.ProcessAll(eng, "Not a doc")
Check Left(r, 29) = "DocToHtml error description: " And Len(r) > 29, _
  "ENG: ProcessAll of a text file stored as DOC: the English DocToHtml prefix and the reason"

r = o.ProcessAll(cht, "No such report")
Check r = "該報表名稱不存在！", "CHT: ProcessAll of a missing name: the Traditional Chinese message"
r = o.EISBinaryRead(cht, "Empty one", t, s, v)
Check r = "該報表實體不存在！", "CHT: EISBinaryRead of an empty document: the Traditional Chinese message"

r = o.ProcessAll(chs, "No such report")
Check r = kNotFound, "CHS: ProcessAll of a missing name: the Chinese text itself"
r = o.ProcessAll(eng, "No such report")
Check r = "This report name does not exist!", "ENG again after CHT and CHS: the English message"
Set o = Nothing

Set l = CreateObject("R8RESLOADER.Loader")
l.ResFileBaseName = "Mossgrove"
l.LanguageID = "ENG"
Check l.ResFileBaseName = "Mossgrove" And l.LanguageID = "ENG", "Loader: the properties read back"
k = kNotFound
Check l.LoadString(k) = "This report name does not exist!", "Loader ENG: a message of the catalogue"
Check k = kNotFound, "Loader: LoadString leaves the key unchanged"
Check l.LoadString("No such message") = "No such message", _
  "Loader: a key the catalogue lacks comes back as it is"
l.LanguageID = "CHT"
Check l.LoadString(k) = "該報表名稱不存在！", "Loader CHT: a message of the catalogue"
l.Unload
Check l.LoadString(k) = "該報表名稱不存在！", "Loader: after Unload the catalogue is read again"

l.LanguageID = "XYZ"
On Error Resume Next
r = l.LoadString(k)
Check Err.Number = 53 And Err.Source = "R8RESLOADER.Loader" And _
  InStr(Err.Description, "no message catalogue: ") = 1, _
  "Loader: LoadString without a catalogue fails with error 53"
Err.Clear
l.ResFileBaseName = "..\Mossgrove"
l.LanguageID = "ENG"
r = l.LoadString(k)
Check Err.Number = 53, "Loader: a base name with a folder finds no catalogue"
On Error GoTo 0
Set l = Nothing

WScript.Echo "DONE"
