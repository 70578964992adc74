// The script path for engines without WebAssembly (IE10 and IE11 without the
// control): pako's port of zlib's deflate and a reader in JavaScript. Only
// the classic build carries it; the module build has no_fallback.mjs here.
export { gzipMember, frame } from "./deflate.mjs";
export { readMember } from "./gunzip.mjs";
export { encodeBase64, decodeBase64 } from "./base64.mjs";
export var available = true;
