// Times the page library in headless Chromium against the module's native
// core, in the same run: the script path's gzip64 and gzip64Async, per call,
// at 1 KiB, 64 KiB and 1 MiB of text. Usage (after npm ci && npm run build
// in web/, and the Python package in build/venv, as the README makes it, or ZIDAV_PYTHON):
//   node bench/web/run.mjs [rounds]
// The reference is the module's gzip64 with the native core in-process: the
// zidav Python package's gzip64, a C extension over the same core (zlib at
// level 6) that the DLL compiles, on the same text. "module" adds the text's
// conversion to UTF-8 (Python's str.encode), which the browser makes before
// it calls the plug-in; "core" is the compression and base64 alone. Neither
// has the NPAPI call itself, so both are if anything faster than the real
// plug-in. Rounds interleave the measurements; the table gives medians.
import { spawn } from "node:child_process";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { serveStatic, launch } from "../../web/test/browser.mjs";
import { words } from "../../web/test/corpus.mjs";
import { webDir, pythonPath, need } from "../../web/test/tool.mjs";

const rounds = Number(process.argv[2]) || 15;
const sizes = [[1024, "1 KiB", 400], [64 * 1024, "64 KiB", 20], [1024 * 1024, "1 MiB", 2]];

need(pythonPath, "Python with the zidav package");
const dir = mkdtempSync(join(tmpdir(), "zidav-webbench-"));
const worker = spawn(pythonPath, ["-c", `
import sys, time, zidav
for line in sys.stdin:
    path, calls = line.split()
    calls = int(calls)
    data = open(path, "rb").read()
    text = data.decode("utf-8")
    zidav.gzip64(data)
    t = time.perf_counter_ns()
    for _ in range(calls):
        zidav.gzip64(data)
    core = (time.perf_counter_ns() - t) / calls / 1e6
    t = time.perf_counter_ns()
    for _ in range(calls):
        zidav.gzip64(text.encode("utf-8"))
    module = (time.perf_counter_ns() - t) / calls / 1e6
    print(core, module, flush=True)
`], { stdio: ["pipe", "pipe", "inherit"] });
const answers = createInterface({ input: worker.stdout })[Symbol.asyncIterator]();
async function native(path, calls) {
  worker.stdin.write(`${path} ${calls}\n`);
  return (await answers.next()).value.split(" ").map(Number);
}

const site = await serveStatic(webDir);
const chromium = await launch();
const page = await chromium.browser.newPage();
await page.goto(`${site.origin}/test/pages/lib.html?build=esm`);
await page.evaluate(() => window.libReady.then((Z) => { window.Z = Z; }));
const probe = await page.evaluate(() => Z.probeCompressionStream());

const files = {};
for (const [size, name] of sizes) {
  files[name] = join(dir, `${size}.txt`);
  writeFileSync(files[name], Buffer.from(words(size, 99), "utf8"));
}
await page.evaluate(async (list) => {
  const { words } = await import("/test/corpus.mjs");
  window.texts = {};
  for (const [size, name] of list) window.texts[name] = words(size, 99);
}, sizes);

const times = {};
for (let r = 0; r < rounds; r++) {
  for (const [, name, calls] of sizes) {
    const t = (times[name] ||= { core: [], module: [], script: [], async: [] });
    const [core, module] = await native(files[name], calls);
    t.core.push(core);
    t.module.push(module);
    const [sync, asyncMs] = await page.evaluate(async (name, calls) => {
      const text = window.texts[name];
      Z.gzip64(text);
      await Z.gzip64Async(text);
      let start = performance.now();
      for (let i = 0; i < calls; i++) Z.gzip64(text);
      const sync = (performance.now() - start) / calls;
      start = performance.now();
      for (let i = 0; i < calls; i++) await Z.gzip64Async(text);
      return [sync, (performance.now() - start) / calls];
    }, name, calls);
    t.script.push(sync);
    t.async.push(asyncMs);
  }
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
const ms = (v) => (v < 1 ? v.toFixed(3) : v.toFixed(2));
console.log(`headless ${await chromium.browser.version()}, ${rounds} interleaved rounds, medians per call;` +
            ` gzip64Async ${probe ? "through CompressionStream (the probe passed)" : "on the script path (the probe failed)"}`);
console.log("| text | module gzip64 (ms) | core alone (ms) | script gzip64 (ms) | vs module | vs core | gzip64Async (ms) | vs module | vs core |");
console.log("|---|---|---|---|---|---|---|---|---|");
for (const [, name] of sizes) {
  const t = times[name];
  const m = median(t.module), c = median(t.core), s = median(t.script), a = median(t.async);
  const x = (v, ref) => (v / ref).toFixed(2) + "x";
  console.log(`| ${name} | ${ms(m)} | ${ms(c)} | ${ms(s)} | ${x(s, m)} | ${x(s, c)} | ${ms(a)} | ${x(a, m)} | ${x(a, c)} |`);
}
worker.stdin.end();
await chromium.close();
await site.close();
rmSync(dir, { recursive: true, force: true });
