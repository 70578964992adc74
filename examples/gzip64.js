// Gzips a text with ZIDav.dll's ActiveX face and prints the member as base64.
// Usage: cscript //nologo gzip64.js [text]      (the text defaults to "abc")
try {
  var text = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "abc";
  var zip = new ActiveXObject("YRDerUvi.1");
  WScript.Echo(zip.GZipBase64(text));
} catch (e) {
  // cscript would otherwise end with exit code 0 on an uncaught error.
  WScript.Echo("gzip64.js: " + e.message + " (0x" + (e.number >>> 0).toString(16) + ")");
  WScript.Quit(1);
}
