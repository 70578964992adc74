// Times the page library in headless Chromium and Firefox ESR against the
// module's native core, in the same run: gzip64 and gzip64Async at 1 KiB,
// 64 KiB and 1 MiB of text and ungzip64 at 1 MiB, per call, both builds on
// the WebAssembly core; the time from loading the library to its first
// gzip64's answer; and the sizes of the minified builds, gzipped. Usage
// (after npm ci && npm run build in web/, and the Python package in
// build/venv, as the README makes it, or ZIDAV_PYTHON):
//   node bench/web/run.mjs [rounds] [chromium|firefox ...]
// The reference is the module's gzip64 with the native core in-process: the
// zidav Python package's gzip64, a C extension over the same core (zlib at
// level 6) that the DLL compiles, on the same text, with the text's
// conversion to UTF-8 (Python's str.encode), which the browser makes before
// it calls the plug-in; for ungzip64 its ungzip64 and the bytes' decoding to
// text. It has no NPAPI call, so it is if anything faster than the real
// plug-in. Rounds interleave the measurements; the tables give medians.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { serveStatic, launch, browsers } from "../../web/test/browser.mjs";
import { words } from "../../web/test/corpus.mjs";
import { webDir, pythonPath, need } from "../../web/test/tool.mjs";

const rounds = Number(process.argv[2]) || 15;
const which = process.argv.slice(3).length ? process.argv.slice(3) : browsers;
const sizes = [[1024, "1 KiB", 400], [64 * 1024, "64 KiB", 20], [1024 * 1024, "1 MiB", 3]];
const builds = ["esm", "classic"];

need(pythonPath, "Python with the zidav package");
const dir = mkdtempSync(join(tmpdir(), "zidav-webbench-"));
const worker = spawn(pythonPath, ["-c", `
import sys, time, zidav
for line in sys.stdin:
    path, calls = line.split()
    calls = int(calls)
    text = open(path, "rb").read().decode("utf-8")
    packed = zidav.gzip64(text.encode("utf-8"))
    t = time.perf_counter_ns()
    for _ in range(calls):
        zidav.gzip64(text.encode("utf-8"))
    gz = (time.perf_counter_ns() - t) / calls / 1e6
    t = time.perf_counter_ns()
    for _ in range(calls):
        zidav.ungzip64(packed).decode("utf-8")
    ungz = (time.perf_counter_ns() - t) / calls / 1e6
    print(gz, ungz, flush=True)
`], { stdio: ["pipe", "pipe", "inherit"] });
const answers = createInterface({ input: worker.stdout })[Symbol.asyncIterator]();
async function native(path, calls) {
  worker.stdin.write(`${path} ${calls}\n`);
  return (await answers.next()).value.split(" ").map(Number);
}

const files = {};
for (const [size, name] of sizes) {
  files[name] = join(dir, `${size}.txt`);
  writeFileSync(files[name], Buffer.from(words(size, 99), "utf8"));
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
const ms = (v) => (v < 1 ? v.toFixed(3) : v.toFixed(2));
const x = (v, ref) => (v / ref).toFixed(2) + "x";

// The library's time to its first answer in a fresh page: from before the
// script (or import) starts loading to gzip64's return, the core's start
// included.
async function firstCall(browser, site, build) {
  const page = await browser.newPage();
  await page.goto(`${site.origin}/test/pages/blank.html`);
  const t = await page.evaluate(async (build) => {
    const start = performance.now();
    let Z;
    if (build === "esm") {
      Z = await import("/dist/zidav.min.mjs");
    } else {
      await new Promise((resolve, reject) => {
        const s = document.createElement("script");
        s.src = "/dist/zidav.min.js";
        s.onload = resolve;
        s.onerror = reject;
        document.head.appendChild(s);
      });
      Z = window.ZIDav;
    }
    Z.gzip64("abc");
    return performance.now() - start;
  }, build);
  await page.close();
  return t;
}

const site = await serveStatic(webDir);
for (const name of which) {
  const running = await launch(name);
  const pages = {};
  for (const build of builds) {
    const page = await running.browser.newPage();
    await page.goto(`${site.origin}/test/pages/lib.html?build=${build}`);
    await page.evaluate(async (list) => {
      window.Z = await window.libReady;
      const { words } = await import("/test/corpus.mjs");
      window.texts = {};
      window.packed = {};
      for (const [size, name] of list) {
        window.texts[name] = words(size, 99);
        window.packed[name] = window.Z.gzip64(window.texts[name]);
      }
    }, sizes);
    pages[build] = page;
  }
  const times = {};
  const loads = { esm: [], classic: [] };
  for (let r = 0; r < rounds; r++) {
    for (const [, size, calls] of sizes) {
      const t = (times[size] ||= { module: [], unmodule: [] });
      const [gz, ungz] = await native(files[size], calls);
      t.module.push(gz);
      t.unmodule.push(ungz);
      for (const build of builds) {
        const [sync, asyncMs, back] = await pages[build].evaluate(async (size, calls) => {
          const text = window.texts[size];
          const packed = window.packed[size];
          Z.gzip64(text);
          await Z.gzip64Async(text);
          let start = performance.now();
          for (let i = 0; i < calls; i++) Z.gzip64(text);
          const sync = (performance.now() - start) / calls;
          start = performance.now();
          for (let i = 0; i < calls; i++) await Z.gzip64Async(text);
          const asyncMs = (performance.now() - start) / calls;
          start = performance.now();
          for (let i = 0; i < calls; i++) Z.ungzip64(packed);
          return [sync, asyncMs, (performance.now() - start) / calls];
        }, size, calls);
        (t[build] ||= { sync: [], async: [], back: [] }).sync.push(sync);
        t[build].async.push(asyncMs);
        t[build].back.push(back);
      }
    }
    for (const build of builds) loads[build].push(await firstCall(running.browser, site, build));
  }
  const engines = await pages.esm.evaluate(() => Z.engine) + "/" + await pages.classic.evaluate(() => Z.engine);
  console.log(`\nheadless ${await running.browser.version()}, ${rounds} interleaved rounds, medians per call` +
              ` (engine ${engines})`);
  console.log("| text | build | module gzip64 (ms) | gzip64 (ms) | vs module | gzip64Async (ms) | vs module |" +
              " module ungzip64 (ms) | ungzip64 (ms) | vs module |");
  console.log("|---|---|---|---|---|---|---|---|---|---|");
  for (const [, size] of sizes) {
    const t = times[size];
    const m = median(t.module), u = median(t.unmodule);
    for (const build of builds) {
      const s = median(t[build].sync), a = median(t[build].async), b = median(t[build].back);
      console.log(`| ${size} | ${build} | ${ms(m)} | ${ms(s)} | ${x(s, m)} | ${ms(a)} | ${x(a, m)} |` +
                  ` ${ms(u)} | ${ms(b)} | ${x(b, u)} |`);
    }
  }
  console.log(`load and first gzip64 (minified builds from 127.0.0.1): zidav.min.mjs ${ms(median(loads.esm))} ms,` +
              ` zidav.min.js ${ms(median(loads.classic))} ms`);
  for (const build of builds) await pages[build].close();
  await running.close();
}

console.log("\n| file | bytes | gzipped (level 9) |\n|---|---|---|");
for (const file of ["zidav.mjs", "zidav.min.mjs", "zidav.js", "zidav.min.js", "zidav.wasm"]) {
  const data = readFileSync(join(webDir, "dist", file));
  console.log(`| ${file} | ${data.length} | ${gzipSync(data, { level: 9 }).length} |`);
}
worker.stdin.end();
await site.close();
rmSync(dir, { recursive: true, force: true });
