// Both builds in headless Chromium and Firefox: the module's bytes for the
// corpus from the WebAssembly core, in a page and in a worker, the choice of
// face with stand-ins for the plug-in and the control, and the probe that
// guards gzip64Async where the classic build runs without WebAssembly.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { corpus } from "./corpus.mjs";
import { expectedGzip64, webDir } from "./tool.mjs";
import { serveStatic, launch, browsers } from "./browser.mjs";

let site;
const running = {};
before(async () => {
  site = await serveStatic(webDir);
  for (const which of browsers) running[which] = await launch(which);
});
after(async () => {
  for (const which of browsers) await running[which]?.close();
  await site?.close();
});

const sha256 = (text) => createHash("sha256").update(text, "latin1").digest("hex");

async function openLib(which, build, standIns, file = "lib.html") {
  const page = await running[which].browser.newPage();
  page.on("pageerror", (e) => { page.errors = (page.errors || []).concat(String(e)); });
  if (standIns) await page.evaluateOnNewDocument(standIns);
  await page.goto(`${site.origin}/test/pages/${file}?build=${build}`);
  await page.evaluate(() => window.libReady.then((Z) => { window.Z = Z; }));
  return page;
}

for (const which of browsers) for (const build of ["classic", "esm"]) {
  test(`${build} build in ${which}: gzip64 and gzip64Async give the tool's bytes for the corpus`, async () => {
    const page = await openLib(which, build);
    const got = await page.evaluate(async () => {
      const { corpus } = await import("/test/corpus.mjs");
      const hex = async (s) => {
        const d = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(s));
        return Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, "0")).join("");
      };
      const out = {};
      for (const [name, text] of corpus()) {
        const sync = Z.gzip64(text);
        out[name] = { sync: await hex(sync), async: await hex(await Z.gzip64Async(text)), length: sync.length,
                      back: Z.ungzip64(sync) === new TextDecoder().decode(new TextEncoder().encode(text)) };
      }
      return { out, face: Z.face, engine: Z.engine, probe: await Z.probeCompressionStream() };
    });
    assert.equal(got.face, "script");
    assert.equal(got.engine, "wasm");
    for (const [name, text] of corpus()) {
      const expected = expectedGzip64(Buffer.from(text, "utf8"));
      const r = got.out[name];
      assert.equal(r.length, expected.length, `${name}: length`);
      assert.equal(r.sync, sha256(expected), `${name}: gzip64`);
      assert.equal(r.async, sha256(expected), `${name}: gzip64Async (CompressionStream used: ${got.probe})`);
      assert.ok(r.back, `${name}: ungzip64`);
    }
    assert.deepEqual(page.errors || [], []);
    await page.close();
  });
}

// Stand-ins, run in the page before the library loads. The plug-in one
// gives an embedded element its gzip64 and then does what the plug-in does
// while it is created: loads its onload text, "$FRAME$" replaced by its id,
// as a URL in the element's frame.
const PLUGIN_LISTED = `
  Object.defineProperty(navigator, "mimeTypes", { value: { "application/vellum": { type: "application/vellum" } } });`;
const pluginThat = (behaviour) => PLUGIN_LISTED + `
  window.pluginCalls = [];
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      r.addedNodes.forEach(function (el) {
        if (el.tagName !== "EMBED" || el.getAttribute("type") !== "application/vellum") return;
        window.embedded = (window.embedded || 0) + 1;
        ${behaviour}
      });
    });
  }).observe(document, { childList: true, subtree: true });`;
const LOADS = `el.gzip64 = function (text, count) { pluginCalls.push([text, count]); return "PLUGIN:" + count; };
        location.href = el.getAttribute("onload").replace("$FRAME$", "7");`;
const LOADS_WITHOUT_GZIP64 = `location.href = el.getAttribute("onload").replace("$FRAME$", "3");`;
const controlThat = (create) => `
  window.controlCalls = [];
  window.ActiveXObject = function (progId) { ${create} };`;
const CONTROL = `if (progId !== "YRDerUvi.1") throw new Error("wrong ProgID " + progId);
  return { GZipBase64: function (text) { controlCalls.push(text); return "CTL:" + text; } };`;
const CONTROL_MISSING = `var e = new Error("Automation server can't create object"); e.number = -2146827859; throw e;`;
const CONTROL_CALL_THROWS = `return { GZipBase64: function () {
  var e = new Error("The text is empty"); e.number = -2147467259; throw e; } };`;

// Each: stand-ins, what the page does (in the page, with Z), what it must see.
const faces = [
  ["a plug-in that loads", pluginThat(LOADS), async () => {
    const face = await Z.ready({ timeout: 5000 });
    const t = "aé€𝄞z";  // 11 bytes of UTF-8
    return { face, reason: Z.reason, encoding: Z.encoding,
             answers: [Z.gzip64(t), Z.gzip64(t, -1), Z.gzip64(t, 3.9), Z.gzip64(t, 99), Z.gzip64(t, 0),
                       Z.gzip64(t, "3"), Z.gzip64("", -1), await Z.gzip64Async(t, 2)],
             calls: pluginCalls, embedded };
  }, (r) => {
    assert.equal(r.face, "plugin");
    assert.match(r.reason, /instance 7/);
    assert.equal(r.encoding, "utf-8");
    assert.deepEqual(r.answers, ["PLUGIN:11", "PLUGIN:11", "PLUGIN:3", "PLUGIN:11", "", "", "", "PLUGIN:2"]);
    assert.deepEqual(r.calls.map((c) => c[1]), [11, 11, 3, 11, 2], "counts the plug-in was given");
    assert.equal(r.embedded, 1);
  }],
  ["a plug-in whose onload never comes", pluginThat(""), async () => {
    const early = Z.gzip64("abc");  // before the wait is over: the script path, same bytes
    const face = await Z.ready({ timeout: 300 });
    return { face, reason: Z.reason, early, late: Z.gzip64("abc"),
             left: document.querySelectorAll("embed").length, embedded };
  }, (r) => {
    assert.equal(r.face, "script");
    assert.match(r.reason, /did not call back within \d+ ms/);
    assert.equal(r.early, "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=");
    assert.equal(r.late, r.early);
    assert.equal(r.embedded, 1);
    assert.equal(r.left, 0, "the dead element is taken out");
  }],
  ["a plug-in element without gzip64", pluginThat(LOADS_WITHOUT_GZIP64), async () => {
    const face = await Z.ready({ timeout: 5000 });
    return { face, reason: Z.reason, answer: Z.gzip64("abc") };
  }, (r) => {
    assert.equal(r.face, "script");
    assert.match(r.reason, /answers no gzip64/);
    assert.equal(r.answer, "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=");
  }],
  ["a navigator.mimeTypes that throws", `Object.defineProperty(navigator, "mimeTypes", {
    get: function () { throw new Error("mimeTypes blocked"); } });`, async () => {
    const answer = Z.gzip64("abc");
    return { face: Z.face, reason: Z.reason, answer };
  }, (r) => {
    assert.equal(r.face, "script");
    assert.match(r.reason, /^navigator\.mimeTypes could not be read \(mimeTypes blocked\) and this browser runs no ActiveX/);
    assert.equal(r.answer, "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=");
  }],
  ["no plug-in and no ActiveX", `Object.defineProperty(navigator, "mimeTypes", { value: {} });`, async () => {
    const face = await Z.ready();
    return { face, reason: Z.reason, embeds: document.querySelectorAll("embed").length };
  }, (r) => {
    assert.equal(r.face, "script");
    assert.match(r.reason, /no plug-in for application\/vellum is listed and this browser runs no ActiveX/);
    assert.equal(r.embeds, 0);
  }],
  ["the control", controlThat(CONTROL), async () => {
    const answers = [Z.gzip64("aé€"), Z.gzip64("aé€", 3), Z.gzip64("aé€", 2), Z.gzip64("a€", 3),
                     Z.gzip64("𝄞x", 3), Z.gzip64("", -1), Z.gzip64("abc", 0), await Z.gzip64Async("abc")];
    return { face: Z.face, encoding: Z.encoding, reason: Z.reason, answers, calls: controlCalls };
  }, (r) => {
    assert.equal(r.face, "control");
    assert.equal(r.encoding, "ansi");
    assert.match(r.reason, /YRDerUvi\.1 is installed/);
    // No count of its own: the whole characters within the count go to it.
    assert.deepEqual(r.answers, ["CTL:aé€", "CTL:aé", "CTL:a", "CTL:a", "", "", "", "CTL:abc"]);
    assert.deepEqual(r.calls, ["aé€", "aé", "a", "a", "abc"], "empty texts never reach the control");
  }],
  ["a control that cannot be created", PLUGIN_LISTED.replace("application/vellum\": {", "other\": {") +
    controlThat(CONTROL_MISSING), async () => {
    const face = await Z.ready();
    return { face, reason: Z.reason, answer: Z.gzip64("abc") };
  }, (r) => {
    assert.equal(r.face, "script");
    assert.match(r.reason, /YRDerUvi\.1 is not available: Automation server can't create object \(0x800a01ad\)/);
    assert.equal(r.answer, "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=");
  }],
  ["a control whose call throws", controlThat(CONTROL_CALL_THROWS), async () => {
    try {
      return { answer: Z.gzip64("abc"), face: Z.face };
    } catch (e) {
      return { error: e.message, number: e.number, face: Z.face };
    }
  }, (r) => {
    assert.equal(r.face, "control");
    assert.equal(r.answer, undefined, "a failed call is an error, not an empty answer");
    assert.match(r.error, /GZipBase64 failed: The text is empty \(0x80004005\)/);
    assert.equal(r.number, -2147467259);
  }],
  ["the script path forced while the plug-in is awaited", pluginThat(""), async () => {
    const waiting = Z.ready({ timeout: 300 });
    const face = await Z.ready({ face: "script" });
    await waiting;
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { face, now: Z.face, reason: Z.reason, embeds: document.querySelectorAll("embed").length };
  }, (r) => {
    assert.deepEqual(r, { face: "script", now: "script", reason: "the page asked for the script path", embeds: 0 });
  }],
  ["the page forces the script path", controlThat(CONTROL) + pluginThat(LOADS), async () => {
    const face = await Z.ready({ face: "script" });
    return { face, reason: Z.reason, answer: Z.gzip64("abc"), calls: controlCalls.length + pluginCalls.length,
             embeds: document.querySelectorAll("embed").length };
  }, (r) => {
    assert.deepEqual(r, { face: "script", reason: "the page asked for the script path",
                          answer: "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=", calls: 0, embeds: 0 });
  }],
];

for (const which of browsers) {
  test(`the face in ${which}: plug-in, control or script, with stand-ins for what the browser lacks`, async () => {
    for (const build of ["classic", "esm"]) {
      for (const [name, standIns, run, check] of faces) {
        const page = await openLib(which, build, standIns);
        const r = await page.evaluate(run);
        try {
          check(r);
          assert.deepEqual(page.errors || [], []);
        } catch (e) {
          e.message = `${build}: ${name}: ${e.message}`;
          throw e;
        }
        await page.close();
      }
    }
  });
}

// A deflate-raw stream that differs from the module's: stored blocks.
const OTHER_DEFLATE = `
  window.CompressionStream = function (format) {
    if (format !== "deflate-raw") throw new TypeError(format);
    var parts = [];
    var t = new TransformStream({
      transform: function (chunk) { parts.push(chunk); },
      flush: function (controller) {
        var total = 0; parts.forEach(function (p) { total += p.length; });
        var all = new Uint8Array(total), at = 0;
        parts.forEach(function (p) { all.set(p, at); at += p.length; });
        var pos = 0;
        do {
          var n = Math.min(65535, all.length - pos), last = pos + n >= all.length;
          controller.enqueue(new Uint8Array([last ? 1 : 0, n & 255, n >> 8, ~n & 255, (~n >> 8) & 255]));
          controller.enqueue(all.subarray(pos, pos + n));
          pos += n;
        } while (pos < all.length);
      }
    });
    return { readable: t.readable, writable: t.writable };
  };`;

test("gzip64Async keeps the script path when the browser's deflate differs", async () => {
  for (const build of ["classic", "esm"]) {
    const page = await openLib("chromium", build, OTHER_DEFLATE);
    const r = await page.evaluate(async () => {
      const text = "été ".repeat(5000);
      return { probe: await Z.probeCompressionStream(), async: await Z.gzip64Async(text), sync: Z.gzip64(text) };
    });
    assert.equal(r.probe, false, build);
    assert.equal(r.async, r.sync, build);
    await page.close();
  }
});

// The first call in a worker (no document, no plug-in) is synchronous too,
// in both builds: a module worker imports the module build, a classic one
// loads the classic build with importScripts.
const WORKER = `
  onmessage = function (m) {
    var Z = self.ZIDav;
    var load = Z ? Promise.resolve(Z) : import(self.origin + "/dist/zidav.mjs");
    load.then(function (Z) {
      var texts = m.data, out = [];
      for (var i = 0; i < texts.length; i++) out.push(Z.gzip64(texts[i]));
      postMessage({ out: out, face: Z.face, engine: Z.engine, reason: Z.reason, back: Z.ungzip64(out[0]) });
    }).catch(function (e) { postMessage({ error: String(e) }); });
  };`;

for (const which of browsers) {
  test(`in a ${which} worker both builds answer gzip64 from the first call`, async () => {
    const texts = ["abc", "été ".repeat(3000), ""];
    const expected = texts.map((t) => (t === "" ? "" : expectedGzip64(Buffer.from(t, "utf8"))));
    for (const build of ["classic", "esm"]) {
      const page = await openLib(which, build);
      const r = await page.evaluate((build, body, texts) => new Promise((resolve) => {
        const head = build === "classic" ? `importScripts("${location.origin}/dist/zidav.js");\n` : "";
        const url = URL.createObjectURL(new Blob([head + body], { type: "text/javascript" }));
        const w = new Worker(url, build === "esm" ? { type: "module" } : {});
        w.onmessage = (m) => { resolve(m.data); w.terminate(); };
        w.onerror = (e) => resolve({ error: e.message || "worker error" });
        w.postMessage(texts);
      }), build, WORKER, texts);
      assert.equal(r.error, undefined, `${build}: ${r.error}`);
      assert.deepEqual(r.out, expected, build);
      assert.equal(r.face, "script", build);
      assert.equal(r.engine, "wasm", build);
      assert.equal(r.back, "abc", build);
      await page.close();
    }
  });
}

// A page whose policy forbids WebAssembly: the classic build serves with its
// stand-in (the same bytes), the module build says why it cannot.
for (const which of browsers) {
  test(`in ${which}, under a policy without 'wasm-unsafe-eval', the classic build falls back and the module build says why`, async () => {
    const texts = ["abc", "été ".repeat(5000)];
    const expected = texts.map((t) => expectedGzip64(Buffer.from(t, "utf8")));
    const classic = await openLib(which, "classic", null, "no-wasm.html");
    const r = await classic.evaluate((texts) => {
      const out = texts.map((t) => Z.gzip64(t));
      return { out, engine: Z.engine, back: Z.ungzip64(out[1]) === texts[1],
               refused: (() => { try { Z.ungzip64("QUJD"); } catch (e) { return e.reason; } })() };
    }, texts);
    assert.deepEqual(r, { out: expected, engine: "javascript", back: true, refused: "not gzip or zip" });
    await classic.close();
    const esm = await openLib(which, "esm", null, "no-wasm.html");
    const m = await esm.evaluate(() => { try { return Z.gzip64("abc"); } catch (e) { return e.message; } });
    assert.match(m, /^ZIDav: the WebAssembly core cannot start: /);
    await esm.close();
  });
}
