// Compiles only if the declarations type what a page writes (tsc --noEmit).
import * as ZIDav from "zidav";
import { gzip64, gzip64Async, ungzip64, ungzip64Bytes, ready, face, encoding, type Face } from "zidav";

const text: string = gzip64("abc", -1);
const all: string = ZIDav.gzip64("abc");
const later: Promise<string> = gzip64Async("abc", 3);
const back: string = ungzip64(text);
const bytes: Uint8Array = ungzip64Bytes(all);
const f: Face = face;
const e: "utf-8" | "ansi" = encoding;
const picked: Promise<Face> | null = ready({ face: "script", timeout: 500 }, (which: Face) => void which);
ready((which) => void which);
const pako: string | undefined = ZIDav.versions.pako;
const core: string = ZIDav.versions.core;
const engine: "" | "wasm" | "javascript" = ZIDav.engine;
const warned: readonly string[] = ZIDav.warnings;
const d = new ZIDav.Decoder({ base64: true, maxOutput: 1 << 20, strict: true });
const pieces: Uint8Array[] = [...d.feed("H4sI"), ...d.feed(new Uint8Array(3)), ...d.finish()];
void [later, back, bytes, f, e, picked, pako, core, engine, warned, pieces];

// @ts-expect-error the text must be a string
gzip64(5);
// @ts-expect-error only the script path can be forced
ready({ face: "plugin" });
// @ts-expect-error face is read-only
ZIDav.face = "plugin";
// @ts-expect-error a Decoder is fed bytes or text
d.feed(5);
