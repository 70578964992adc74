// End to end: the upload example page in Chromium gzips a text with the
// library and posts it to the WSGI example, which decodes it with the
// Python package; the SHA-256 it answers must be the text's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { once } from "node:events";
import { repo, pythonPath, need } from "./tool.mjs";
import { serveStatic, launch } from "./browser.mjs";
import { words, units } from "./corpus.mjs";

let site, chromium, server, serverUrl;

before(async () => {
  need(pythonPath, "Python with the zidav package");
  site = await serveStatic(repo);  // the page loads ../web/dist/zidav.js
  server = spawn(pythonPath, [repo + "examples/server/wsgi_upload.py", "0", "--allow-origin", site.origin],
                 { stdio: ["ignore", "pipe", "inherit"] });
  let seen = "";
  server.stdout.setEncoding("utf8");
  serverUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("wsgi_upload.py said nothing in 20 s: " + seen)), 20000);
    server.stdout.on("data", (d) => {
      seen += d;
      const m = /listening on (http:\/\/[^\s]+\/)/.exec(seen);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on("exit", (code) => reject(new Error(`wsgi_upload.py ended (${code}): ${seen}`)));
  });
  chromium = await launch();
});

after(async () => {
  await chromium?.close();
  if (server && server.exitCode === null) {
    server.kill();
    await once(server, "exit");
  }
  await site?.close();
});

const texts = [
  ["words with 4-byte characters", words(50000, 21)],
  ["lone surrogates and NUL", "a\ud800b\u0000c\udfff" + units(2000, 22)],
  ["empty", ""],
];

test("the upload page posts its text to the WSGI example, which decodes what was typed", async () => {
  const page = await chromium.browser.newPage();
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
                     name);
  }
  await page.close();
});
