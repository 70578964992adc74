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
import { uploads } from "./uploads.mjs";
import { probeSample } from "../src/probe_sample.mjs";
import { zidav, expectedGzip64, webDir, toolPath } from "./tool.mjs";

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
// Both builds run on the core here: the tool's reasons and warnings, word
// for word. The classic build's stand-in for engines without WebAssembly
// (fallbackContext) gives the same bytes and the reason's first words.
test("ungzip64 reads and refuses what the tool's ungzip64 does", () => {
  const fallback = fallbackContext(true);
  for (const [name, text] of uploads()) {
    const ref = zidav("ungzip64", Buffer.from(text, "utf8"));
    for (const [build, Z] of builds) {
      assert.equal(Z.engine === "" || Z.engine === "wasm", true, build);
      if (ref.ok) {
        const got = Buffer.from(Z.ungzip64Bytes(text));
        assert.ok(got.equals(ref.out), `${build}: ${name}: other bytes`);
        assert.deepEqual(Z.warnings, ref.warnings, `${build}: ${name}: warnings`);
        assert.equal(Z.ungzip64(text), ref.out.toString("utf8"), `${build}: ${name}`);
        assert.deepEqual(Z.warnings, ref.warnings, `${build}: ${name}: warnings`);
      } else {
        assert.throws(() => Z.ungzip64(text), (e) => {
          assert.equal(e.reason, ref.reason, `${build}: ${name}: "${e.message}"`);
          assert.equal(e.message, "ZIDav: refused: " + ref.reason, `${build}: ${name}`);
          return true;
        }, `${build}: ${name}: accepted, the tool refuses (${ref.reason})`);
      }
    }
    fallback.text = text;
    const r = vm.runInContext(`(function () {
      try { return { bytes: Array.prototype.slice.call(ZIDav.ungzip64Bytes(text)), engine: ZIDav.engine }; }
      catch (e) { return { message: e.message }; } })()`, fallback);
    if (ref.ok) {
      assert.equal(r.engine, "javascript", name);
      assert.ok(Buffer.from(r.bytes).equals(ref.out), `fallback: ${name}: other bytes`);
    } else {
      assert.ok(r.message && r.message.includes("refused: " + ref.reason.replace(/( \d+|: .*)$/, "")),
                `fallback: ${name}: "${r.message}", the tool: "${ref.reason}"`);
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

// A context with what IE11 has (withoutWasm) or that and WebAssembly, the
// classic build loaded in it.
function fallbackContext(withoutWasm) {
  const code = readFileSync(webDir + "dist/zidav.js", "utf8");
  const context = vm.createContext({});
  // What IE11 lacks, taken away before the script runs.
  vm.runInContext((withoutWasm ? "delete this.WebAssembly;" : "") + `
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
  return context;
}

test("the classic build parses as ES5 and runs without ES2015 built-ins, with or without WebAssembly", () => {
  acorn.parse(readFileSync(webDir + "dist/zidav.js", "utf8"), { ecmaVersion: 5, sourceType: "script" });
  acorn.parse(readFileSync(webDir + "dist/zidav.min.js", "utf8"), { ecmaVersion: 5, sourceType: "script" });
  for (const [withoutWasm, engine] of [[true, "javascript"], [false, "wasm"]]) {
    const context = fallbackContext(withoutWasm);
    assert.deepEqual(Array.from(vm.runInContext("[typeof ZIDav, ZIDav.face, ZIDav.ready(), typeof btoa]", context)),
                     ["object", "script", null, "undefined"]);
    assert.match(vm.runInContext("try { ZIDav.gzip64Async('abc'); '' } catch (e) { e.message }", context),
                 /needs Promise.*call ZIDav\.gzip64/);
    // Without TextEncoder and btoa the library's own UTF-8 and base64 run.
    for (const [name, text] of corpus(false)) {
      context.text = text;
      const [packed, back] = vm.runInContext("[ZIDav.gzip64(text), ZIDav.ungzip64(ZIDav.gzip64(text))]", context);
      assert.ok(packed === expectedGzip64(Buffer.from(text, "utf8")), `ES5 context (${engine}): ${name}`);
      assert.ok(back === Buffer.from(text, "utf8").toString("utf8"), `ES5 context (${engine}): ${name}: ungzip64`);
    }
    delete context.text;
    assert.equal(vm.runInContext("ZIDav.engine", context), engine);
    assert.deepEqual(Object.keys(context).filter((k) => k !== "ZIDav" && !k.startsWith("__zidav")), [],
                     "no global besides ZIDav");
  }
});

test("both builds say what they carry and expose the same names", () => {
  const own = JSON.parse(readFileSync(webDir + "package.json", "utf8"));
  const pako = JSON.parse(readFileSync(webDir + "node_modules/pako/package.json", "utf8"));
  // The core's version and its zlib's, as the tool states them.
  const [, coreVersion, zlibVersion] = /^zidav (\S+) \(zlib (\S+)\)/.exec(
    execFileSync(toolPath, ["--version"], { encoding: "utf8" }));
  const carries = `the ZIDav core ${coreVersion} with zlib ${zlibVersion}`.replace(/\./g, "\\.");
  for (const [file, withPako] of [["dist/zidav.js", true], ["dist/zidav.mjs", false], ["dist/zidav.min.js", true],
                                  ["dist/zidav.min.mjs", false]]) {
    const head = readFileSync(webDir + file, "utf8").slice(0, 300);
    assert.match(head, new RegExp(`zidav ${own.version}\\b.*${carries}`), file);
    assert.equal(/pako \d/.test(head), withPako, `${file}: names pako only where it carries it`);
  }
  for (const [build, Z, withPako] of [[...builds[0], false], [...builds[1], true]]) {
    const versions = { zidav: own.version, core: coreVersion, zlib: zlibVersion };
    if (withPako) versions.pako = pako.version;
    assert.deepEqual(Z.versions, versions, build);
    for (const name of ["gzip64", "ungzip64", "gzip64Async", "ungzip64Bytes", "ready", "probeCompressionStream",
                        "Decoder"])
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
  assert.deepEqual(files, ["LICENSE", "README.md", "dist/zidav-classic.d.ts", "dist/zidav.d.mts", "dist/zidav.d.ts",
                          "dist/zidav.js", "dist/zidav.min.js", "dist/zidav.min.mjs", "dist/zidav.mjs",
                          "dist/zidav.wasm", "package.json"]);
  assert.equal(readFileSync(webDir + "LICENSE", "utf8"), readFileSync(webDir + "../LICENSE", "utf8"));
  const own = JSON.parse(readFileSync(webDir + "package.json", "utf8"));
  assert.equal(own.license, "MIT");
  assert.notEqual(own.private, true, "a private package cannot be published");
});

// Under nodenext and under a bundler's resolution, for require, import and
// the classic build's global.
test("the declarations type a page's calls, and only what each entry exports (tsc)", () => {
  const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
  for (const config of ["tsconfig.json", "tsconfig.bundler.json"]) {
    try {
      execFileSync(process.execPath, [tsc, "-p", webDir + "test/types/" + config], { stdio: "pipe" });
    } catch (e) {
      assert.fail(config + ": " + String(e.stdout) + String(e.stderr));
    }
  }
});
