// Base64 as the module writes and reads it. Reading: a space is "+", every
// other byte outside the alphabet is skipped, decoding stops at the first
// "=" (which refuses after 0 or 1 symbols of a group) or NUL, and missing
// padding is fine.
var ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
var values = null;

var hasBtoa = typeof btoa === "function";
// Bytes per btoa call: a multiple of 3, so that only the last piece pads,
// and few enough for String.fromCharCode.apply.
var PIECE = 3 * 8192;

export function encodeBase64(bytes) {
  if (!hasBtoa) return encodeBase64ByHand(bytes);
  var parts = [];
  for (var i = 0; i < bytes.length; i += PIECE)
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + PIECE))));
  return parts.join("");
}

export function encodeBase64ByHand(bytes) {
  var parts = [];
  var chunk = [];
  var n = bytes.length;
  var i = 0;
  for (; i + 2 < n; i += 3) {
    var v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    chunk.push(ALPHABET.charAt(v >> 18), ALPHABET.charAt((v >> 12) & 63),
               ALPHABET.charAt((v >> 6) & 63), ALPHABET.charAt(v & 63));
    if (chunk.length >= 16384) {
      parts.push(chunk.join(""));
      chunk = [];
    }
  }
  if (i + 1 === n) {
    var a = bytes[i];
    chunk.push(ALPHABET.charAt(a >> 2), ALPHABET.charAt((a & 3) << 4), "==");
  } else if (i + 2 === n) {
    var b = (bytes[i] << 8) | bytes[i + 1];
    chunk.push(ALPHABET.charAt(b >> 10), ALPHABET.charAt((b >> 4) & 63),
               ALPHABET.charAt((b & 15) << 2), "=");
  }
  parts.push(chunk.join(""));
  return parts.join("");
}

// { bytes, symbols }: the decoded bytes and how many base64 symbols were
// read, or null when the text is refused.
export function decodeBase64(text) {
  if (values === null) {
    values = [];
    for (var k = 0; k < 128; k++) values.push(-1);
    for (var s = 0; s < 64; s++) values[ALPHABET.charCodeAt(s)] = s;
    values[32] = 62;  // a space is a "+" that a form turned into one
  }
  var out = new Uint8Array(Math.floor(text.length * 3 / 4) + 3);
  var j = 0;
  var symbols = 0;
  var acc = 0;
  for (var i = 0; i < text.length; i++) {
    var c = text.charCodeAt(i);
    if (c === 0) break;
    if (c === 61) {  // "="
      var r = symbols & 3;
      if (r === 0 || r === 1) return null;
      break;
    }
    var v = c < 128 ? values[c] : -1;
    if (v < 0) continue;
    acc = (acc << 6) | v;
    symbols++;
    if ((symbols & 3) === 0) {
      out[j++] = acc >> 16;
      out[j++] = (acc >> 8) & 255;
      out[j++] = acc & 255;
      acc = 0;
    }
  }
  var rest = symbols & 3;
  if (rest === 2) {
    out[j++] = (acc >> 4) & 255;
  } else if (rest === 3) {
    out[j++] = (acc >> 10) & 255;
    out[j++] = (acc >> 2) & 255;
  }
  return { bytes: out.subarray(0, j), symbols: symbols };
}
