// Builds dist/zidav.mjs (an ES module) and dist/zidav.js (a classic script
// defining the one global ZIDav, lowered to ES5 for IE11 and IE mode).
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import * as esbuild from "esbuild";
import * as babel from "@babel/core";

const require = createRequire(import.meta.url);
const own = JSON.parse(readFileSync(new URL("./package.json", import.meta.url)));
const pakoDir = require.resolve("pako/package.json").replace(/package\.json$/, "");
const pako = JSON.parse(readFileSync(pakoDir + "package.json"));
const pakoLicense = readFileSync(pakoDir + "LICENSE", "utf8").trim();

// The module's MIME type and ProgID come from the product's one identity
// source, as every other part of the product takes them.
const identityText = readFileSync(new URL("../cmake/identity.cmake", import.meta.url), "utf8");
function identity(name) {
  const m = identityText.match(new RegExp("^set\\(" + name + ' "([^"]+)"', "m"));
  if (!m) throw new Error("cmake/identity.cmake sets no " + name);
  return m[1];
}

// Says what the bundle carries, with the carried package's own licence.
const banner = `/*! zidav ${own.version} (page library of ZIDav); carries pako ${pako.version} (${pako.license}):
${pakoLicense.replace(/\*\//g, "* /")}
*/`;

const common = {
  entryPoints: [new URL("./src/index.mjs", import.meta.url).pathname],
  bundle: true,
  legalComments: "none",
  banner: { js: banner },
  define: {
    __ZIDAV_VERSION__: JSON.stringify(own.version),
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
console.log(`built dist/zidav.mjs and dist/zidav.js (zidav ${own.version}, pako ${pako.version})`);
