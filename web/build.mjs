// Builds dist/zidav.mjs (an ES module) and dist/zidav.js (a classic script
// defining the one global ZIDav, lowered to ES5 for IE11 and IE mode).
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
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

// Says what the bundle carries, with the carried package's own licence.
const banner = `/*! zidav ${version} (page library of ZIDav); carries pako ${pako.version} (${pako.license}):
${pakoLicense.replace(/\*\//g, "* /")}
*/`;

const common = {
  entryPoints: [new URL("./src/index.mjs", import.meta.url).pathname],
  bundle: true,
  legalComments: "none",
  banner: { js: banner },
  define: {
    __ZIDAV_VERSION__: JSON.stringify(version),
    __PAKO_VERSION__: JSON.stringify(pako.version),
    __ZIDAV_MIME_TYPE__: JSON.stringify(identity("ZIDAV_MIME_TYPE")),
    __ZIDAV_PROGID__: JSON.stringify(identity("ZIDAV_PROGID")),
  },
  write: false,
};

mkdirSync(new URL("./dist/", import.meta.url), { recursive: true });
const out = (name) => new URL("./dist/" + name, import.meta.url);

const esm = await esbuild.build({ ...common, format: "esm", target: "es2017" });
writeFileSync(out("zidav.mjs"), esm.outputFiles[0].text);

// esbuild bundles (its own ES5 target does not lower let/const or classes);
// Babel lowers the bundle to ES5 without polyfills: nothing here needs one.
const iife = await esbuild.build({ ...common, format: "iife", globalName: "ZIDav", target: "es2017" });
const lowered = await babel.transformAsync(iife.outputFiles[0].text.slice(banner.length), {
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
writeFileSync(out("zidav.d.ts"), readFileSync(new URL("./src/zidav.d.ts", import.meta.url)));
console.log(`built dist/zidav.mjs and dist/zidav.js (zidav ${version}, pako ${pako.version})`);
