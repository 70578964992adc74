// Types of the page library; the same names in dist/zidav.mjs and on the
// global ZIDav that dist/zidav.js defines.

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
/** The versions of this library and of the deflate code it carries. */
export declare const versions: { readonly zidav: string; readonly pako: string };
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

/** What gzip64 answers, through the browser's CompressionStream where a probe shows it gives the same bytes. */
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
