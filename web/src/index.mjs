// One gzip64 for every browser: the NPAPI plug-in where the browser lists the
// module's MIME type, the ActiveX control where the browser runs ActiveX,
// and everywhere else a script path that writes the plug-in's very bytes:
// the product's own core compiled to WebAssembly (core.mjs), or, in the
// classic build on an engine without WebAssembly, a JavaScript stand-in
// (fallback.mjs; the module build carries none).
import { encodeUtf8, decodeUtf8, prefixWithin, utf8Length } from "./utf8.mjs";
import { countFrom } from "./count.mjs";
import * as fallback from "./fallback.mjs";
import { wasmCore, coreProblem, coreGzip64, coreGzipMember, coreUngzip64 } from "./core.mjs";
import { probeSample } from "./probe_sample.mjs";

export { Decoder } from "./core.mjs";

/* global __ZIDAV_VERSION__, __ZIDAV_CORE_VERSION__, __ZLIB_VERSION__, __PAKO_VERSION__ */
/* global __ZIDAV_MIME_TYPE__, __ZIDAV_PROGID__ */
export var version = __ZIDAV_VERSION__;
// What this build carries, for a page or a server log that wants to know:
// the core's version (the zidav tool's and libzidav's), the zlib inside it,
// and in the classic build the pako of its fallback.
export var versions = { zidav: __ZIDAV_VERSION__, core: __ZIDAV_CORE_VERSION__, zlib: __ZLIB_VERSION__ };
if (fallback.available) versions.pako = __PAKO_VERSION__;
// What the script path runs on: "wasm" (the core) or "javascript" (the
// classic build's stand-in, where the engine runs no WebAssembly); "" until
// the first script-path call.
export var engine = "";
// The warnings of the last ungzip64 or ungzip64Bytes ("no trailer, so not
// verified", ...): the upload was read but not verified or not whole.
export var warnings = [];

var MIME = __ZIDAV_MIME_TYPE__;
var PROGID = __ZIDAV_PROGID__;
var DEFAULT_TIMEOUT = 3000;

// Which face serves gzip64 now: "plugin", "control" or "script".
export var face = "script";
// The text encoding that the member holds: "utf-8" (plug-in and script) or
// "ansi" (the control compresses the machine's ANSI code page).
export var encoding = "utf-8";
// Why the library stands on this face, in a sentence for a page to show.
export var reason = "";

var picked = false;
var pending = false;  // the plug-in was embedded and has not called back
var waiters = [];
var plugin = null;
var control = null;
var globalScope = typeof window !== "undefined" ? window : typeof self !== "undefined" ? self : {};
var embedCount = 0;

function settle(newFace, why) {
  face = newFace;
  encoding = newFace === "control" ? "ansi" : "utf-8";
  reason = why;
  pending = false;
  var list = waiters;
  waiters = [];
  for (var i = 0; i < list.length; i++) {
    try {
      list[i](face);
    } catch (e) {
      // One page callback that throws must not keep the others waiting.
      setTimeout(function () { throw e; }, 0);
    }
  }
}

function hexNumber(e) {
  return typeof e.number === "number" ? " (0x" + (e.number >>> 0).toString(16) + ")" : "";
}

function errorText(e) {
  return (e && e.message ? e.message : String(e)) + (e ? hexNumber(e) : "");
}

function tryControl() {
  if (!("ActiveXObject" in globalScope)) return "this browser runs no ActiveX controls";
  try {
    control = new globalScope.ActiveXObject(PROGID);
    return "";
  } catch (e) {
    control = null;
    return PROGID + " is not available: " + errorText(e);
  }
}

// "" when the browser lists the plug-in, else why not. A browser (or an
// extension) whose navigator.mimeTypes throws lists nothing usable.
function pluginProblem() {
  var none = "no plug-in for " + MIME + " is listed";
  try {
    var types = globalScope.navigator && globalScope.navigator.mimeTypes;
    if (!types) return none;
    return types[MIME] || (types.namedItem && types.namedItem(MIME)) ? "" : none;
  } catch (e) {
    return "navigator.mimeTypes could not be read (" + errorText(e) + ")";
  }
}

// Embeds the plug-in and waits for its onload, which the plug-in loads as a
// javascript: URL with its instance id in place of "$FRAME$".
function embedPlugin(timeout) {
  var doc = globalScope.document;
  var name = "__zidavPluginLoaded" + ++embedCount;
  var el = doc.createElement("embed");
  var timer = null;
  function finish(ok, why) {
    if (timer !== null) clearTimeout(timer);
    try {
      delete globalScope[name];
    } catch (e) {
      globalScope[name] = undefined;
    }
    var usable = pending && ok && typeof el.gzip64 !== "undefined";
    if (!usable && el.parentNode) el.parentNode.removeChild(el);
    if (!pending) return;  // the page forced the script path meanwhile
    if (usable) {
      plugin = el;
      settle("plugin", why);
      return;
    }
    settle("script", ok ? "the plug-in loaded but answers no gzip64" : why);
  }
  globalScope[name] = function (instance) {
    finish(true, "the plug-in (instance " + instance + ") is loaded");
  };
  el.setAttribute("type", MIME);
  el.setAttribute("width", "0");
  el.setAttribute("height", "0");
  el.setAttribute("onload", "javascript:void " + name + "($FRAME$)");
  el.style.position = "absolute";
  el.style.left = "-10000px";
  timer = setTimeout(function () {
    timer = null;
    finish(false, "the plug-in for " + MIME + " did not call back within " + timeout + " ms");
  }, timeout);
  (doc.body || doc.documentElement).appendChild(el);
}

function pick(options) {
  picked = true;
  if (options.face === "script") {
    settle("script", "the page asked for the script path");
    return;
  }
  var why = tryControl();
  if (control !== null) {
    settle("control", "the ActiveX control " + PROGID + " is installed");
    return;
  }
  var unlisted = pluginProblem();
  if (unlisted === "" && globalScope.document) {
    pending = true;
    reason = "waiting for the plug-in";
    var timeout = options.timeout > 0 ? options.timeout : DEFAULT_TIMEOUT;
    var doc = globalScope.document;
    if (doc.body || doc.readyState !== "loading") {
      embedPlugin(timeout);
    } else {
      doc.addEventListener("DOMContentLoaded", function () { embedPlugin(timeout); });
    }
    return;
  }
  settle("script", (unlisted || "the plug-in cannot be embedded here (no document)") + " and " + why);
}

// Picks the face once (the first call of any function here does it too) and
// calls back, or resolves, with it once known. options.face "script" forces
// the script path, at any time; options.timeout is how long to wait for the
// plug-in (3000 ms).
export function ready(options, callback) {
  if (typeof options === "function") {
    callback = options;
    options = {};
  }
  options = options || {};
  if (options.face === "script" && (face !== "script" || pending || !picked)) {
    plugin = null;
    control = null;
    picked = true;
    settle("script", "the page asked for the script path");
  } else if (!picked) {
    pick(options);
  }
  var promise = null;
  if (typeof Promise !== "undefined") {
    promise = new Promise(function (resolve) {
      if (pending) waiters.push(resolve);
      else resolve(face);
    });
  }
  if (callback) {
    if (pending) waiters.push(callback);
    else callback(face);
  }
  return promise;
}

function checkText(text) {
  if (typeof text !== "string") throw new TypeError("ZIDav.gzip64: the text must be a string");
}

// True when the script path runs on the core; throws where neither the core
// nor a stand-in can run.
function onCore() {
  if (wasmCore() !== null) {
    engine = "wasm";
    return true;
  }
  if (!fallback.available) throw new Error("ZIDav: " + coreProblem());
  engine = "javascript";
  return false;
}

function scriptGzip64(text, count, absent) {
  if (onCore()) {
    return coreGzip64(text, function (length) { return countFrom(count, length, absent); });
  }
  var bytes = encodeUtf8(text);
  var n = countFrom(count, bytes.length, absent);
  if (n === 0) return "";
  return fallback.encodeBase64(fallback.gzipMember(n === bytes.length ? bytes : bytes.subarray(0, n)));
}

function gzipMember(bytes) {
  return onCore() ? coreGzipMember(bytes) : fallback.gzipMember(bytes);
}

function controlGzip64(text, count, absent) {
  var whole = utf8Length(text);
  var n = countFrom(count, whole, absent);
  // The control takes no count: it gets the whole characters within it.
  var part = n === whole ? text : prefixWithin(text, n);
  if (part === "") return "";
  try {
    return control.GZipBase64(part);
  } catch (e) {
    var err = new Error("ZIDav: GZipBase64 failed: " + errorText(e));
    err.number = e.number;
    throw err;
  }
}

function pluginGzip64(text, count, absent) {
  var n = countFrom(count, utf8Length(text), absent);
  // The plug-in answers "" for nothing to compress; asking it costs a call.
  if (n === 0) return "";
  var result;
  try {
    result = plugin.gzip64(text, n);
  } catch (e) {
    throw new Error("ZIDav: the plug-in's gzip64 failed: " + errorText(e));
  }
  if (typeof result !== "string") throw new Error("ZIDav: the plug-in's gzip64 answered no text");
  return result;
}

// gzip64(text, count): the base64 text of the gzip member of the first count
// bytes of text's UTF-8 form (-1 or absent: all of them; more than there
// are: all; 0, or a value that is no number: ""), as the plug-in answers.
export function gzip64(text, count) {
  return gzip64With(text, count, arguments.length < 2);
}

function gzip64With(text, count, absent) {
  checkText(text);
  if (!picked) ready();
  if (face === "plugin") return pluginGzip64(text, count, absent);
  if (face === "control") return controlGzip64(text, count, absent);
  return scriptGzip64(text, count, absent);
}

// --- the asynchronous form: the browser's own deflate where it is proven ---

var streamProbe = null;
var SMALL = 8192;  // a promise of true/false once the probe started

function streamDeflate(bytes) {
  var cs = new globalScope.CompressionStream("deflate-raw");
  var writer = cs.writable.getWriter();
  writer.write(bytes);
  writer.close();
  return new Response(cs.readable).arrayBuffer().then(function (buf) {
    return new Uint8Array(buf);
  });
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Resolves true when the browser's deflate-raw gives the script path's
// bytes on the sample, so that it may stand in for it.
export function probeCompressionStream() {
  if (streamProbe === null) {
    streamProbe = new Promise(function (resolve) {
      if (typeof globalScope.CompressionStream !== "function" ||
          typeof globalScope.Response !== "function") {
        resolve(false);
        return;
      }
      var bytes = encodeUtf8(probeSample());
      var expected, raw;
      try {
        expected = gzipMember(bytes);
        raw = streamDeflate(bytes);
      } catch (e) {
        resolve(false);  // no deflate-raw in this browser
        return;
      }
      raw.then(function (got) {
        resolve(sameBytes(got, expected.subarray(10, expected.length - 8)));
      }, function () {
        resolve(false);
      });
    });
  }
  return streamProbe;
}

// gzip64Async(text, count): a promise of what gzip64 answers.
export function gzip64Async(text, count) {
  var absent = arguments.length < 2;
  if (typeof Promise === "undefined")
    throw new Error("ZIDav.gzip64Async needs Promise, which this browser lacks: call ZIDav.gzip64");
  return new Promise(function (resolve) {
    checkText(text);
    resolve(ready());
  }).then(function () {
    // The core is about as fast as the browser's own deflate, and its bytes
    // need no probe.
    if (face !== "script" || onCore()) return gzip64With(text, count, absent);
    return probeCompressionStream().then(function (usable) {
      if (!usable) return scriptGzip64(text, count, absent);
      var bytes = encodeUtf8(text);
      var n = countFrom(count, bytes.length, absent);
      // Below a few KiB setting up a stream costs more than it saves.
      if (n < SMALL) return scriptGzip64(text, count, absent);
      var input = n === bytes.length ? bytes : bytes.subarray(0, n);
      return streamDeflate(input).then(function (raw) {
        var member = new Uint8Array(raw.length + 18);
        member.set(raw, 10);
        return fallback.encodeBase64(fallback.frame(member, input));
      });
    });
  });
}

// The upload's bytes (with copy false: a view that the next call into the
// core overwrites); warnings tells what was read but not verified.
function readUpload(text, name, copy) {
  if (typeof text !== "string") throw new TypeError("ZIDav." + name + ": the text must be a string");
  warnings = [];
  if (onCore()) {
    var read = coreUngzip64(text, copy);
    warnings = read.warnings;
    return read.bytes;
  }
  var decoded = fallback.decodeBase64(text);
  if (decoded === null) {
    var e = new Error("ZIDav: refused: bad base64: \"=\" after 0 or 1 symbols of a group");
    e.reason = "bad base64";
    throw e;
  }
  // Text without a single base64 symbol is the module's empty upload.
  return decoded.symbols === 0 ? new Uint8Array(0) : fallback.readMember(decoded.bytes);
}

// ungzip64(base64): the text of a gzip member, or of a zip file's first
// entry, sent as base64 and read as the module reads it (line breaks and
// other non-alphabet characters skipped, a space read as "+", padding
// optional). Throws an Error with e.reason when the upload is refused.
export function ungzip64(text) {
  return decodeUtf8(readUpload(text, "ungzip64", false));
}

// The bytes that ungzip64 reads, for members that hold no UTF-8 (the
// control's ANSI text, files).
export function ungzip64Bytes(text) {
  return readUpload(text, "ungzip64Bytes", true);
}
