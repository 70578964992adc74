' GZipBase64's failures as a VBScript author sees them: Err.Number carries the
' HRESULT, Err.Description the control's own description, Err.Source its ProgID.
' Usage: cscript //nologo errors.vbs
Option Explicit
Dim failures, o, result, texts, i
failures = 0

Sub Check(what, got, want)
    If got <> want Then
        WScript.Echo "FAIL " & what & ": got [" & got & "], expected [" & want & "]"
        failures = failures + 1
    End If
End Sub

Const EmptyText = "The text is empty: it is null, empty or starts with a NUL character."

On Error Resume Next
Set o = WScript.CreateObject("YRDerUvi.1")
If Err.Number <> 0 Then
    WScript.Echo "FAIL creating YRDerUvi.1: " & Hex(Err.Number) & " " & Err.Description
    WScript.Quit 1
End If

texts = Array("", Chr(0) & "abc")
For i = 0 To UBound(texts)
    Err.Clear
    result = o.GZipBase64(texts(i))
    Check "case " & i & ": Err.Number", Hex(Err.Number), "80004005"
    Check "case " & i & ": Err.Description", Err.Description, EmptyText
    Check "case " & i & ": Err.Source", Err.Source, "YRDerUvi.1"
    Err.Clear
    result = o.GZipBase64("abc")
    Check "case " & i & ", then abc: Err.Number", Err.Number, 0
    Check "case " & i & ", then abc", result, "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="
Next
On Error GoTo 0

If failures = 0 Then
    WScript.Echo "ok"
    WScript.Quit 0
End If
WScript.Echo failures & " failures"
WScript.Quit 1
