// A text on which deflate implementations that hash or match differently
// give different streams: many near repeats at every distance, long and
// short matches, a lazy-match-heavy mix. Made, not stored.
export function probeSample() {
  var words = ["gzip", "base64", "member", "deflate", "window", "zidav", "page",
               "upload", "plug-in", "control", "\u00e9t\u00e9", "\u4e2d\u6587", "\ud83d\ude00"];
  var seed = 12345;
  var parts = [];
  for (var i = 0; i < 9000; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    parts.push(words[seed % words.length]);
    parts.push(seed % 7 === 0 ? String(seed % 1000) : seed % 5 === 0 ? ", " : " ");
  }
  return parts.join("");
}
