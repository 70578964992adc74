// The example pages in Chromium and Firefox, which have neither face: each says which
// face is missing instead of staying blank, and still answers the call.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { repo } from "./tool.mjs";
import { serveStatic, launch, browsers } from "./browser.mjs";

let site;
const running = {};
before(async () => {
  site = await serveStatic(repo);
  for (const which of browsers) running[which] = await launch(which);
});
after(async () => {
  for (const which of browsers) await running[which]?.close();
  await site?.close();
});

const ABC = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=";
// [page, what it shows before a click, what the click shows]
const pages = [
  ["plugin-page.html", /^The ZIDav plug-in is not available: no plug-in for application\/vellum is listed/,
   `script: ${ABC}`],
  ["activex-page.html", /^YRDerUvi\.1 is not available \(no plug-in .* this browser runs no ActiveX controls\)/, ABC],
  ["activex-cab-page.html", null, /^The control is not installed: no plug-in .* runs no ActiveX controls$/],
];

for (const which of browsers) test(`the example pages in ${which} report a missing face and still answer`, async () => {
  for (const [file, before, after] of pages) {
    const page = await running[which].browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${site.origin}/examples/${file}`);
    if (before) {
      await page.waitForFunction(() => /\w/.test(document.getElementById("face").innerText));
      assert.match(await page.$eval("#face", (e) => e.innerText), before, file);
    }
    await page.click("button");
    await page.waitForFunction(() => document.getElementById("out").innerText !== "");
    const out = await page.$eval("#out", (e) => e.innerText);
    if (after instanceof RegExp) assert.match(out, after, file);
    else assert.equal(out, after, file);
    assert.deepEqual(errors, [], file);
    await page.close();
  }
});
