// Reads what the module's decoder reads: one gzip member, or the first entry
// of a zip file (stored or deflated), verified by its CRC-32. A member that
// ends right after its deflate data is accepted unchecked, as the module
// does; anything else behind it is refused. Refusals throw with the same
// reason texts as the zidav tool.
import { crc32 } from "./crc32.mjs";
import { inflateRaw } from "./deflate.mjs";

function le16(b, at) {
  return b[at] | (b[at + 1] << 8);
}

function le32(b, at) {
  return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
}

function refuse(reason) {
  var e = new Error("ZIDav: refused: " + reason);
  e.reason = reason;
  return e;
}

function startsLikeMember(b) {
  var gz = [0x1f, 0x8b];
  var zip = [0x50, 0x4b, 3, 4];
  var i;
  var okGz = b.length > 0;
  var okZip = b.length > 0;
  for (i = 0; i < b.length && i < 2; i++) if (b[i] !== gz[i]) okGz = false;
  for (i = 0; i < b.length && i < 4; i++) if (b[i] !== zip[i]) okZip = false;
  return okGz || okZip;
}

function readGzip(b) {
  if (b[2] !== 8) throw refuse("unsupported method");
  var flg = b[3];
  if (flg & 0xe0) throw refuse("reserved flag bits");
  var at = 10;
  if (flg & 4) {
    if (b.length - at < 2) throw refuse("truncated header field");
    var xlen = le16(b, at);
    at += 2;
    if (b.length - at < xlen) throw refuse("truncated header field");
    at += xlen;
  }
  for (var bit = 8; bit <= 16; bit += 8) {  // FNAME, then FCOMMENT
    if (!(flg & bit)) continue;
    while (at < b.length && b[at] !== 0) at++;
    if (at >= b.length) throw refuse("truncated header field");
    at++;
  }
  if (flg & 2) {
    if (b.length - at < 2) throw refuse("truncated header field");
    at += 2;
  }
  if (at >= b.length) throw refuse("truncated header field");
  var r = inflateRaw(b, at);
  if (r.reason) throw refuse(r.reason);
  if (r.after === 0) return r.data;  // no trailer: accepted unverified
  if (r.after < 8) throw refuse("truncated trailer");
  if (r.after > 8) {
    var t = r.end + 8;
    throw refuse(r.after >= 10 && b[t] === 0x1f && b[t + 1] === 0x8b ? "a second member"
                                                                     : "trailing bytes");
  }
  if (le32(b, r.end) !== crc32(r.data, 0, r.data.length)) throw refuse("CRC mismatch");
  if (le32(b, r.end + 4) !== r.data.length >>> 0) throw refuse("length mismatch");
  return r.data;
}

function readZip(b) {
  if (b.length < 30) throw refuse("truncated header field");
  var flags = le16(b, 6);
  var method = le16(b, 8);
  var crc = le32(b, 14);
  var size = le32(b, 22);
  var encrypted = (flags & 1) !== 0;
  if ((flags & 8) || (method !== 0 && method !== 8)) {
    if (encrypted) throw refuse("encrypted entry");
    throw refuse(flags & 8 ? "entry with a data descriptor" : "unsupported method");
  }
  var at = 30 + le16(b, 26) + le16(b, 28);
  if (at > b.length) throw refuse("truncated header field");
  var data;
  if (method === 0) {
    if (b.length - at < size) throw refuse("truncated stored data");
    data = b.subarray(at, at + size);
  } else {
    var r = inflateRaw(b, at);
    if (r.reason) throw refuse(encrypted ? "encrypted entry" : r.reason);
    data = r.data;
  }
  if (crc32(data, 0, data.length) !== crc)
    throw refuse(encrypted ? "encrypted entry" : "CRC mismatch");
  return data;
}

export function readMember(b) {
  if (b.length < 10)
    throw refuse(startsLikeMember(b) ? "truncated header field" : "not gzip or zip");
  if (b[0] === 0x1f && b[1] === 0x8b) return readGzip(b);
  if (le32(b, 0) === 0x04034b50) return readZip(b);
  throw refuse("not gzip or zip");
}
