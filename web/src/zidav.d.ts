// Types of the page library: dist/zidav.d.mts for the module build (named
// exports only: it has no default export), dist/zidav.d.ts for require()
// and the classic build, and dist/zidav-classic.d.ts for the global ZIDav
// that the classic build defines in a page.

/** Which face serves gzip64 now. */
export type Face = "plugin" | "control" | "script";

/** The text encoding the gzip member holds: the control sends the ANSI code page. */
export type Encoding = "utf-8" | "ansi";

export interface ReadyOptions {
  /** "script" forces the script path, also after a face was picked. */
  face?: "script";
  /** How long to wait for the plug-in's onload, in milliseconds (3000). */
  timeout?: number;
}

/** This library's version. */
export declare const version: string;
/**
 * The versions of this library, of the core it runs on (the zidav tool's and
 * libzidav's), of the zlib in that core, and in the classic build of the pako
 * that serves engines without WebAssembly.
 */
export declare const versions: {
  readonly zidav: string;
  readonly core: string;
  readonly zlib: string;
  readonly pako?: string;
};
/**
 * What the script path runs on: "wasm" (the core), "javascript" (the classic
 * build on an engine without WebAssembly), "" before the first call.
 */
export declare const engine: "" | "wasm" | "javascript";
/** The warnings of the last ungzip64 or ungzip64Bytes: read, but not verified or not whole. */
export declare const warnings: readonly string[];
/** Which face serves gzip64 now. */
export declare const face: Face;
/** The encoding of what gzip64 compresses on the current face. */
export declare const encoding: Encoding;
/** Why the library stands on this face, in a sentence for a page to show. */
export declare const reason: string;

/**
 * Picks the face (once) and resolves with it once known; the callback gets
 * it too. Without Promise (IE11) it returns null and only calls back.
 */
export declare function ready(options?: ReadyOptions, callback?: (face: Face) => void): Promise<Face> | null;
export declare function ready(callback: (face: Face) => void): Promise<Face> | null;

/**
 * The base64 text of the gzip member of the first `count` bytes of the
 * text's UTF-8 form, as the plug-in answers: -1 or no count compresses all of
 * them, a larger count clamps, 0 or a value that is no number (undefined
 * included) gives "".
 * Throws a TypeError when text is not a string.
 */
export declare function gzip64(text: string, count?: number): string;

/**
 * What gzip64 answers. On the core it is gzip64 itself; on the classic
 * build's JavaScript stand-in, texts from 8192 bytes of UTF-8 go through the
 * browser's CompressionStream where a probe shows it gives the same bytes.
 */
export declare function gzip64Async(text: string, count?: number): Promise<string>;

/** Resolves true when the browser's deflate-raw gives the script path's bytes. */
export declare function probeCompressionStream(): Promise<boolean>;

/**
 * The text of a gzip member or of a zip file's first entry, sent as base64,
 * read as the module reads it. Throws an Error with `reason` when refused.
 */
export declare function ungzip64(base64: string): string;

/** The bytes that ungzip64 reads, for members that hold no UTF-8. */
export declare function ungzip64Bytes(base64: string): Uint8Array;

/** An Error of a refused upload. */
export interface Refused extends Error {
  /** The zidav tool's text: "CRC mismatch", "unsupported method 12", ... */
  readonly reason: string;
  /** libzidav's ZIDAV_* value of the reason. */
  readonly code: number;
}

export interface DecoderOptions {
  /** true (the default): base64 text; false: the gzip member or zip file itself. */
  base64?: boolean;
  /** The most decoded bytes accepted (the module's 4 GiB - 1 when absent). */
  maxOutput?: number;
  /** Every warning becomes a refusal. */
  strict?: boolean;
}

/**
 * An upload decoder fed in pieces, on the core (needs WebAssembly). feed and
 * finish return the bytes decoded so far, in pieces; none are verified until
 * finish returns. A refusal throws a Refused, and again on every later call.
 */
export declare class Decoder {
  constructor(options?: DecoderOptions);
  /** e.code of an upload that decodes to more than maxOutput bytes. */
  static readonly OUTPUT_LIMIT: number;
  /** The most bytes one piece holds when a write function takes them. */
  static readonly MAX_PIECE: number;
  /**
   * Takes the next chunk. Without write, returns what it decoded to; with
   * write, hands each piece (at most MAX_PIECE bytes) to it as it is decoded
   * and returns []. A write that throws ends the decoder with its exception.
   */
  feed(chunk: Uint8Array | string, write?: (piece: Uint8Array) => void): Uint8Array[];
  /** Ends the input; returns (or writes) the last pieces once all is verified. */
  finish(write?: (piece: Uint8Array) => void): Uint8Array[];
  /** Frees the decoder's storage now; finish and a refusal do it too. */
  close(): void;
  /** After finish: what was accepted but not verified or not whole. */
  readonly warnings: readonly string[];
  readonly inputLength?: number;
  readonly outputLength?: number;
}
