// A Node server (node:http) that takes a page's upload: the gzip64 text that
// the module's gzip64(text, count) gives, as the body of a POST, decoded by
// the page library's Decoder (the product's core, in WebAssembly).
//
//   200 application/json  {"bytes": N, "sha256": "<hex>"} of the decoded bytes
//   400 text/plain        "refused: <reason>" for a refused upload
//   413 text/plain        "refused: <reason>" for an upload that decodes to
//                         more than --max-output bytes
//   405                   for anything but POST (and OPTIONS, see below)
//
// Each request decodes as its body arrives, piece by piece: it holds one
// piece of the body and what that piece decodes to, never the whole upload.
// The decoded bytes are only hashed here; a real server that keeps them
// writes them to a temporary place and keeps that only once finish()
// accepts, since bytes are not verified before the end.
//
// Command line: [PORT] [--host HOST] [--allow-origin ORIGIN] [--max-output N],
// as examples/server/wsgi_upload.py: PORT 0 picks a free port, and once the
// server listens it prints "listening on http://HOST:PORT/". --max-output
// (default 64 MiB) is the most decoded bytes one upload may give.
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

// A request body piece is cut to this before it goes to the decoder, so
// what one call decodes to stays bounded (a KiB of deflate data can stand
// for a megabyte).
const SLICE = 4096;

// The request handler, refusing uploads that decode to more than maxOutput.
export function uploadHandler({ maxOutput = MAX_OUTPUT, allowOrigin = null } = {}) {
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
    const decoder = new Decoder({ base64: true, maxOutput, strict: true });
    const digest = createHash("sha256");
    let count = 0;
    let done = false;
    const take = (pieces) => {
      for (const p of pieces) {
        digest.update(p);
        count += p.length;
      }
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
        for (let at = 0; at < chunk.length; at += SLICE) take(decoder.feed(chunk.subarray(at, at + SLICE)));
      } catch (e) {
        refuse(e);
      }
    });
    req.on("end", () => {
      if (done) return;
      done = true;
      try {
        take(decoder.finish());
      } catch (e) {
        refuse(e);
        return;
      }
      answer(200, JSON.stringify({ bytes: count, sha256: digest.digest("hex") }),
             { "Content-Type": "application/json" });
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
               "max-output": { type: "string", default: String(MAX_OUTPUT) } },
  });
  const port = positionals.length ? Number(positionals[0]) : 8000;
  const maxOutput = Number(values["max-output"]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error("PORT must be from 0 to 65535");
  if (!Number.isSafeInteger(maxOutput) || maxOutput < 0) throw new Error("--max-output must be a number of bytes");
  const server = createServer(uploadHandler({ maxOutput, allowOrigin: values["allow-origin"] || null }));
  server.listen(port, values.host, () => {
    console.log(`listening on http://${values.host}:${server.address().port}/`);
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2));
}
