/* libzidav: the ZIDav module's gzip, gunzip and base64 for servers.
 *
 * Decodes what the module's pages upload exactly as the module's own reader
 * would (one gzip member, or the first entry of a zip file, optionally as
 * base64 text), and encodes exactly what the module writes, from buffers or
 * through callbacks, in bounded memory. Every refusal has a reason code and
 * a text; what is accepted but not verified or not whole is reported as a
 * warning. All functions are thread-safe on distinct objects. */
#ifndef ZIDAV_ZIDAV_H
#define ZIDAV_ZIDAV_H

#include <stddef.h>

#include "zidav/zidav_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZIDAV_API
#else
#define ZIDAV_API __attribute__((visibility("default")))
#endif

/* The module's limit on one output: 4 GiB - 1 bytes. A server passes its
 * own max_output, what it is ready to hold for one upload. */
#define ZIDAV_MAX_OUTPUT 4294967295ULL

/* Formats. */
#define ZIDAV_GZIP 0   /* a gzip member (decoding: or a zip file) */
#define ZIDAV_GZIP64 1 /* base64 text of the same; decoding skips line breaks */

/* Flags of decoding. */
#define ZIDAV_STRICT 1u /* every warning becomes a refusal */

/* Results: 0 (ZIDAV_OK) is success; every other value is the reason for a
 * refusal or a failure, with a text from zidav_reason_text. */
#define ZIDAV_OK 0
#define ZIDAV_NOT_GZIP_OR_ZIP 1
#define ZIDAV_RESERVED_FLAGS 2
#define ZIDAV_UNSUPPORTED_METHOD 3 /* zidav_status.method holds N */
#define ZIDAV_ENCRYPTED 4
#define ZIDAV_DATA_DESCRIPTOR 5
#define ZIDAV_TRUNCATED_HEADER 6
#define ZIDAV_CORRUPT_DEFLATE 7
#define ZIDAV_TRUNCATED_DEFLATE 8
#define ZIDAV_CRC_MISMATCH 9
#define ZIDAV_LENGTH_MISMATCH 10
#define ZIDAV_TRAILING_BYTES 11
#define ZIDAV_SECOND_MEMBER 12
#define ZIDAV_TRUNCATED_TRAILER 13
#define ZIDAV_TRUNCATED_STORED 14
#define ZIDAV_BAD_BASE64 15
#define ZIDAV_OUTPUT_LIMIT 16
#define ZIDAV_NO_MEMORY 17
#define ZIDAV_READ_FAILED 18  /* the read callback answered nonzero */
#define ZIDAV_WRITE_FAILED 19 /* the write callback answered nonzero */
#define ZIDAV_NO_TRAILER 20   /* strict: the warnings below as refusals */
#define ZIDAV_FOLDER_ENTRY 21
#define ZIDAV_MORE_ENTRIES 22
#define ZIDAV_BAD_ARGUMENT 23 /* a null pointer or an unknown format */
/* ZIDAV_GZIP64 text in the URL-safe alphabet ("-" and "_" for "+" and "/"):
 * a refusal of the text that holds them, whatever went wrong in it */
#define ZIDAV_URL_SAFE_BASE64 24

/* Warnings: bits of zidav_status.warnings, texts from zidav_warning_text. */
#define ZIDAV_WARN_NO_TRAILER 1u   /* "no trailer, so not verified" */
#define ZIDAV_WARN_FOLDER_ENTRY 2u /* "first zip entry is a folder" */
#define ZIDAV_WARN_MORE_ENTRIES 4u /* "further zip entries ignored" */

typedef struct zidav_status {
    int reason;                    /* ZIDAV_OK or why the input was refused */
    int error;                     /* the module's own value: -5 (zlib's
                                      Z_BUF_ERROR) for a refused header, else 0 */
    unsigned method;               /* the method of ZIDAV_UNSUPPORTED_METHOD */
    unsigned warnings;             /* ZIDAV_WARN_* bits */
    unsigned long long input_len;  /* bytes read */
    unsigned long long output_len; /* bytes written */
} zidav_status;

/* Callbacks. read puts up to cap bytes at buf and sets *got (0 at the end of
 * the input); write takes len bytes. Both answer 0 on success; any other
 * answer stops the work with ZIDAV_READ_FAILED or ZIDAV_WRITE_FAILED.
 * Decoded output reaches write in pieces of at most ZIDAV_MAX_PIECE bytes,
 * however far one piece of input expands: a caller that hashes, stores or
 * forwards each piece as it comes holds no more than that per call. */
#define ZIDAV_MAX_PIECE 32768
typedef int (*zidav_read_fn)(void* ctx, void* buf, size_t cap, size_t* got);
typedef int (*zidav_write_fn)(void* ctx, const void* data, size_t len);

/* The library's version, ZIDAV_VERSION. */
ZIDAV_API const char* zidav_version(void);
/* The text of a reason ("" for ZIDAV_OK, "unknown reason" for others). */
ZIDAV_API const char* zidav_reason_text(int reason);
/* The text of one warning bit, or NULL. */
ZIDAV_API const char* zidav_warning_text(unsigned warning);

/* Decodes the whole input from read into write. max_output is the most
 * output accepted, in bytes, as in the zidav tool and the Python package:
 * 0 accepts only an empty output, ZIDAV_MAX_OUTPUT is the module's own
 * limit. A server picks what it is ready to store for one upload. Returns ZIDAV_OK or the reason (also in *status, which
 * may be NULL). Bytes already written are not verified until ZIDAV_OK:
 * a caller that must not keep unverified output discards it on refusal.
 * For ZIDAV_GZIP64, text with no base64 symbol at all (empty, or only line
 * breaks) is the module's empty upload and decodes to no bytes. */
ZIDAV_API int zidav_decode(int format, zidav_read_fn read, void* read_ctx, zidav_write_fn write,
                           void* write_ctx, unsigned long long max_output, unsigned flags,
                           zidav_status* status);
/* Encodes the whole input: one gzip member (ZIDAV_GZIP; a valid empty member
 * for empty input) or its base64 text (ZIDAV_GZIP64; no text at all for
 * empty input, as the module's gzip64 gives). */
ZIDAV_API int zidav_encode(int format, zidav_read_fn read, void* read_ctx, zidav_write_fn write,
                           void* write_ctx, zidav_status* status);

/* The same over buffers: *out is a block from malloc (free it with
 * zidav_free), *out_len its length; on a refusal *out is NULL. */
ZIDAV_API int zidav_decode_buffer(int format, const void* in, size_t in_len, void** out,
                                  size_t* out_len, unsigned long long max_output, unsigned flags,
                                  zidav_status* status);
ZIDAV_API int zidav_encode_buffer(int format, const void* in, size_t in_len, void** out,
                                  size_t* out_len, zidav_status* status);
ZIDAV_API void zidav_free(void* block);

/* A decoder fed in pieces, for inputs that arrive as they come. */
typedef struct zidav_decoder zidav_decoder;
/* NULL when no memory or an unknown format. */
ZIDAV_API zidav_decoder* zidav_decoder_new(int format, unsigned long long max_output,
                                           unsigned flags);
/* Takes the next piece; output goes to write. Returns ZIDAV_OK, or the
 * reason once the input is refused (later calls answer the same). The
 * reason does not depend on how the input is cut: for ZIDAV_GZIP64 a fault
 * of the decoded data is told once the text can no longer turn out to be
 * bad base64 (at its "=" or at finish), since bad base64 is the reason then.
 * After an accepted zidav_decoder_finish it answers ZIDAV_BAD_ARGUMENT: the
 * input has ended. */
ZIDAV_API int zidav_decoder_feed(zidav_decoder* d, const void* data, size_t len,
                                 zidav_write_fn write, void* write_ctx);
/* Ends the input: ZIDAV_OK when the whole output is written and verified. */
ZIDAV_API int zidav_decoder_finish(zidav_decoder* d, zidav_write_fn write, void* write_ctx,
                                   zidav_status* status);
ZIDAV_API void zidav_decoder_free(zidav_decoder* d);

#ifdef __cplusplus
}
#endif

#endif /* ZIDAV_ZIDAV_H */
