// GZipBase64's failures as a JScript author sees them: e.number carries the
// HRESULT and e.message the control's own description.
// Usage: cscript //nologo errors.js
var failures = 0;
function check(what, got, want) {
    if (got !== want) {
        WScript.Echo("FAIL " + what + ": got [" + got + "], expected [" + want + "]");
        failures++;
    }
}

var emptyText = "The text is empty: it is null, empty or starts with a NUL character.";
var cases = [
    { what: "an empty text", text: "" },
    { what: "a text that starts with NUL", text: "\0abc" }
];

var o;
try {
    o = new ActiveXObject("YRDerUvi.1");
} catch (e) {
    WScript.Echo("FAIL creating YRDerUvi.1: " + e.message);
    WScript.Quit(1);
}
for (var i = 0; i < cases.length; i++) {
    var c = cases[i];
    try {
        o.GZipBase64(c.text);
        check(c.what + " answered", "a result", "an error");
    } catch (e) {
        check(c.what + ": e.number", e.number >>> 0, 0x80004005);
        check(c.what + ": e.message", e.message, emptyText);
        check(c.what + ": e.description", e.description, emptyText);
    }
    // The next call succeeds, whatever the last one left.
    try {
        check(c.what + ", then abc", o.GZipBase64("abc"), "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=");
    } catch (e) {
        check(c.what + ", then abc threw", e.message, "");
    }
}
WScript.Echo(failures === 0 ? "ok" : failures + " failures");
WScript.Quit(failures === 0 ? 0 : 1);
