// UTF-8 both ways: the browser's TextEncoder where there is one (it is much
// faster), else by hand (IE11). A lone surrogate is written as U+FFFD, as
// browsers do when they hand a string to a plug-in and as TextEncoder does,
// so the bytes match the plug-in's.
var encoder = typeof TextEncoder === "function" ? new TextEncoder() : null;

export function utf8Length(text) {
  var n = 0;
  for (var i = 0; i < text.length; i++) {
    var c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
             (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;  // BMP character, or a lone surrogate as U+FFFD
  }
  return n;
}

export function encodeUtf8(text) {
  return encoder !== null ? encoder.encode(text) : encodeUtf8ByHand(text);
}

export function encodeUtf8ByHand(text) {
  var out = new Uint8Array(utf8Length(text));
  var j = 0;
  for (var i = 0; i < text.length; i++) {
    var c = text.charCodeAt(i);
    if (c < 0x80) {
      out[j++] = c;
      continue;
    }
    if (c < 0x800) {
      out[j++] = 0xc0 | (c >> 6);
      out[j++] = 0x80 | (c & 0x3f);
      continue;
    }
    if (c >= 0xd800 && c <= 0xdfff) {
      var d = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (c <= 0xdbff && (d & 0xfc00) === 0xdc00) {
        var cp = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        out[j++] = 0xf0 | (cp >> 18);
        out[j++] = 0x80 | ((cp >> 12) & 0x3f);
        out[j++] = 0x80 | ((cp >> 6) & 0x3f);
        out[j++] = 0x80 | (cp & 0x3f);
        i++;
        continue;
      }
      c = 0xfffd;
    }
    out[j++] = 0xe0 | (c >> 12);
    out[j++] = 0x80 | ((c >> 6) & 0x3f);
    out[j++] = 0x80 | (c & 0x3f);
  }
  return out;
}

// The longest prefix of whole characters whose UTF-8 form fits in count
// bytes: what a face without a byte count can be given.
export function prefixWithin(text, count) {
  var n = 0;
  for (var i = 0; i < text.length; i++) {
    var c = text.charCodeAt(i);
    var size = 3;
    var units = 1;
    if (c < 0x80) size = 1;
    else if (c < 0x800) size = 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
             (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      size = 4;
      units = 2;
    }
    if (n + size > count) return text.substring(0, i);
    n += size;
    i += units - 1;
  }
  return text;
}

// ignoreBOM: a leading U+FEFF is the text's own and stays.
var decoder = typeof TextDecoder === "function" ? new TextDecoder("utf-8", { ignoreBOM: true }) : null;

// Bytes to text; a sequence that is no UTF-8 becomes U+FFFD, one per
// maximal bad subpart, as TextDecoder does (and is, where there is one).
export function decodeUtf8(bytes) {
  return decoder !== null ? decoder.decode(bytes) : decodeUtf8ByHand(bytes);
}

export function decodeUtf8ByHand(bytes) {
  var parts = [];
  var units = [];
  var n = bytes.length;
  for (var i = 0; i < n;) {
    var b = bytes[i];
    var cp = 0xfffd;
    var next = i + 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xc2 && b <= 0xf4) {
      var need = b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
      var lo = 0x80;
      var hi = 0xbf;
      if (b === 0xe0) lo = 0xa0;
      else if (b === 0xed) hi = 0x9f;
      else if (b === 0xf0) lo = 0x90;
      else if (b === 0xf4) hi = 0x8f;
      var value = b & (0x3f >> need);
      var k = 0;
      while (k < need && i + 1 + k < n) {
        var t = bytes[i + 1 + k];
        if (t < lo || t > hi) break;
        value = (value << 6) | (t & 0x3f);
        lo = 0x80;
        hi = 0xbf;
        k++;
      }
      next = i + 1 + k;
      if (k === need) cp = value;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
    } else {
      units.push(cp);
    }
    i = next;
    if (units.length >= 8192) {
      parts.push(String.fromCharCode.apply(null, units));
      units = [];
    }
  }
  parts.push(String.fromCharCode.apply(null, units));
  return parts.join("");
}
