// Builds dist/zidav.mjs (an ES module) and dist/zidav.js (a classic script
// defining the one global ZIDav, lowered to ES5 for IE11 and IE mode), each
// with the core compiled to WebAssembly inside, and their minified twins
// zidav.min.mjs and zidav.min.js. The core comes from the project's own
// WebAssembly tree (build/wasm, cmake/wasm32-wasi.cmake), built here first
// unless ZIDAV_WASM names a zidav.wasm already built.
import { readFileSync, writeFileSync, mkdirSync, copyFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import * as esbuild from "esbuild";
import * as babel from "@babel/core";

const require = createRequire(import.meta.url);
const pakoDir = require.resolve("pako/package.json").replace(/package\.json$/, "");
const pako = JSON.parse(readFileSync(pakoDir + "package.json"));
const pakoLicense = readFileSync(pakoDir + "LICENSE", "utf8").trim();

// The version, the module's MIME type and ProgID come from the product's one
// identity source, cmake/identity.cmake, as CMake writes it: the JSON file that
// ZIDAV_IDENTITY names (a tree's generated/identity.json, with that tree's
// -DZIDAV_VERSION), else what `cmake -P cmake/identity-json.cmake` prints.
const identityValues = JSON.parse(
  process.env.ZIDAV_IDENTITY
    ? readFileSync(process.env.ZIDAV_IDENTITY, "utf8")
    : execFileSync("cmake", ["-P", fileURLToPath(new URL("../cmake/identity-json.cmake", import.meta.url))], {
        encoding: "utf8",
      }),
);
function identity(name) {
  if (typeof identityValues[name] !== "string") throw new Error("the product's identity has no " + name);
  return identityValues[name];
}
// npm and the page library carry the version's first three numbers.
const version = identity("ZIDAV_LIB_VERSION");

const repo = fileURLToPath(new URL("../", import.meta.url));
function buildCore() {
  if (process.env.ZIDAV_WASM) return process.env.ZIDAV_WASM;
  const tree = repo + "build/wasm";
  const run = (args) => execFileSync("cmake", args, { cwd: repo, stdio: ["ignore", "ignore", "inherit"] });
  run(["-S", repo, "-B", tree, "-DCMAKE_TOOLCHAIN_FILE=" + repo + "cmake/wasm32-wasi.cmake",
       "-DCMAKE_BUILD_TYPE=Release"]);
  run(["--build", tree, "-j8", "--target", "zidav_wasm"]);
  return tree + "/web/wasm/zidav.wasm";
}
const wasmPath = buildCore();
const wasm = readFileSync(wasmPath);
// The core's own answers name it, so the versions printed are its own.
const probe = new WebAssembly.Instance(new WebAssembly.Module(wasm), {
  zidav: { take: () => 0 }, wasi_snapshot_preview1: { sched_yield: () => 0 } }).exports;
probe._initialize();
const cText = (ptr) => {
  const b = new Uint8Array(probe.memory.buffer);
  let end = ptr;
  while (b[end]) end++;
  return Buffer.from(b.subarray(ptr, end)).toString("latin1");
};
const coreVersion = cText(probe.zidav_version());
const zlibVersion = cText(probe.zidav_zlib_version());

// Says what the bundle carries, with the carried package's own licence.
const zlibNote = `the ZIDav core ${coreVersion} with zlib ${zlibVersion} (zlib licence, (C) 1995-2022 Jean-loup Gailly and Mark Adler) as WebAssembly`;
const esmBanner = `/*! zidav ${version} (page library of ZIDav); carries ${zlibNote} */`;
const banner = `/*! zidav ${version} (page library of ZIDav); carries ${zlibNote}, and pako ${pako.version} (${pako.license}):
${pakoLicense.replace(/\*\//g, "* /")}
*/`;

// The module build resolves the stand-in for engines without WebAssembly to
// nothing: every engine that loads ES modules runs WebAssembly.
const noFallback = {
  name: "no-fallback",
  setup(b) {
    b.onResolve({ filter: /\/fallback\.mjs$/ }, () => ({
      path: fileURLToPath(new URL("./src/no_fallback.mjs", import.meta.url)) }));
  },
};

const common = {
  entryPoints: [new URL("./src/index.mjs", import.meta.url).pathname],
  bundle: true,
  legalComments: "none",
  define: {
    __ZIDAV_WASM__: JSON.stringify(wasm.toString("base64")),
    __ZIDAV_CORE_VERSION__: JSON.stringify(coreVersion),
    __ZLIB_VERSION__: JSON.stringify(zlibVersion),
    __ZIDAV_VERSION__: JSON.stringify(version),
    __PAKO_VERSION__: JSON.stringify(pako.version),
    __ZIDAV_MIME_TYPE__: JSON.stringify(identity("ZIDAV_MIME_TYPE")),
    __ZIDAV_PROGID__: JSON.stringify(identity("ZIDAV_PROGID")),
  },
  write: false,
};

mkdirSync(new URL("./dist/", import.meta.url), { recursive: true });
const out = (name) => new URL("./dist/" + name, import.meta.url);

const esm = await esbuild.build({ ...common, format: "esm", target: "es2017", plugins: [noFallback],
                                  banner: { js: esmBanner } });
writeFileSync(out("zidav.mjs"), esm.outputFiles[0].text);
const esmMin = await esbuild.build({ ...common, format: "esm", target: "es2017", plugins: [noFallback],
                                     banner: { js: esmBanner }, minify: true });
writeFileSync(out("zidav.min.mjs"), esmMin.outputFiles[0].text);

// esbuild bundles (its own ES5 target does not lower let/const or classes);
// Babel lowers the bundle to ES5 without polyfills: nothing here needs one.
const iife = await esbuild.build({ ...common, format: "iife", globalName: "ZIDav", target: "es2017" });
const lowered = await babel.transformAsync(iife.outputFiles[0].text, {
  babelrc: false,
  configFile: false,
  compact: false,
  comments: false,
  sourceType: "script",
  presets: [["@babel/preset-env", { targets: { ie: "11" }, modules: false, useBuiltIns: false, loose: true }]],
});
// Under CommonJS (require("zidav")) the same file hands the object out.
const tail = 'if (typeof module === "object" && module && module.exports) module.exports = ZIDav;\n';
// Babel's helpers stand at the top of its output: a function around it keeps
// them out of the page's globals, so ZIDav is the only one.
const wrapped = "var ZIDav = (function () {\n" + lowered.code + "\nreturn ZIDav;\n})();\n";
writeFileSync(out("zidav.js"), banner + "\n" + wrapped + tail);
// Minified from the lowered script, so it stays ES5 (esbuild only shortens).
const classicMin = await esbuild.transform(wrapped + tail, { minify: true, target: "es5", legalComments: "none" });
writeFileSync(out("zidav.min.js"), banner + "\n" + classicMin.code);
// One declaration, twice: for the module build (.d.mts: what an import
// really gets) and for require() and the classic script (.d.ts).
const types = readFileSync(new URL("./src/zidav.d.ts", import.meta.url));
writeFileSync(out("zidav.d.mts"), types);
writeFileSync(out("zidav.d.ts"), types);
writeFileSync(out("zidav-classic.d.ts"), readFileSync(new URL("./src/zidav-classic.d.ts", import.meta.url)));
// The core beside the scripts too, for a page or a tool that loads it itself.
copyFileSync(wasmPath, out("zidav.wasm"));
console.log(`built dist/zidav.mjs and dist/zidav.js, minified twins and zidav.wasm ` +
            `(zidav ${version}, core ${coreVersion}, zlib ${zlibVersion}, pako ${pako.version})`);
