// The control's four operations, free of COM: gzip and gunzip into caller
// buffers, and gzip to base64 text and back.
#pragma once
#include <cstdint>
#include <string>

#include "hresult.h"

namespace zidav {

// Gzips the srcLen bytes at src into dst. On entry *dstLen is how many bytes
// dst takes; dst may be null only when that is 0 (a size probe).
//   E_FAIL   src null or srcLen 0; *dstLen untouched.
//   S_OK     the member fits: copied, *dstLen = its length.
//   E_FAIL   it does not fit: nothing copied, *dstLen = its length.
//   E_POINTER dstLen null (source not empty).
// A compression failure gives an empty member: S_OK with *dstLen = 0.
HRESULT GZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst, uint32_t* dstLen);

// As GZipData, turning one gzip member or the first entry of a zip file back
// into its bytes. Input that is neither, or fails its checks, gives S_OK
// with *dstLen = 0.
HRESULT UnGZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst, uint32_t* dstLen);

// The base64 text of one gzip member of text (up to its first NUL, in the
// thread's ANSI code page; null is the empty text) into *result.
//   E_POINTER     result null, before any work.
//   E_FAIL        empty text (after the debug line).
//   E_OUTOFMEMORY compression or storage failure.
//   E_INVALIDARG  a size past the signed 32-bit range.
// On failure *result is left as it was.
HRESULT GZipBase64(const char16_t* text, std::u16string* result);

// Storage for a result text that the operation writes in place, so that
// the text is not built elsewhere and copied in.
class TextDestination {
public:
    // Room for length characters and a NUL, valid until the destination is
    // destroyed; null when it cannot be had.
    virtual char16_t* Reserve(uint32_t length) = 0;

protected:
    ~TextDestination() = default;
};

// As GZipBase64 above, writing the text into the destination's storage
// (E_OUTOFMEMORY when Reserve answers null); on failure the destination's
// storage holds nothing that counts.
HRESULT GZipBase64(const char16_t* text, TextDestination& result);

// The reverse of GZipBase64: base64 text to the text that was compressed.
//   E_POINTER     result null, before any work.
//   E_FAIL        empty text, text the decoder refuses or that decodes to
//                 no bytes (after the debug line).
//   S_OK with an empty string for decoded bytes that are no gzip member or
//                 zip entry.
//   E_OUTOFMEMORY, E_INVALIDARG as for GZipBase64.
// On failure *result is left as it was.
HRESULT UnGZipBase64(const char16_t* text, std::u16string* result);

}  // namespace zidav
