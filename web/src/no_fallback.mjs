// The module build runs only on its WebAssembly core: every engine that
// loads ES modules runs WebAssembly.
export var available = false;
export function gzipMember() {}
export function frame() {}
export function readMember() {}
export function encodeBase64() {}
export function decodeBase64() {}
