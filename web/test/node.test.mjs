// The package in Node: the Decoder on the core (import and require), read
// against the tool in pieces of every size, and the node:http example
// server under many clients at once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { once } from "node:events";
import { request } from "node:http";
import v8 from "node:v8";
import vm from "node:vm";
import { Decoder } from "zidav";
import { uploads } from "./uploads.mjs";
import { zidav, repo } from "./tool.mjs";

const required = createRequire(import.meta.url)("zidav");

// Feeds text in pieces of size n (a string or bytes) and joins the output.
function decodeIn(D, input, n, options) {
  const d = new D(options);
  const out = [];
  for (let at = 0; at < input.length; at += n) out.push(...d.feed(input.slice(at, at + n)));
  out.push(...d.finish());
  return { bytes: Buffer.concat(out), warnings: d.warnings };
}

test("Decoder (import and require) reads and refuses as the tool does, however the input is cut", () => {
  assert.equal(typeof required.Decoder, "function");
  for (const [name, text] of uploads()) {
    const ref = zidav("ungzip64", Buffer.from(text, "utf8"));
    for (const [how, D] of [["import", Decoder], ["require", required.Decoder]]) {
      for (const n of [1, 3, 1000, 1 << 20]) {
        for (const input of [text, Buffer.from(text, "utf8")]) {
          const what = `${how}, ${typeof input === "string" ? "text" : "bytes"} in pieces of ${n}: ${name}`;
          if (ref.ok) {
            const r = decodeIn(D, input, n);
            assert.ok(r.bytes.equals(ref.out), `${what}: other bytes`);
            assert.deepEqual(r.warnings, ref.warnings, what);
          } else {
            assert.throws(() => decodeIn(D, input, n), (e) => e.reason === ref.reason, `${what}: ${ref.reason}`);
          }
        }
      }
    }
  }
});

test("Decoder: raw members, the output limit, strict, and input after the end", () => {
  const text = "hello, upload ✓\n".repeat(1000);
  const member = zidav("gzip", Buffer.from(text)).out;
  assert.equal(decodeIn(Decoder, member, 100, { base64: false }).bytes.toString(), text);
  const size = Buffer.byteLength(text);
  assert.equal(decodeIn(Decoder, member, 7, { base64: false, maxOutput: size }).bytes.length, size);
  assert.throws(() => decodeIn(Decoder, member, 7, { base64: false, maxOutput: size - 1 }),
                (e) => e.reason === "output over the limit" && e.code === Decoder.OUTPUT_LIMIT);
  const cut = member.subarray(0, member.length - 8);
  assert.deepEqual(decodeIn(Decoder, cut, 50, { base64: false }).warnings, ["no trailer, so not verified"]);
  assert.throws(() => decodeIn(Decoder, cut, 50, { base64: false, strict: true }),
                (e) => e.reason === zidav("--strict gunzip", cut).reason);
  const d = new Decoder({ base64: false });
  d.feed(member);
  d.finish();
  assert.throws(() => d.feed(member), /the input has ended/);
  // A refusal stays: later calls throw it again.
  const bad = new Decoder();
  assert.throws(() => bad.feed("="), (e) => e.reason.startsWith("bad base64"));
  assert.throws(() => bad.finish(), (e) => e.reason.startsWith("bad base64"));
  assert.throws(() => Decoder(), TypeError);
  assert.throws(() => new Decoder().feed(42), TypeError);
});

test("Decoder with a write function: pieces of at most MAX_PIECE as they come, and a write that throws", () => {
  // 16 MiB from about 16 KiB of input: one feed of it hands out every piece.
  const bomb = zidav("gzip64", Buffer.alloc(16 << 20, 97)).out.toString();
  const d = new Decoder({ maxOutput: 16 << 20 });
  let largest = 0, total = 0, calls = 0;
  const write = (p) => { calls++; total += p.length; largest = Math.max(largest, p.length); };
  assert.deepEqual(d.feed(bomb, write), []);
  assert.deepEqual(d.finish(write), []);
  assert.equal(total, 16 << 20);
  assert.ok(largest <= Decoder.MAX_PIECE && calls >= (16 << 20) / Decoder.MAX_PIECE, `${calls} pieces, ${largest} at most`);
  const stopped = new Decoder();
  const why = new Error("disk full");
  assert.throws(() => stopped.feed(bomb, () => { throw why; }), (e) => e === why);
  assert.throws(() => stopped.finish(write), (e) => e === why, "a decoder whose write failed stays failed");
  // The core is whole after it: the next decoder reads as before.
  assert.equal(decodeIn(Decoder, bomb, 1 << 20).bytes.length, 16 << 20);
});

// Memory stays flat: one instance serves every decoder, and a decoder's
// storage goes back when it ends, however it ends.
test("Decoder: many decoders, ended or dropped, leave the core's memory as it was", () => {
  const member = zidav("gzip", Buffer.from("x".repeat(1 << 20))).out.toString("base64");
  const round = () => {
    for (let i = 0; i < 150; i++) {
      decodeIn(Decoder, member, 4096);
      try { decodeIn(Decoder, member.slice(0, 300) + "!" + "=", 64); } catch {}
      const left = new Decoder();
      left.feed(member.slice(0, 1000));
      left.close();
    }
  };
  // What the pieces took is garbage by then: collected first, so that only
  // the core's memory (which never shrinks; node counts it as external) is
  // left to grow.
  v8.setFlagsFromString("--expose-gc");
  const gc = vm.runInNewContext("gc");
  const held = () => { gc(); return process.memoryUsage().external; };
  round();
  const before = held();
  round();
  round();
  const grown = held() - before;
  assert.ok(grown < 4 << 20, `external memory grew by ${grown} bytes`);
});

let server, url;
before(async () => {
  server = spawn(process.execPath, [repo + "examples/server/node_upload.mjs", "0", "--max-output", "2000000"],
                 { stdio: ["ignore", "pipe", "inherit"] });
  server.stdout.setEncoding("utf8");
  let seen = "";
  url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("node_upload.mjs said nothing in 20 s: " + seen)), 20000);
    server.stdout.on("data", (d) => {
      seen += d;
      const m = /listening on (http:\/\/[^\s]+\/)/.exec(seen);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on("exit", (code) => reject(new Error(`node_upload.mjs ended (${code}): ${seen}`)));
  });
});
after(async () => {
  if (server && server.exitCode === null) {
    server.kill();
    await once(server, "exit");
  }
});

// POSTs body in pieces of `piece` bytes (chunked, as a stream arrives).
function post(body, piece = 1 << 16, query = "") {
  return new Promise((resolve, reject) => {
    const req = request(url + query, { method: "POST" }, (res) => {
      const parts = [];
      res.on("data", (d) => parts.push(d));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(parts).toString() }));
    });
    req.on("error", reject);
    const buf = Buffer.from(body);
    let at = 0;
    const next = () => {
      while (at < buf.length) {
        const ok = req.write(buf.subarray(at, at + piece));
        at += piece;
        if (!ok) { req.once("drain", next); return; }
      }
      req.end();
    };
    next();
  });
}

test("node_upload.mjs: 200 with the hash, 400 with the reason, 413 at the limit, many clients at once", async () => {
  const cases = [];
  for (let i = 0; i < 24; i++) {
    const text = Buffer.from(`client ${i} ` + "é€ words ".repeat(2000 + i * 3000));
    cases.push([`client ${i}`, zidav("gzip64", text).out.toString(), 200,
                JSON.stringify({ bytes: text.length, sha256: createHash("sha256").update(text).digest("hex") })]);
  }
  const over = zidav("gzip64", Buffer.alloc(2000001)).out.toString();
  const text = Buffer.from("café 中文 €\u{1d11e}");
  const packed = zidav("gzip64", text).out.toString();
  const digest = createHash("sha256").update(text).digest("hex");
  const cp1252 = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x20, 0x80]);  // "café €"
  for (const [query, body, status, answer] of [
    ["?encoding=utf-8", packed, 200, JSON.stringify({ bytes: text.length, sha256: digest, encoding: "utf-8", chars: 10 })],
    ["?encoding=ansi", zidav("gzip64", cp1252).out.toString(), 200,
     JSON.stringify({ bytes: 6, sha256: createHash("sha256").update(cp1252).digest("hex"), encoding: "cp1252", chars: 6 })],
    ["?encoding=utf-8", zidav("gzip64", cp1252).out.toString(), 400, "refused: not utf-8 text\n"],
    ["?encoding=latin-1", packed, 400, "unknown encoding: latin-1\n"],
  ]) cases.push([`upload${query}`, body, status, answer, query]);
  cases.push(["over the limit", over, 413, "refused: output over the limit\n"]);
  cases.push(["exactly the limit", zidav("gzip64", Buffer.alloc(2000000)).out.toString(), 200,
              JSON.stringify({ bytes: 2000000, sha256: createHash("sha256").update(Buffer.alloc(2000000)).digest("hex") })]);
  for (const [name, text] of uploads()) {
    const ref = zidav("--strict ungzip64", Buffer.from(text, "utf8"));
    if (!ref.ok) cases.push([name, text, 400, `refused: ${ref.reason}\n`]);
  }
  const answers = await Promise.all(cases.map(([, body, , , query], i) => post(body, 1 + (i * 997) % 70000, query)));
  cases.forEach(([name, , status, body], i) => {
    assert.equal(answers[i].status, status, `${name}: ${answers[i].body}`);
    assert.equal(answers[i].body, body, name);
  });
});
