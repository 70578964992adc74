// CRC-32 of gzip and zip (reflected, polynomial 0xEDB88320).
var table = null;

function makeTable() {
  var t = typeof Int32Array !== "undefined" ? new Int32Array(256) : [];
  for (var n = 0; n < 256; n++) {
    var c = n;
    for (var k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
}

export function crc32(bytes, start, end) {
  if (table === null) table = makeTable();
  var c = -1;
  for (var i = start; i < end; i++) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
