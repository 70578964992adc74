// Calls per second from JScript under cscript: GZipBase64 of a 1 KiB text
// against the same loop calling a trivial method of a system object
// (Scripting.Dictionary's Exists), in alternating rounds; prints the median
// and fastest round of each and the ratio of the medians.
// Usage: cscript //nologo calls.js [calls per round] [rounds] [text file]
// The trivial loop makes ten times as many calls per round, so that its
// rounds too last long enough for the millisecond clock.
// The text file (zidav_winbench --text-out writes the one it times) holds
// the text to send; without it the script makes about 1 KiB of its own.
// Exit code 1 when an object cannot be created or a call fails: an uncaught
// script error would exit 0.
try {
    var calls = WScript.Arguments.length > 0 ? parseInt(WScript.Arguments(0), 10) : 5000;
    var rounds = WScript.Arguments.length > 1 ? parseInt(WScript.Arguments(1), 10) : 11;
    var control = new ActiveXObject("YRDerUvi.1");
    var dictionary = new ActiveXObject("Scripting.Dictionary");

    var text = "";
    if (WScript.Arguments.length > 2) {
        var fso = new ActiveXObject("Scripting.FileSystemObject");
        var file = fso.OpenTextFile(WScript.Arguments(2), 1);
        text = file.ReadAll();
        file.Close();
    } else {
        // About 1 KiB of prose, as a page would send.
        var words = ("a page that wants to send a large form or a long log to its server can ask " +
                     "the control to compress the text first and hands back the gzip member as " +
                     "base64 text which travels in any form field without further escaping")
                        .split(" ");
        for (var i = 0; text.length < 1024; ++i)
            text += words[(i * 7) % words.length] + (i % 11 == 10 ? ".\n" : " ");
        text = text.substring(0, 1024);
    }

    var first = control.GZipBase64(text);
    if (typeof first != "string" || first.substring(0, 4) != "H4sI")
        throw new Error("GZipBase64 gave " + first);

    function gzipRound() {
        var start = new Date().getTime();
        for (var k = 0; k < calls; ++k)
            control.GZipBase64(text);
        return new Date().getTime() - start;
    }
    var trivialCalls = calls * 10;
    function trivialRound() {
        var start = new Date().getTime();
        for (var k = 0; k < trivialCalls; ++k)
            dictionary.Exists("a");
        return new Date().getTime() - start;
    }

    var gzipTimes = [], trivialTimes = [];
    gzipRound();  // warm up both
    trivialRound();
    for (var r = 0; r < rounds; ++r) {
        if (r % 2) {
            trivialTimes.push(trivialRound());
            gzipTimes.push(gzipRound());
        } else {
            gzipTimes.push(gzipRound());
            trivialTimes.push(trivialRound());
        }
    }

    function median(t) {
        var s = t.slice(0).sort(function(a, b) { return a - b; });
        var n = s.length;
        return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    function fastest(t) {
        return t.slice(0).sort(function(a, b) { return a - b; })[0];
    }
    // Calls per second from milliseconds per round; a round too short for
    // the clock counts as 1 ms.
    function rate(n, ms) { return Math.round(n * 1000 / Math.max(ms, 1)); }
    function line(name, n, t) {
        return name + "  median " + rate(n, median(t)) + " calls/s, fastest round " +
               rate(n, fastest(t)) + " calls/s";
    }
    WScript.Echo("JScript under cscript, " + rounds + " alternating rounds of " + calls + " and " +
                 trivialCalls + " calls, " + text.length + "-character text (" + first.length +
                 " characters of base64):");
    WScript.Echo(line("GZipBase64         ", calls, gzipTimes));
    WScript.Echo(line("Dictionary.Exists  ", trivialCalls, trivialTimes));
    var perGzip = Math.max(median(gzipTimes), 1) / calls;
    var perTrivial = Math.max(median(trivialTimes), 1) / trivialCalls;
    WScript.Echo("time per call: GZipBase64 / Dictionary.Exists = " +
                 (perGzip / perTrivial).toFixed(1) + "x (medians)");
    WScript.Quit(0);
} catch (e) {
    WScript.Echo("calls.js failed: " + (e.message || e.description || e) + " (" +
                 (e.number >>> 0).toString(16) + ")");
    WScript.Quit(1);
}
