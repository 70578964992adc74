// The gzip member the module writes, from pako's port of zlib: raw deflate at
// level 6 (zlib's default), window 15, memory level 8, default strategy and
// zlib's own hash, which is what makes the bytes the same as the module's.
// Header 1F 8B 08 00, no time, XFL 0, OS 11 (NTFS); CRC-32 and length behind.
import {
  ZStream,
  zlibDeflateInit2,
  zlibDeflate,
  zlibDeflateReset,
  zlibInflateInit2,
  zlibInflate,
  zlibInflateEnd,
  Z_FINISH,
  Z_NO_FLUSH,
  Z_OK,
  Z_STREAM_END,
} from "pako";
import { crc32 } from "./crc32.mjs";

var HEADER = [0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 11];
var CHUNK = 65536;

function putUint32(out, at, value) {
  out[at] = value & 255;
  out[at + 1] = (value >>> 8) & 255;
  out[at + 2] = (value >>> 16) & 255;
  out[at + 3] = (value >>> 24) & 255;
}

function join(chunks, total, head, tail) {
  var out = new Uint8Array(head + total + tail);
  var at = head;
  for (var i = 0; i < chunks.length; i++) {
    out.set(chunks[i], at);
    at += chunks[i].length;
  }
  return out;
}

// One deflate state, reset for each call: setting one up allocates and
// clears about 400 KB, which would cost small texts more than compressing.
var deflater = null;

function deflater6() {
  if (deflater === null) {
    var strm = new ZStream();
    if (zlibDeflateInit2(strm, 6, 8, -15, 8, 0, true) !== Z_OK)
      throw new Error("ZIDav: deflate set-up failed");
    deflater = strm;
  } else if (zlibDeflateReset(deflater) !== Z_OK) {
    deflater = null;
    throw new Error("ZIDav: deflate reset failed");
  }
  return deflater;
}

// The raw deflate stream of bytes, with room for the gzip frame around it:
// one output block as large as zlib's bound for the input, so that one call
// finishes; more blocks only if that bound should ever be short.
function deflateRaw(bytes, head, tail) {
  var strm = deflater6();
  var n = bytes.length;
  var bound = n + (n >>> 12) + (n >>> 14) + (n >>> 25) + 13 + 64;
  var first = new Uint8Array(head + bound + tail);
  strm.input = bytes;
  strm.next_in = 0;
  strm.avail_in = n;
  strm.output = first;
  strm.next_out = head;
  strm.avail_out = bound;
  var status = zlibDeflate(strm, Z_FINISH);
  var chunks = null;
  var total = bound - strm.avail_out;
  while (status === Z_OK) {
    if (chunks === null) chunks = [first.subarray(head, head + total)];
    var buf = new Uint8Array(CHUNK);
    strm.output = buf;
    strm.next_out = 0;
    strm.avail_out = CHUNK;
    status = zlibDeflate(strm, Z_FINISH);
    chunks.push(buf.subarray(0, CHUNK - strm.avail_out));
    total += CHUNK - strm.avail_out;
  }
  strm.input = null;
  strm.output = null;
  if (status !== Z_STREAM_END) {
    deflater = null;
    throw new Error("ZIDav: deflate failed (" + status + ")");
  }
  if (chunks === null) return first.subarray(0, head + total + tail);
  return join(chunks, total, head, tail);
}

// Frames a raw deflate stream (already placed at offset 10 of member) as
// the module's gzip member of input.
export function frame(member, input) {
  for (var i = 0; i < 10; i++) member[i] = HEADER[i];
  var end = member.length - 8;
  putUint32(member, end, crc32(input, 0, input.length));
  putUint32(member, end + 4, input.length);
  return member;
}

export function gzipMember(bytes) {
  return frame(deflateRaw(bytes, 10, 8), bytes);
}

// Raw inflate of bytes from offset start. Answers the output and the number
// of input bytes after the end of the deflate data, or a reason text.
export function inflateRaw(bytes, start) {
  var strm = new ZStream();
  if (zlibInflateInit2(strm, -15) !== Z_OK) return { reason: "inflate set-up failed" };
  strm.input = bytes;
  strm.next_in = start;
  strm.avail_in = bytes.length - start;
  var chunks = [];
  var total = 0;
  var status;
  do {
    var buf = new Uint8Array(CHUNK);
    strm.output = buf;
    strm.next_out = 0;
    strm.avail_out = CHUNK;
    status = zlibInflate(strm, Z_NO_FLUSH);
    var produced = CHUNK - strm.avail_out;
    if (status !== Z_OK && status !== Z_STREAM_END) {
      zlibInflateEnd(strm);
      // Input used up before the final block: truncated, as zlib reports
      // it with Z_BUF_ERROR; anything else is corrupt data.
      return { reason: strm.avail_in === 0 ? "truncated deflate data" : "corrupt deflate data" };
    }
    if (status === Z_OK && produced === 0 && strm.avail_in === 0) {
      zlibInflateEnd(strm);
      return { reason: "truncated deflate data" };
    }
    chunks.push(produced === CHUNK ? buf : buf.subarray(0, produced));
    total += produced;
  } while (status !== Z_STREAM_END);
  var after = strm.avail_in;
  zlibInflateEnd(strm);
  return { data: join(chunks, total, 0, 0), after: after, end: bytes.length - after };
}
