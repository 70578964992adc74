// The control's four operations, free of COM: gzip and gunzip into caller
// buffers, and gzip to base64 text and back. Each answers its HRESULT with
// the cause beside it (outcome.h), from which the COM shell makes its error
// object. All their storage comes from CoreMalloc or the caller, and nothing
// they do throws.
#pragma once
#include <cstdint>

#include "activex/operations/outcome.h"

namespace zidav {

// Gzips the srcLen bytes at src into dst. On entry *dstLen is how many bytes
// dst takes; dst may be null only when that is 0 (a size probe).
//   E_FAIL        kEmptySource: src null or srcLen 0; *dstLen untouched.
//   E_POINTER     kNullResult: dstLen null (source not empty).
//   S_OK          the member fits: copied, *dstLen = its length.
//   E_FAIL        kDestinationTooSmall: nothing copied, *dstLen = its length.
//   E_OUTOFMEMORY kOutOfMemory: the codec found no storage; *dstLen untouched.
Outcome GZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                 uint32_t* dstLen) noexcept;

// As GZipData, turning one gzip member or the first entry of a zip file back
// into its bytes. Input that is neither, or fails its checks, gives S_OK
// with *dstLen = 0.
Outcome UnGZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                   uint32_t* dstLen) noexcept;

// Storage for a result text that the operation writes in place, so that
// the text is not built elsewhere and copied in.
class TextDestination {
public:
    // Room for length characters and a NUL, valid until the destination is
    // destroyed; null when it cannot be had. Must not throw.
    virtual char16_t* Reserve(uint32_t length) = 0;

protected:
    ~TextDestination() = default;
};

// The base64 text of one gzip member of text (up to its first NUL, in the
// thread's ANSI code page; null is the empty text), written into the
// destination's storage.
//   E_POINTER     kNullResult (no destination), before any work.
//   E_FAIL        kEmptyText (after the debug line).
//   E_OUTOFMEMORY kOutOfMemory, also when Reserve answers null.
//   E_INVALIDARG  kTooLarge, or kTextNotConvertible.
// On failure the destination's storage holds nothing that counts.
Outcome GZipBase64(const char16_t* text, TextDestination* result) noexcept;

// The reverse of GZipBase64: base64 text to the text that was compressed.
//   E_POINTER     kNullResult, before any work.
//   E_FAIL        kEmptyText, or kNotBase64 for text the decoder refuses or
//                 that decodes to no bytes (after the debug line).
//   S_OK with an empty text for decoded bytes that are no gzip member or
//                 zip entry.
//   E_OUTOFMEMORY, E_INVALIDARG as for GZipBase64.
Outcome UnGZipBase64(const char16_t* text, TextDestination* result) noexcept;

}  // namespace zidav
