// A Node server (node:http) that takes a page's upload: the gzip64 text that
// the module's gzip64(text, count) gives, as the body of a POST, decoded by
// the page library's Decoder (the product's core, in WebAssembly).
//
//   200 application/json  {"bytes": N, "sha256": "<hex>"} of the decoded bytes;
//                         with ?encoding=E also "encoding" and "chars" (how
//                         many characters the text has in it)
//   400 text/plain        "refused: <reason>" for a refused upload, or bytes
//                         that are not text in the encoding given; "unknown
//                         encoding: E" for an encoding it does not read
//   413 text/plain        "refused: <reason>" for an upload that decodes to
//                         more than --max-output bytes
//   405                   for anything but POST (and OPTIONS, see below)
//
// ?encoding= is what the page library sends, as for wsgi_upload.py: "utf-8",
// a Windows ANSI code page (cp1252, windows-1252 or 1252; 874, 932, 936, 949,
// 950, 1250-1258), or "ansi", read as --ansi (default cp1252).
//
// Each request decodes as its body arrives: a piece of the body goes to the
// decoder, which hands each decoded piece (at most Decoder.MAX_PIECE bytes)
// on to be hashed, so a request holds one piece of each, never the upload,
// however far its gzip expands. A real server that keeps the bytes writes
// them to a temporary place and keeps that only once finish() accepts, since
// bytes are not verified before the end.
//
// Command line: [PORT] [--host HOST] [--allow-origin ORIGIN] [--max-output N]
// [--ansi CODEPAGE], as examples/server/wsgi_upload.py: PORT 0 picks a free
// port, and once the server listens it prints "listening on
// http://HOST:PORT/". --max-output (default 64 MiB) is the most decoded bytes
// one upload may give.
//
// In this repository it takes the package from web/dist (npm run build in
// web/); an application that installed the package writes
// import { Decoder } from "zidav".
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { parseArgs } from "node:util";
import { pathToFileURL } from "node:url";
import { Decoder } from "../../web/dist/zidav.mjs";

export const MAX_OUTPUT = 64 * 1024 * 1024;
const ANSI_CODE_PAGES = new Set([874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258]);
// The names TextDecoder knows the code pages by, where they are not windows-N.
const DECODER_LABELS = { 932: "shift_jis", 936: "gbk", 949: "euc-kr", 950: "big5" };

// The encoding an ?encoding= value names ("utf-8", "cp1252", ...), or null.
export function textEncoding(name, ansi = "cp1252") {
  let n = name.trim().toLowerCase().replace(/_/g, "-");
  if (n === "ansi") n = ansi;
  if (n === "utf-8" || n === "utf8") return "utf-8";
  const m = /^(?:cp|windows-)?([0-9]{3,4})$/.exec(n);
  return m && ANSI_CODE_PAGES.has(Number(m[1])) ? "cp" + Number(m[1]) : null;
}

function textDecoder(encoding) {
  const page = Number(encoding.slice(2));
  const label = encoding === "utf-8" ? "utf-8" : DECODER_LABELS[page] || "windows-" + page;
  return new TextDecoder(label, { fatal: true, ignoreBOM: true });
}

// The request handler, refusing uploads that decode to more than maxOutput;
// ?encoding=ansi is read as the code page ansi.
export function uploadHandler({ maxOutput = MAX_OUTPUT, allowOrigin = null, ansi = "cp1252" } = {}) {
  return (req, res) => {
    const extra = allowOrigin ? { "Access-Control-Allow-Origin": allowOrigin } : {};
    const answer = (status, body, headers = {}) => {
      if (res.headersSent) return;
      const bytes = Buffer.from(body);
      res.writeHead(status, { ...headers, ...extra, "Content-Length": bytes.length });
      res.end(bytes);
    };
    const text = (status, body) => answer(status, body, { "Content-Type": "text/plain" });
    if (req.method === "OPTIONS" && allowOrigin) {
      answer(204, "", { "Access-Control-Allow-Methods": "POST", "Access-Control-Allow-Headers": "Content-Type" });
      return;
    }
    if (req.method !== "POST") {
      answer(405, "POST the gzip64 text\n", { Allow: "POST", "Content-Type": "text/plain" });
      req.resume();
      return;
    }
    const asked = new URL(req.url, "http://x").searchParams.getAll("encoding").pop() || "";
    const encoding = asked ? textEncoding(asked, ansi) : null;
    if (asked && encoding === null) {
      text(400, `unknown encoding: ${asked.slice(0, 64)}\n`);
      req.resume();
      return;
    }
    const decoder = new Decoder({ base64: true, maxOutput, strict: true });
    const digest = createHash("sha256");
    const reader = encoding ? textDecoder(encoding) : null;
    let count = 0;
    let chars = 0;
    let notText = false;  // told after the upload's own refusal, which explains such bytes
    let done = false;
    const countChars = (piece, last) => {
      if (reader === null || notText) return;
      try {
        chars += [...reader.decode(piece, { stream: !last })].length;  // code points, as Python counts
      } catch {
        notText = true;
      }
    };
    const take = (piece) => {
      digest.update(piece);
      count += piece.length;
      countChars(piece, false);
    };
    const refuse = (e) => {
      done = true;
      decoder.close();
      if (e.reason === undefined) throw e;
      // Nothing more of this body is read; the connection ends with the answer.
      text(e.code === Decoder.OUTPUT_LIMIT ? 413 : 400, `refused: ${e.reason}\n`);
      req.unpipe?.();
      req.resume();
      res.on("finish", () => req.destroy());
    };
    req.on("data", (chunk) => {
      if (done) return;
      try {
        decoder.feed(chunk, take);
      } catch (e) {
        refuse(e);
      }
    });
    req.on("end", () => {
      if (done) return;
      done = true;
      try {
        decoder.finish(take);
      } catch (e) {
        refuse(e);
        return;
      }
      countChars(new Uint8Array(0), true);
      if (notText) {
        text(400, `refused: not ${encoding} text\n`);
        return;
      }
      const out = { bytes: count, sha256: digest.digest("hex") };
      if (encoding) Object.assign(out, { encoding, chars });
      answer(200, JSON.stringify(out), { "Content-Type": "application/json" });
    });
    // A client that goes away mid-upload frees its decoder at once.
    req.on("close", () => {
      if (!done) decoder.close();
      done = true;
    });
  };
}

function main(argv) {
  const { values, positionals } = parseArgs({
    args: argv, allowPositionals: true,
    options: { host: { type: "string", default: "127.0.0.1" }, "allow-origin": { type: "string" },
               "max-output": { type: "string", default: String(MAX_OUTPUT) },
               ansi: { type: "string", default: "cp1252" } },
  });
  const port = positionals.length ? Number(positionals[0]) : 8000;
  const maxOutput = Number(values["max-output"]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error("PORT must be from 0 to 65535");
  if (!Number.isSafeInteger(maxOutput) || maxOutput < 0) throw new Error("--max-output must be a number of bytes");
  const ansi = textEncoding(values.ansi);
  if (ansi === null || ansi === "utf-8") throw new Error("--ansi must be a Windows ANSI code page, as cp1252");
  const server = createServer(uploadHandler({ maxOutput, allowOrigin: values["allow-origin"] || null, ansi }));
  server.listen(port, values.host, () => {
    console.log(`listening on http://${values.host}:${server.address().port}/`);
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2));
}
