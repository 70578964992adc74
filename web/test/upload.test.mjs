// End to end: the upload example page in Chromium and Firefox gzips a text
// with the library and posts it to the WSGI example (the Python package) and
// to the Node example (the package's Decoder); the SHA-256 each answers must
// be the text's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { once } from "node:events";
import { repo, pythonPath, need } from "./tool.mjs";
import { serveStatic, launch, browsers } from "./browser.mjs";
import { words, units } from "./corpus.mjs";

let site;
const running = {};
const servers = {};

// Starts one example server; resolves with { process, url } once it listens.
async function startServer(program, args) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  let seen = "";
  child.stdout.setEncoding("utf8");
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${args[0]} said nothing in 20 s: ${seen}`)), 20000);
    child.stdout.on("data", (d) => {
      seen += d;
      const m = /listening on (http:\/\/[^\s]+\/)/.exec(seen);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on("exit", (code) => reject(new Error(`${args[0]} ended (${code}): ${seen}`)));
  });
  return { child, url };
}

before(async () => {
  need(pythonPath, "Python with the zidav package");
  site = await serveStatic(repo);  // the page loads ../web/dist/zidav.js
  servers.wsgi = await startServer(pythonPath, [repo + "examples/server/wsgi_upload.py", "0",
                                                "--allow-origin", site.origin]);
  servers.node = await startServer(process.execPath, [repo + "examples/server/node_upload.mjs", "0",
                                                      "--allow-origin", site.origin]);
  for (const which of browsers) running[which] = await launch(which);
});

after(async () => {
  for (const which of browsers) await running[which]?.close();
  for (const s of Object.values(servers)) {
    if (s.child.exitCode === null) {
      s.child.kill();
      await once(s.child, "exit");
    }
  }
  await site?.close();
});

const texts = [
  ["words with 4-byte characters", words(50000, 21)],
  ["lone surrogates and NUL", "a\ud800b\u0000c\udfff" + units(2000, 22)],
  ["empty", ""],
];

for (const which of browsers) for (const kind of ["wsgi", "node"]) {
  test(`the upload page in ${which} posts its text to the ${kind} example, which decodes what was typed`, async () => {
    const page = await running[which].browser.newPage();
    const serverUrl = servers[kind].url;
    await page.goto(`${site.origin}/examples/upload-page.html?server=${encodeURIComponent(serverUrl)}`);
    await page.waitForFunction(() => document.getElementById("face").innerText !== "");
    const face = await page.$eval("#face", (e) => e.innerText);
    assert.match(face, /^face: script \(.*\), text sent as utf-8$/);
    for (const [name, text] of texts) {
      await page.$eval("#text", (e, t) => { e.value = t; }, text);
      await page.$eval("#result", (e) => { e.innerText = ""; });
      await page.click("#send");
      await page.waitForFunction(() => document.getElementById("result").innerText !== "", { timeout: 60000 });
      const result = await page.$eval("#result", (e) => e.innerText);
      // What the page really had in its field, as UTF-8 (lone surrogates as U+FFFD).
      const sent = await page.$eval("#text", (e) => Array.from(new TextEncoder().encode(e.value)));
      const utf8 = Buffer.from(sent);
      assert.ok(utf8.equals(Buffer.from(text, "utf8")), `${name}: the field holds the text`);
      const m = /^200 (.*)$/s.exec(result);
      assert.ok(m, `${name}: ${result}`);
      // The page names its encoding (?encoding=utf-8), so the server also says how many characters it read.
      assert.deepEqual(JSON.parse(m[1]), { bytes: utf8.length, sha256: createHash("sha256").update(utf8).digest("hex"),
                                           encoding: "utf-8", chars: [...utf8.toString("utf8")].length },
                       `${kind}: ${name}`);
    }
    await page.close();
  });
}
