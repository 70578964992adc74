// The product's own core (core/ and libzidav, with zlib 1.2.13) compiled to
// WebAssembly and carried inline, so that gzip64 can be synchronous from
// its first call, in a page and in a worker: the module compiles and starts
// when first asked for (well under a millisecond), not when this file loads.
// Its bytes, refusal reasons and warnings are the zidav tool's.

import { encodeUtf8ByHand } from "./utf8.mjs";
import * as fallback from "./fallback.mjs";

/* global __ZIDAV_WASM__ */
var GZIP = 0;
var GZIP64 = 1;
var MODULE_MAX_OUTPUT = 4294967295;  // ZIDAV_MAX_OUTPUT
var UNSUPPORTED_METHOD = 3;
var NO_MEMORY = 17;
var BAD_ARGUMENT = 23;
var WARNING_BITS = [1, 2, 4];

var core = null;       // the instance's exports, or false when none can run
var loadError = null;  // why not
var taken = null;      // the pieces of the running call's output, or
var sink = null;       // the write function that gets them instead,
var sinkError = null;  // and what it threw
var encoder = typeof TextEncoder === "function" ? new TextEncoder() : null;
var latin1 = null;

function inlineBytes(text) {
  if (typeof atob === "function") {
    var bin = atob(text);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  // An ES5 engine without atob: the classic build's own base64 reader.
  if (fallback.available) return fallback.decodeBase64(text).bytes;
  /* global Buffer */
  return new Uint8Array(Buffer.from(text, "base64"));
}

// An exception must not unwind through the core's frames (its stack would
// be left as it was mid-call): a write that throws stops the core instead,
// which then answers "write failed", and the exception goes on from there.
function take(data, len) {
  var piece = new Uint8Array(core.memory.buffer, data, len).slice();
  if (sink === null) {
    taken.push(piece);
    return 0;
  }
  try {
    sink(piece);
    return 0;
  } catch (e) {
    sinkError = e;
    return 1;
  }
}

function load() {
  if (typeof WebAssembly !== "object" || WebAssembly === null) {
    loadError = "this engine runs no WebAssembly";
    return false;
  }
  try {
    var module = new WebAssembly.Module(inlineBytes(__ZIDAV_WASM__));
    var instance = new WebAssembly.Instance(module, {
      zidav: { take: take },
      // The core's lock yields while it spins; with one thread it never does.
      wasi_snapshot_preview1: { sched_yield: function () { return 0; } },
    });
    instance.exports._initialize();
    return instance.exports;
  } catch (e) {
    // A page's Content-Security-Policy without 'wasm-unsafe-eval' ends here.
    loadError = "the WebAssembly core cannot start: " + (e && e.message ? e.message : String(e));
    return false;
  }
}

// The core's exports, or null (see coreProblem) where it cannot run.
export function wasmCore() {
  if (core === null) core = load();
  return core || null;
}

export function coreProblem() {
  wasmCore();
  return loadError;
}

function bytesAt(ptr, len) {
  return new Uint8Array(core.memory.buffer, ptr, len);
}

function cString(ptr) {
  var b = new Uint8Array(core.memory.buffer);
  var end = ptr;
  while (b[end] !== 0) end++;
  return asciiText(ptr, end - ptr);
}

function asciiText(ptr, len) {
  if (typeof TextDecoder === "function") {
    if (latin1 === null) latin1 = new TextDecoder("latin1");
    return latin1.decode(bytesAt(ptr, len));
  }
  var b = bytesAt(ptr, len);
  var parts = [];
  for (var i = 0; i < len; i += 8192)
    parts.push(String.fromCharCode.apply(null, b.subarray(i, Math.min(len, i + 8192))));
  return parts.join("");
}

// The status of the last call: { reason, method, warnings, input, output }.
function status() {
  var v = new DataView(core.memory.buffer, core.zidav_status(), 32);
  return { reason: v.getInt32(0, true), method: v.getUint32(8, true), warnings: v.getUint32(12, true),
           input: v.getUint32(16, true) + v.getUint32(20, true) * 4294967296,
           output: v.getUint32(24, true) + v.getUint32(28, true) * 4294967296 };
}

// The tool's text for a refusal: "unsupported method 12", "CRC mismatch", ...
function reasonText(s) {
  var text = cString(core.zidav_reason_text(s.reason));
  return s.reason === UNSUPPORTED_METHOD ? text + " " + s.method : text;
}

function warningTexts(bits) {
  var out = [];
  for (var i = 0; i < WARNING_BITS.length; i++)
    if (bits & WARNING_BITS[i]) out.push(cString(core.zidav_warning_text(WARNING_BITS[i])));
  return out;
}

function refusal(s) {
  var e;
  if (s.reason === NO_MEMORY) {
    e = new Error("ZIDav: " + reasonText(s));
  } else {
    e = new Error("ZIDav: refused: " + reasonText(s));
  }
  e.reason = reasonText(s);
  e.code = s.reason;
  return e;
}

// Text into the core's memory as UTF-8, a lone surrogate as U+FFFD (as
// browsers hand strings to a plug-in): { ptr, len }, freed by the caller.
function putText(text) {
  var cap = text.length * 3;
  var ptr = core.zidav_alloc(cap);
  if (ptr === 0) throw new Error("ZIDav: out of memory");
  if (encoder !== null && encoder.encodeInto) {
    return { ptr: ptr, len: encoder.encodeInto(text, bytesAt(ptr, cap)).written };
  }
  var bytes = encoder !== null ? encoder.encode(text) : encodeUtf8ByHand(text);
  bytesAt(ptr, cap).set(bytes);
  return { ptr: ptr, len: bytes.length };
}

function putBytes(bytes) {
  var ptr = core.zidav_alloc(bytes.length);
  if (ptr === 0) throw new Error("ZIDav: out of memory");
  bytesAt(ptr, bytes.length).set(bytes);
  return { ptr: ptr, len: bytes.length };
}

// gzip64 of the first n bytes that lengthOf(text) reports: lengthOf gets the
// UTF-8 length and answers how many of them to compress.
export function coreGzip64(text, countOf) {
  var c = wasmCore();
  var input = putText(text);
  try {
    var n = countOf(input.len);
    if (n === 0) return "";
    if (c.zidav_encode(GZIP64, input.ptr, n) !== 0) throw refusal(status());
    return asciiText(c.zidav_result(), c.zidav_result_len());
  } finally {
    c.zidav_release(input.ptr);
  }
}

// The gzip member of bytes.
export function coreGzipMember(bytes) {
  var c = wasmCore();
  var input = putBytes(bytes);
  try {
    if (c.zidav_encode(GZIP, input.ptr, input.len) !== 0) throw refusal(status());
    return bytesAt(c.zidav_result(), c.zidav_result_len()).slice();
  } finally {
    c.zidav_release(input.ptr);
  }
}

// Reads base64 text as the module's upload: { bytes, warnings } or throws
// an Error with e.reason. The bytes are a view of the core's memory, valid
// until the next call into the core; copyBytes makes them the caller's.
export function coreUngzip64(text, copyBytes) {
  var c = wasmCore();
  var input = putText(text);
  try {
    if (c.zidav_decode(GZIP64, input.ptr, input.len, MODULE_MAX_OUTPUT, 0) !== 0) throw refusal(status());
    var view = bytesAt(c.zidav_result(), c.zidav_result_len());
    return { bytes: copyBytes ? view.slice() : view, warnings: warningTexts(status().warnings) };
  } finally {
    c.zidav_release(input.ptr);
  }
}

// An upload decoder fed in pieces, as libzidav's and the Python package's:
// options.base64 (true: base64 text, false: the gzip member or zip file),
// options.maxOutput (bytes; the module's 4 GiB - 1 when absent),
// options.strict (every warning is a refusal). feed(chunk) and finish()
// return the bytes decoded so far as a list of pieces; nothing is verified
// until finish() returns. A refusal throws an Error with e.reason.
export function Decoder(options) {
  if (!(this instanceof Decoder)) throw new TypeError("ZIDav.Decoder: call it with new");
  options = options || {};
  var c = wasmCore();
  if (!c) throw new Error("ZIDav.Decoder: " + loadError);
  var max = options.maxOutput === undefined || options.maxOutput === null ? MODULE_MAX_OUTPUT
                                                                          : Number(options.maxOutput);
  if (!(max >= 0)) throw new RangeError("ZIDav.Decoder: maxOutput must be a number of bytes");
  this.base64 = options.base64 === undefined ? true : !!options.base64;
  this.warnings = [];
  this.refused = null;
  this.handle = c.zidav_decoder_new(this.base64 ? GZIP64 : GZIP, max, options.strict ? 1 : 0);
  if (this.handle === 0) throw new Error("ZIDav: out of memory");
}

// e.code of a refusal: libzidav's ZIDAV_* value; this one is the limit.
Decoder.OUTPUT_LIMIT = 16;
// The most bytes one piece of output holds (ZIDAV_MAX_PIECE).
Decoder.MAX_PIECE = 32768;

// The largest slice handed to the core at once: without a write function,
// one call's pieces are what its slices decode to.
var FEED_SLICE = 16384;

// With write, each piece goes to write(piece) as it is decoded and the
// call returns []: what is held at once is one piece, however far the
// chunk expands. A write that throws ends the decoder; the call throws
// what it threw.
Decoder.prototype.feed = function (chunk, write) {
  var bytes = typeof chunk === "string" ? (encoder !== null ? encoder.encode(chunk) : encodeUtf8ByHand(chunk))
                                        : chunk;
  if (!(bytes instanceof Uint8Array)) throw new TypeError("ZIDav.Decoder: feed a Uint8Array or a string");
  return this.run(write, function (c, d) {
    for (var at = 0; at < bytes.length; at += FEED_SLICE) {
      var part = putBytes(bytes.subarray(at, Math.min(bytes.length, at + FEED_SLICE)));
      var r = c.zidav_decoder_feed(d, part.ptr, part.len);
      c.zidav_release(part.ptr);
      if (r !== 0) return r;
    }
    return 0;
  });
};

Decoder.prototype.finish = function (write) {
  var self = this;
  var pieces = this.run(write, function (c, d) {
    var r = c.zidav_decoder_finish(d);
    var s = status();
    self.warnings = warningTexts(s.warnings);
    self.inputLength = s.input;
    self.outputLength = s.output;
    return r;
  });
  this.close();
  return pieces;
};

Decoder.prototype.run = function (write, step) {
  if (this.refused) throw this.refused;
  if (this.handle === 0) throw new Error("ZIDav.Decoder: the input has ended");
  if (write !== undefined && typeof write !== "function") throw new TypeError("ZIDav.Decoder: write must be a function");
  var c = core;
  var pieces = [];
  taken = pieces;
  sink = write || null;
  sinkError = null;
  var r;
  try {
    r = step(c, this.handle);
  } finally {
    taken = null;
    sink = null;
  }
  if (sinkError !== null) {
    // The pieces write missed cannot be given again.
    this.refused = sinkError;
    sinkError = null;
    this.close();
    throw this.refused;
  }
  if (r === 0) return pieces;
  // Input after the end, which would be lost.
  if (r === BAD_ARGUMENT) throw new Error("ZIDav.Decoder: the input has ended");
  // The decoder answers the same reason again, now with its status.
  taken = [];
  c.zidav_decoder_finish(this.handle);
  taken = null;
  var s = status();
  if (s.reason !== r) s = { reason: r, method: 0 };
  this.refused = refusal(s);
  this.close();
  throw this.refused;
};

// Frees the core's decoder at once; finish() and a refusal do it too.
Decoder.prototype.close = function () {
  if (this.handle !== 0) core.zidav_decoder_free(this.handle);
  this.handle = 0;
};
