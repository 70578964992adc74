// Gzips a text with ZIDav.dll's ActiveX face and prints the member as base64.
// Usage: cscript //nologo gzip64.js [text]      (the text defaults to "abc")
// Exits 1 with a message when the object cannot be created or the call fails;
// cscript would otherwise end with exit code 0 on an uncaught error.
function fail(what, e) {
  WScript.Echo("gzip64.js: " + what + ": " + e.message + " (0x" + (e.number >>> 0).toString(16) + ")");
  WScript.Quit(1);
}
var text = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "abc";
var zip, result;
try {
  zip = new ActiveXObject("YRDerUvi.1");
} catch (e) {
  fail("new ActiveXObject(\"YRDerUvi.1\")", e);
}
try {
  result = zip.GZipBase64(text);
} catch (e) {
  fail("GZipBase64", e);
}
WScript.Echo(result);
