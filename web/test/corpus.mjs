// The texts both the node tests and the pages compress, made from a seed so
// that node and the browser make the same ones without shipping them.
function generator(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    // xorshift32
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s;
  };
}

const WORDS = ["the", "page", "upload", "gzip", "member", "base64", "zidav", "plug-in", "control",
  "été", "façade", "中文", "文本", "𝄞", "😀", "naïve", "Ωμέγα", "\t", "\n"];

function words(n, seed) {
  const next = generator(seed);
  const out = [];
  let length = 0;
  while (length < n) {
    const w = WORDS[next() % WORDS.length] + (next() % 9 === 0 ? String(next() % 10000) : " ");
    out.push(w);
    length += w.length;
  }
  return out.join("").slice(0, n);
}

function ascii(n, seed) {
  const next = generator(seed);
  let out = "";
  const chunk = [];
  for (let i = 0; i < n; i++) {
    chunk.push(32 + (next() % 95));
    if (chunk.length === 4096) { out += String.fromCharCode(...chunk); chunk.length = 0; }
  }
  return out + String.fromCharCode(...chunk);
}

// Any code unit at all: lone surrogates, NUL and controls included.
function units(n, seed) {
  const next = generator(seed);
  let out = "";
  const chunk = [];
  for (let i = 0; i < n; i++) {
    chunk.push(next() & 0xffff);
    if (chunk.length === 4096) { out += String.fromCharCode(...chunk); chunk.length = 0; }
  }
  return out + String.fromCharCode(...chunk);
}

// Random bytes, each one a character 0-255: incompressible input.
function bytes(n, seed) {
  const next = generator(seed);
  let out = "";
  const chunk = [];
  for (let i = 0; i < n; i++) {
    chunk.push(next() & 0xff);
    if (chunk.length === 4096) { out += String.fromCharCode(...chunk); chunk.length = 0; }
  }
  return out + String.fromCharCode(...chunk);
}

const KiB = 1024;
const MiB = 1024 * KiB;

// [name, text]; `big` adds the 1 MiB and 4 MiB texts.
export function corpus(big = true) {
  const list = [
    ["empty", ""],
    ["one byte", "a"],
    ["abc", "abc"],
    ["NUL inside", "a\u0000b\u0000\u0000c"],
    ["NUL only", "\u0000"],
    ["lone high surrogate", "x\ud800y"],
    ["lone low surrogate at the end", "xy\udc00"],
    ["reversed pair", "\udc00\ud800"],
    ["4-byte characters", "𝄞😀🀄".repeat(50)],
    ["2- and 3-byte characters", "été 中文 Ωμέγα".repeat(40)],
    ["ASCII 100 B", ascii(100, 1)],
    ["ASCII 64 KiB", ascii(64 * KiB, 2)],
    ["words 1 KiB", words(KiB, 3)],
    ["words 64 KiB", words(64 * KiB, 4)],
    ["words 300 KiB", words(300 * KiB, 5)],
    ["code units 10 KiB", units(10 * KiB, 6)],
    ["random bytes 70 KiB", bytes(70 * KiB, 7)],
    ["repeats 200 KiB", "abcabcabd".repeat(23000)],
  ];
  if (big) {
    list.push(["words 1 MiB", words(MiB, 8)]);
    list.push(["random bytes 1 MiB", bytes(MiB, 9)]);
    list.push(["words 4 MiB", words(4 * MiB, 10)]);
    list.push(["code units 4 MiB", units(2 * MiB, 11)]);  // 2 Mi units, over 4 MiB as UTF-8
  }
  return list;
}

export { words, ascii, units, bytes };
