// Uploads the module's reader takes or refuses, with the tool's answer for
// each as the reference: as written, cut, altered, and zip files.
import { execFileSync } from "node:child_process";
import { zidav, pythonPath, need } from "./tool.mjs";

export function uploads() {
  const member = zidav("gzip", Buffer.from("hello, upload ✓ 中文\n".repeat(30))).out;
  const b64 = member.toString("base64");
  const withTrailer = (extra) => Buffer.concat([member, extra]).toString("base64");
  const flipped = Buffer.from(member); flipped[member.length - 6] ^= 1;  // CRC
  const longer = Buffer.from(member); longer[member.length - 1] ^= 1;    // length
  const noTrailer = member.subarray(0, member.length - 8);
  const zipped = (method) => execFileSync(pythonPath, ["-c", `
import io, sys, zipfile
b = io.BytesIO()
with zipfile.ZipFile(b, "w", ${method}) as z:
    z.writestr("first.txt", "first entry é\\n" * 40)
    z.writestr("second.txt", "second")
sys.stdout.buffer.write(b.getvalue())`]);
  need(pythonPath, "Python with the zidav package");
  const stored = zipped("zipfile.ZIP_STORED");
  const deflated = zipped("zipfile.ZIP_DEFLATED");
  const badMethod = Buffer.from(deflated); badMethod[8] = 12;
  const descriptor = Buffer.from(deflated); descriptor[6] |= 8;
  const fname = Buffer.from(member); fname[3] = 8;  // FNAME whose name runs to the end
  return [
    ["as written", b64],
    ["line breaks every 76", b64.replace(/.{76}/g, "$&\r\n")],
    ["spaces for +", b64.replace(/\+/g, " ")],
    ["no padding", b64.replace(/=+$/, "")],
    ["tabs, dashes and non-ASCII skipped", b64.slice(0, 8) + "\t-_é" + b64.slice(8)],
    ["behind the first =, nothing read", b64.replace(/=*$/, "==junk!")],
    ["no trailer", noTrailer.toString("base64")],
    ["zip, stored first entry", stored.toString("base64")],
    ["zip, deflated first entry", deflated.toString("base64")],
    ["empty text", ""],
    ["only line breaks", "\r\n\r\n"],
    ["no base64 symbol", "!!!!"],
    ["= alone", "="],
    ["= after a whole group", "QUJD="],
    ["not gzip", "QUJD"],
    ["nine bytes", Buffer.from(member.subarray(0, 9)).toString("base64")],
    ["two members", withTrailer(member)],
    ["trailing zeros", withTrailer(Buffer.alloc(12))],
    ["short trailer", member.subarray(0, member.length - 3).toString("base64")],
    ["CRC mismatch", flipped.toString("base64")],
    ["length mismatch", longer.toString("base64")],
    ["truncated deflate data", member.subarray(0, 30).toString("base64")],
    ["corrupt deflate data", Buffer.concat([member.subarray(0, 10), Buffer.from([0xff, 0xff, 0xff])]).toString("base64")],
    ["zip method 12", badMethod.toString("base64")],
    ["zip data descriptor", descriptor.toString("base64")],
    ["zip cut in the stored data", stored.subarray(0, 60).toString("base64")],
    ["gzip name to the end", fname.toString("base64")],
  ];
}
