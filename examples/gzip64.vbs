' Gzips a text with ZIDav.dll's ActiveX face and prints the member as base64.
' Usage: cscript //nologo gzip64.vbs [text]     (the text defaults to "abc")
Option Explicit
Dim text, zip, result

' Every step is checked: cscript would otherwise end with exit code 0.
Sub Check(what)
  If Err.Number <> 0 Then
    WScript.Echo "gzip64.vbs: " & what & ": " & Err.Description & " (0x" & Hex(Err.Number) & ")"
    WScript.Quit 1
  End If
End Sub

On Error Resume Next
text = "abc"
If WScript.Arguments.Count > 0 Then text = WScript.Arguments(0)
' The script host's CreateObject: VBScript's own CreateObject gives the object
' a site first, which Wine's cscript cannot provide.
Set zip = WScript.CreateObject("YRDerUvi.1")
Check "WScript.CreateObject(""YRDerUvi.1"")"
result = zip.GZipBase64(text)
Check "GZipBase64"
WScript.Echo result
