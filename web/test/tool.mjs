// The peers the tests compare with: the zidav tool of the native tree and
// the Python interpreter that has the zidav package.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const repo = fileURLToPath(new URL("../../", import.meta.url));
export const webDir = fileURLToPath(new URL("../", import.meta.url));
export const toolPath = process.env.ZIDAV_TOOL || repo + "build/native/zidav";
export const pythonPath = process.env.ZIDAV_PYTHON || repo + "build/venv/bin/python";
export const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
export const firefoxPath = process.env.FIREFOX || "/usr/bin/firefox-esr";

// Fails (never skips) with what to do when a peer is missing: a test that
// did not run must not read as passed.
export function need(path, what) {
  if (!existsSync(path))
    throw new Error(`${what} not found at ${path}; ${needHint[what] || ""}`);
}
const needHint = {
  "the zidav tool": "build it (cmake --build build/native --target zidav) or set ZIDAV_TOOL",
  "Python with the zidav package": "make the venv of the README (build/venv) or set ZIDAV_PYTHON",
  "chromium": "install Debian's chromium (tools/setup.sh) or set CHROMIUM",
  "firefox-esr": "install Debian's firefox-esr (tools/setup.sh) or set FIREFOX",
};

// Runs `zidav <command>` (words split at spaces) on input; { ok, out (Buffer), warnings, reason }.
export function zidav(command, input) {
  need(toolPath, "the zidav tool");
  const r = spawnSync(toolPath, command.split(" "), { input, maxBuffer: 64 << 20 });
  if (r.status === 0) {
    const warnings = [...r.stderr.toString().matchAll(/^zidav: warning: (.*)$/gm)].map((m) => m[1]);
    return { ok: true, out: r.stdout, warnings };
  }
  const m = /zidav: refused: (.*)/.exec(r.stderr.toString());
  if (r.status !== 1 || !m) throw new Error(`zidav ${command}: exit ${r.status}: ${r.stderr}`);
  return { ok: false, reason: m[1] };
}

// What the plug-in answers for text: the tool's gzip64 of its UTF-8 bytes
// (node writes a lone surrogate as U+FFFD, as browsers do), without the
// newline the tool ends its line with.
export function expectedGzip64(utf8) {
  const r = zidav("gzip64", utf8);
  if (!r.ok) throw new Error("zidav gzip64 refused: " + r.reason);
  return r.out.toString("latin1").replace(/\n$/, "");
}
