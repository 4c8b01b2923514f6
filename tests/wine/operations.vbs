' The three public steps called by themselves, and failed calls as COM errors.
' Arguments: the connection description, the folder to dump the read document into.
Option Explicit
Sub Check(ok, name)
  If ok Then WScript.Echo "PASS " & name Else WScript.Echo "FAIL " & name
End Sub

Dim dsn, dumpDir, fso, o, r, t, s, v, k, good, q
dsn = WScript.Arguments(0)
dumpDir = WScript.Arguments(1)
Set fso = CreateObject("Scripting.FileSystemObject")
Set o = CreateObject("Velmora.CProcess")

' EISBinaryRead fills the script's own variables: the type, the size as a Long, and the
' chunks as an array of byte arrays (1024 bytes each, the rest in the last one).
r = o.EISBinaryRead(dsn, " Read me ", t, s, v)
Check r = "", "EISBinaryRead returns """""
Check t = "DOC" And VarType(t) = vbString, "EISBinaryRead: the type is the string ""DOC"""
Check s = 13312 And VarType(s) = vbLong, "EISBinaryRead: the size is the Long 13312"
Check VarType(v) = vbArray + vbVariant, "EISBinaryRead: the chunks are an array of variants"
q = 13312 \ 1024
Check UBound(v) = q, "EISBinaryRead: " & q + 1 & " chunks (indices 0 to " & q & ")"
good = True
For k = 0 To UBound(v)
  If VarType(v(k)) <> vbArray + vbByte Then good = False
Next
Check good, "EISBinaryRead: every chunk is a byte array"
' A byte array converts to a string of half as many characters: its bytes, two a character.
good = True
For k = 0 To UBound(v) - 1
  If Len(CStr(v(k))) <> 512 Then good = False
Next
Check good, "EISBinaryRead: chunks 0 to " & q - 1 & " hold 1024 bytes"
Check Len(CStr(v(q))) = 0, "EISBinaryRead: the last chunk is empty (13312 is a multiple of 1024)"
' The chunks written as UTF-16 text give back the document's bytes (checked by the runner).
Dim stream
Set stream = fso.CreateTextFile(dumpDir & "read.bin", True, True)
For k = 0 To UBound(v)
  stream.Write CStr(v(k))
Next
stream.Close

' A report of an odd size: the last chunk holds the rest.
r = o.EISBinaryRead(dsn, "Read xls", t, s, v)
Check r = "" And t = "XLS" And s = 7680 And UBound(v) = 7, "EISBinaryRead of the .xls: XLS, 7680 bytes, 8 chunks"
Check Len(CStr(v(7))) = 256, "EISBinaryRead of the .xls: the last chunk holds 512 bytes"

' A name that no report has leaves the variables as they were.
t = "keep"
s = 7
v = Empty
r = o.EISBinaryRead(dsn, "No such report", t, s, v)
Check r <> "" And r <> "Finished", "EISBinaryRead of a missing name returns a message"
Check t = "keep" And s = 7 And IsEmpty(v), "EISBinaryRead of a missing name leaves the variables alone"

' Literals and expressions are passed by value and work as well.
r = o.EISBinaryRead(dsn, "Read" & " me", "", 0, Empty)
Check r = "", "EISBinaryRead with literal out-arguments returns """""

' EISUpdImgAndPath records a page; the report then counts as converted.
r = o.EISUpdImgAndPath(dsn, "Update me", "rpt20240131174502.XLS")
Check r = "", "EISUpdImgAndPath returns """""
r = o.EISBinaryRead(dsn, "Update me", t, s, v)
Check r = "Finished", "EISBinaryRead after EISUpdImgAndPath returns ""Finished"""
r = o.EISUpdImgAndPath(dsn, "Read me", "abc")
Check Left(r, 16) = "EISUpdImgAndPath", "EISUpdImgAndPath with a three-character file name returns its failure message"
' A name that is no plain file name, and one whose page is not in the page folder, are
' refused, and the report keeps its document.
r = o.EISUpdImgAndPath(dsn, "Read me", "..\..\..\..\etc\passwd.DOC")
Check Left(r, 16) = "EISUpdImgAndPath", "EISUpdImgAndPath with a name that climbs out of the page folder returns its failure message"
r = o.EISUpdImgAndPath(dsn, "Read me", "rpt20240131174502_0000000000000000.DOC")
Check Left(r, 16) = "EISUpdImgAndPath", "EISUpdImgAndPath with a page that is not there returns its failure message"
r = o.EISBinaryRead(dsn, "Read me", t, s, v)
Check r = "", "EISBinaryRead after the refused write-backs still reads the document"
r = o.EISUpdImgAndPath("ConnectString=no braces;Language=CHS", "Read me", "rpt20240131174502.DOC")
Check Left(r, 16) = "EISUpdImgAndPath", "EISUpdImgAndPath with a description without braces returns its failure message"

' DeleteDoc: nothing to delete is no failure; a name with a folder is refused.
r = o.DeleteDoc("rpt20000101000000.DOC")
Check r = "", "DeleteDoc of a file that is not there returns """""
r = o.DeleteDoc("")
Check r = "", "DeleteDoc of an empty name returns """""
r = o.DeleteDoc("..\rpt20000101000000.DOC")
Check Left(r, 9) = "DeleteDoc", "DeleteDoc of a name with a folder returns its failure message"

' A description without "Language", or with a key twice, fails the call as a COM error with
' the error's number, source and description; the object stays usable.
On Error Resume Next
r = "unchanged"
r = o.ProcessAll("ConnectString={Driver=SQLite3;Database=x.db};DBMS Name=SQLite", "Read me")
Check Err.Number = 5, "ProcessAll without Language: Err.Number 5 (was " & Err.Number & ")"
Check Err.Description <> "" And Err.Source <> "", "ProcessAll without Language: Err.Description and Err.Source are set"
Check r = "unchanged", "ProcessAll without Language: no result"
Err.Clear
r = o.ProcessAll(dsn & ";language=CHS", "Read me")
Check Err.Number = 457, "ProcessAll with a key twice: Err.Number 457 (was " & Err.Number & ")"
Check Err.Description <> "", "ProcessAll with a key twice: Err.Description is set"
Err.Clear
r = o.ProcessAll(dsn, "No such report")
Check Err.Number = 0 And r <> "", "the same object answers the next call"
Err.Clear
r = o.EISBinaryRead("ConnectString={x};DBMS Name=SQLite", "Read me", t, s, v)
Check Err.Number = 0 And Left(r, 13) = "EISBinaryRead", "EISBinaryRead without Language returns its failure message"
On Error GoTo 0

Set o = Nothing
WScript.Echo "DONE"
