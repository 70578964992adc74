// gzip64 and ungzip64 of the script path against the zidav tool: the bytes
// of the module's member, its count rules and its decoder's tolerances.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { deflateRawSync } from "node:zlib";
import vm from "node:vm";
import * as acorn from "acorn";
import { deflateRaw as pakoDeflateRaw } from "pako";
import * as esm from "../dist/zidav.mjs";
import { corpus } from "./corpus.mjs";
import { probeSample } from "../src/probe_sample.mjs";
import { zidav, expectedGzip64, webDir, pythonPath, need } from "./tool.mjs";

const require = createRequire(import.meta.url);
const classic = require("../dist/zidav.js");
const builds = [["ES module", esm], ["classic script", classic]];

test("both builds give the tool's gzip64 for every text of the corpus", () => {
  for (const [name, text] of corpus()) {
    const expected = expectedGzip64(Buffer.from(text, "utf8"));
    for (const [build, Z] of builds)
      assert.ok(Z.gzip64(text) === expected, `${build}: ${name}`);
  }
});

test("the count: UTF-8 bytes, -1 or absent for all, clamped, 0 for what is no number", () => {
  const text = "aé€𝄞z";  // 1 + 2 + 3 + 4 + 1 = 11 bytes
  const utf8 = Buffer.from(text, "utf8");
  const cases = [
    // [count, bytes compressed]
    [-1, 11], [-1.0, 11], [11, 11], [12, 11], [1e9, 11], [4294967295, 11],
    [3, 3], [3.9, 3], [1, 1], [2, 2],          // 2 ends inside "é": its first byte only
    [7, 7],                                    // inside "𝄞"
    [4294967296 + 2, 2], [-4294967296 + 5, 5], // low 32 bits of the integer
    [-2, 11],                                  // 4294967294 as unsigned: clamped
    [0, 0], [0.9, 0], [-0.9, 0], [-0, 0],
    [NaN, 0], [Infinity, 0], [-Infinity, 0],
    [2 ** 63, 0], [-(2 ** 63), 0], [1e300, 0], // outside the signed 64-bit range, or its low bits 0
    ["3", 0], [true, 0], [null, 0], [{}, 0], [[5], 0], [undefined, 0],
  ];
  for (const [count, n] of cases) {
    const expected = n === 0 ? "" : expectedGzip64(utf8.subarray(0, n));
    for (const [build, Z] of builds)
      assert.equal(Z.gzip64(text, count), expected, `${build}: count ${String(count)}`);
  }
  for (const [build, Z] of builds) {
    // Left out, the count is all of the text (the plug-in refuses such a call).
    assert.equal(Z.gzip64(text), expectedGzip64(utf8), `${build}: no count`);
    assert.equal(Z.gzip64("", -1), "", build);
    assert.equal(Z.gzip64("", 5), "", build);
    for (const bad of [undefined, null, 5, {}, ["abc"]])
      assert.throws(() => Z.gzip64(bad, -1), TypeError, `${build}: text ${String(bad)}`);
  }
});

// Inputs for ungzip64 built from the tool's own output and Python's zipfile.
function uploads() {
  const member = zidav("gzip", Buffer.from("hello, upload ✓ 中文\n".repeat(30))).out;
  const b64 = member.toString("base64");
  const withTrailer = (extra) => Buffer.concat([member, extra]).toString("base64");
  const flipped = Buffer.from(member); flipped[member.length - 6] ^= 1;  // CRC
  const longer = Buffer.from(member); longer[member.length - 1] ^= 1;    // length
  const noTrailer = member.subarray(0, member.length - 8);
  const zipped = (method) => execFileSync(pythonPath, ["-c", `
import io, sys, zipfile
b = io.BytesIO()
with zipfile.ZipFile(b, "w", ${method}) as z:
    z.writestr("first.txt", "first entry é\\n" * 40)
    z.writestr("second.txt", "second")
sys.stdout.buffer.write(b.getvalue())`]);
  need(pythonPath, "Python with the zidav package");
  const stored = zipped("zipfile.ZIP_STORED");
  const deflated = zipped("zipfile.ZIP_DEFLATED");
  const badMethod = Buffer.from(deflated); badMethod[8] = 12;
  const descriptor = Buffer.from(deflated); descriptor[6] |= 8;
  const fname = Buffer.from(member); fname[3] = 8;  // FNAME whose name runs to the end
  return [
    ["as written", b64],
    ["line breaks every 76", b64.replace(/.{76}/g, "$&\r\n")],
    ["spaces for +", b64.replace(/\+/g, " ")],
    ["no padding", b64.replace(/=+$/, "")],
    ["tabs, dashes and non-ASCII skipped", b64.slice(0, 8) + "\t-_é" + b64.slice(8)],
    ["behind the first =, nothing read", b64.replace(/=*$/, "==junk!")],
    ["no trailer", noTrailer.toString("base64")],
    ["zip, stored first entry", stored.toString("base64")],
    ["zip, deflated first entry", deflated.toString("base64")],
    ["empty text", ""],
    ["only line breaks", "\r\n\r\n"],
    ["no base64 symbol", "!!!!"],
    ["= alone", "="],
    ["= after a whole group", "QUJD="],
    ["not gzip", "QUJD"],
    ["nine bytes", Buffer.from(member.subarray(0, 9)).toString("base64")],
    ["two members", withTrailer(member)],
    ["trailing zeros", withTrailer(Buffer.alloc(12))],
    ["short trailer", member.subarray(0, member.length - 3).toString("base64")],
    ["CRC mismatch", flipped.toString("base64")],
    ["length mismatch", longer.toString("base64")],
    ["truncated deflate data", member.subarray(0, 30).toString("base64")],
    ["corrupt deflate data", Buffer.concat([member.subarray(0, 10), Buffer.from([0xff, 0xff, 0xff])]).toString("base64")],
    ["zip method 12", badMethod.toString("base64")],
    ["zip data descriptor", descriptor.toString("base64")],
    ["zip cut in the stored data", stored.subarray(0, 60).toString("base64")],
    ["gzip name to the end", fname.toString("base64")],
  ];
}

test("ungzip64 reads and refuses what the tool's ungzip64 does", () => {
  for (const [name, text] of uploads()) {
    const ref = zidav("ungzip64", Buffer.from(text, "utf8"));
    for (const [build, Z] of builds) {
      if (ref.ok) {
        const got = Buffer.from(Z.ungzip64Bytes(text));
        assert.ok(got.equals(ref.out), `${build}: ${name}: other bytes`);
        assert.equal(Z.ungzip64(text), ref.out.toString("utf8"), `${build}: ${name}`);
      } else {
        assert.throws(() => Z.ungzip64(text), (e) => {
          assert.ok(e.message.includes("refused: " + ref.reason.replace(/ \d+$/, "")),
                    `${build}: ${name}: "${e.message}", the tool: "${ref.reason}"`);
          return true;
        }, `${build}: ${name}: accepted, the tool refuses (${ref.reason})`);
      }
    }
  }
});

test("ungzip64 gives back every text of the corpus", () => {
  for (const [name, text] of corpus(false)) {
    const back = Buffer.from(text, "utf8").toString("utf8");  // lone surrogates as U+FFFD
    for (const [build, Z] of builds) assert.ok(Z.ungzip64(Z.gzip64(text)) === back, `${build}: ${name}`);
  }
});

test("the probe's sample tells apart deflaters that hash differently", async () => {

  // The probe compares the legacy-hash stream; other deflaters must differ on it.
  const sample = probeSample();
  const utf8 = Buffer.from(sample, "utf8");
  const legacy = pakoDeflateRaw(utf8, { level: 6, legacyHash: true });
  const member = Buffer.from(zidav("gzip", utf8).out);
  assert.ok(Buffer.from(legacy).equals(member.subarray(10, member.length - 8)), "legacy hash is the module's stream");
  assert.ok(!Buffer.from(pakoDeflateRaw(utf8, { level: 6 })).equals(Buffer.from(legacy)), "pako's default hash");
  assert.ok(!Buffer.from(pakoDeflateRaw(utf8, { level: 5, legacyHash: true })).equals(Buffer.from(legacy)), "another level");
  // node's zlib is Chromium's variant, the one browsers that bundle their own carry.
  assert.ok(!deflateRawSync(utf8, { level: 6 }).equals(Buffer.from(legacy)), "node's (Chromium's) zlib");
});

test("the classic build parses as ES5 and runs without ES2015 built-ins", () => {
  const code = readFileSync(webDir + "dist/zidav.js", "utf8");
  acorn.parse(code, { ecmaVersion: 5, sourceType: "script" });
  const context = vm.createContext({});
  // What IE11 lacks, taken away before the script runs.
  vm.runInContext(`
    delete this.Promise; delete this.Symbol; delete this.Map; delete this.Set; delete this.WeakMap;
    delete this.Reflect; delete this.Proxy; delete this.TextEncoder; delete this.TextDecoder;
    delete Object.assign; delete Object.entries; delete Object.values; delete Array.from; delete Array.of;
    delete Math.imul; delete Math.trunc; delete Math.clz32; delete Math.sign; delete Number.isInteger;
    delete String.prototype.codePointAt; delete String.prototype.repeat; delete String.prototype.includes;
    delete String.prototype.startsWith; delete String.fromCodePoint; delete Array.prototype.fill;
    delete Array.prototype.find; delete Array.prototype.includes;
    (function (typed) {
      delete typed.fill; delete typed.slice; delete typed.map; delete typed.forEach; delete typed.includes;
    })(Object.getPrototypeOf(Uint8Array.prototype));
    delete Object.getPrototypeOf(Uint8Array).from; delete Object.getPrototypeOf(Uint8Array).of;
  `, context);
  vm.runInContext(code, context, { filename: "zidav.js" });
  assert.deepEqual(Array.from(vm.runInContext("[typeof ZIDav, ZIDav.face, ZIDav.ready(), typeof btoa]", context)),
                   ["object", "script", null, "undefined"]);
  assert.match(vm.runInContext("try { ZIDav.gzip64Async('abc'); '' } catch (e) { e.message }", context),
               /needs Promise.*call ZIDav\.gzip64/);
  // Without TextEncoder and btoa the library's own UTF-8 and base64 run.
  for (const [name, text] of corpus(false)) {
    context.text = text;
    const [packed, back] = vm.runInContext("[ZIDav.gzip64(text), ZIDav.ungzip64(ZIDav.gzip64(text))]", context);
    assert.ok(packed === expectedGzip64(Buffer.from(text, "utf8")), `ES5 context: ${name}`);
    assert.ok(back === Buffer.from(text, "utf8").toString("utf8"), `ES5 context: ${name}: ungzip64`);
  }
  delete context.text;
  assert.deepEqual(Object.keys(context).filter((k) => k !== "ZIDav" && !k.startsWith("__zidav")), [],
                   "no global besides ZIDav");
});

test("both builds say what they carry and expose the same names", () => {
  const own = JSON.parse(readFileSync(webDir + "package.json", "utf8"));
  const pako = JSON.parse(readFileSync(webDir + "node_modules/pako/package.json", "utf8"));
  for (const file of ["dist/zidav.js", "dist/zidav.mjs"]) {
    const head = readFileSync(webDir + file, "utf8").slice(0, 200);
    assert.match(head, new RegExp(`zidav ${own.version}\\b.*pako ${pako.version.replace(/\./g, "\\.")}`), file);
  }
  for (const [build, Z] of builds) {
    assert.deepEqual(Z.versions, { zidav: own.version, pako: pako.version }, build);
    for (const name of ["gzip64", "ungzip64", "gzip64Async", "ungzip64Bytes", "ready", "probeCompressionStream"])
      assert.equal(typeof Z[name], "function", `${build}: ${name}`);
    assert.equal(Z.face, "script", build);
    assert.equal(Z.encoding, "utf-8", build);
  }
  const types = readFileSync(webDir + "dist/zidav.d.ts", "utf8");
  for (const name of ["gzip64", "ungzip64", "gzip64Async", "face", "encoding", "ready"])
    assert.match(types, new RegExp(`export declare (function|const) ${name}\\b`), name);
});

test("npm pack ships both builds, their declarations, the README and the licence", () => {
  // With its scripts: prepack builds and copies the project's LICENSE in. The
  // build's own lines come before npm's JSON.
  const out = execFileSync("npm", ["pack", "--dry-run", "--json"],
                           { cwd: webDir, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  const [packed] = JSON.parse(out.slice(out.search(/^\[$/m)));
  const files = packed.files.map((f) => f.path).sort();
  assert.deepEqual(files, ["LICENSE", "README.md", "dist/zidav.d.ts", "dist/zidav.js", "dist/zidav.mjs", "package.json"]);
  assert.equal(readFileSync(webDir + "LICENSE", "utf8"), readFileSync(webDir + "../LICENSE", "utf8"));
  const own = JSON.parse(readFileSync(webDir + "package.json", "utf8"));
  assert.equal(own.license, "MIT");
  assert.notEqual(own.private, true, "a private package cannot be published");
});

test("the declarations type a page's calls (tsc)", () => {
  const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
  try {
    execFileSync(process.execPath, [tsc, "-p", webDir + "test/types/tsconfig.json"], { stdio: "pipe" });
  } catch (e) {
    assert.fail(String(e.stdout) + String(e.stderr));
  }
});
