// Headless Chromium and Firefox ESR (Debian's, never downloaded ones; Firefox
// through WebDriver BiDi) and a static server on 127.0.0.1 for their pages.
import { createServer } from "node:http";
import { readFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, normalize, extname } from "node:path";
import puppeteer from "puppeteer-core";
import { chromiumPath, firefoxPath, need } from "./tool.mjs";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8", ".json": "application/json", ".wasm": "application/wasm" };

// The browsers every page test runs in.
export const browsers = ["chromium", "firefox"];

// Serves the files under root; nothing outside it.
export async function serveStatic(root) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (path.includes("..")) { res.writeHead(403); res.end(); return; }
    try {
      const body = await readFile(join(root, path));
      res.writeHead(200, { "Content-Type": TYPES[extname(path)] || "application/octet-stream",
                           "Cache-Control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404); res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch(which = "chromium") {
  if (which === "firefox") {
    need(firefoxPath, "firefox-esr");
    const userDataDir = await mkdtemp(join(tmpdir(), "zidav-firefox-"));
    const browser = await puppeteer.launch({ browser: "firefox", executablePath: firefoxPath, headless: true,
                                             userDataDir, protocolTimeout: 300000 });
    return { browser, name: which,
             close: async () => { await browser.close(); await rm(userDataDir, { recursive: true, force: true }); } };
  }
  need(chromiumPath, "chromium");
  const userDataDir = await mkdtemp(join(tmpdir(), "zidav-chromium-"));
  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--no-first-run", "--disable-sync", "--disable-dev-shm-usage", `--user-data-dir=${userDataDir}`];
  if (process.getuid?.() === 0) args.push("--no-sandbox");  // Chromium refuses root otherwise
  const browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args,
                                           userDataDir, protocolTimeout: 300000 });
  return { browser, name: which, close: async () => { await browser.close(); await rm(userDataDir, { recursive: true, force: true }); } };
}
