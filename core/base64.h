// Base64 codec (RFC 4648 alphabet, "=" pad) over caller buffers.
#pragma once
#include <cstdint>

// Encodes len bytes of data into text. On entry *textLen is how many
// characters text takes, not counting the NUL written behind them (so text
// holds *textLen + 1 bytes). Returns 0 and sets *textLen to the characters
// written, always 4 * ceil(len / 3); returns -1, writing nothing, when that
// length exceeds *textLen or would not fit in 32 bits.
int Base64Encode(const unsigned char* data, uint32_t len, char* text, uint32_t* textLen);

// Decodes at most len characters of text into out, whose size *outLen must
// be at least len + 1. Decoding stops at a NUL or "="; space reads as "+";
// every other byte outside the alphabet is skipped. Returns 0 with *outLen
// set to the bytes decoded (a NUL is written behind them); returns -1 with
// *outLen unchanged when the buffer is too small (nothing written) or a "="
// follows 0 or 1 symbols of a group.
int Base64Decode(const char* text, uint32_t len, unsigned char* out, uint32_t* outLen);

namespace zidav {

// Where a decoding that comes in pieces stands between them.
struct Base64DecodeState {
    uint64_t symbols = 0;       // symbols accepted so far
    unsigned char partial = 0;  // the incomplete byte of the current group
    bool stopped = false;       // a NUL or "=" ended the text
    bool anySymbol = false;     // at least one symbol was seen
    bool urlSafe = false;       // a "-" or "_" was skipped: URL-safe text
};

// Base64Decode's loop over one piece of a longer text, with its tolerances:
// the pieces of a text decode to exactly what Base64Decode gives for the
// whole. out takes at most 3 * len / 4 + 3 bytes. Returns the bytes
// completed at out, or -1 when a "=" follows 0 or 1 symbols of a group.
// After a NUL or "=" (s.stopped) the rest of the text is ignored.
int64_t Base64DecodePiece(const char* text, uint32_t len, unsigned char* out, Base64DecodeState& s);

}  // namespace zidav
