// The control's four operations over the compression core.
#include "gzip_operations.h"

#include <climits>
#include <cstring>

#include "base64.h"
#include "core_alloc.h"
#include "debug_output.h"
#include "gzip_compressor.h"
#include "gzip_decompressor.h"
#include "text_seam.h"
#include "unique_handle.h"

namespace zidav {
namespace {
// The one diagnostic line: "the output buffer provided is too small".
const char16_t kBufferTooSmall[] = u"提供的输出缓冲区太小!";

// Every size the operations compute stays within what a BSTR and the
// conversion functions take: the signed 32-bit range.
const uint64_t kMaxSize = INT_MAX;

// A work block from the core's allocator, so that tests can make it fail;
// freed on every path out.
void FreeBytes(unsigned char* block) noexcept {
    CoreFree(block);
}
using Block = UniqueNullHandle<unsigned char*, &FreeBytes>;

Block NewBlock(uint32_t size) {
    return Block(static_cast<unsigned char*>(CoreMalloc(size)));
}

// The caller-buffer contract, once the codec has run: copies a result that
// fits and writes its length back either way. A null destination takes nothing.
template <typename Codec>
HRESULT Deliver(const Codec& codec, unsigned char* dst, uint32_t* dstLen) {
    const uint32_t m = codec.GetLength();
    const bool fits = m <= *dstLen && (m == 0 || dst != nullptr);
    if (fits && m != 0)
        std::memcpy(dst, codec.GetData(), m);
    *dstLen = m;
    return fits ? S_OK : E_FAIL;
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs one codec over a whole source into the caller's buffer. The codec's
// bool is not consulted: a failure leaves its length at 0, which is what the
// caller sees (an empty result).
template <typename Codec, typename Run>
HRESULT RunIntoBuffer(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                      uint32_t* dstLen, Codec& codec, Run run) {
    if (src == nullptr || srcLen == 0)
        return E_FAIL;
    if (dstLen == nullptr)
        return E_POINTER;
    (void)run(codec, src, srcLen);
    return Deliver(codec, dst, dstLen);
}

// Converts text to its narrow form and obtains a work block of its length
// plus headroom; size receives the block's size.
HRESULT PrepareWork(const char16_t* text, uint32_t headroom, std::string& narrow, Block& block,
                    uint32_t& size) {
    const HRESULT hr = WideToAnsi(text, narrow);
    if (FAILED(hr))
        return hr;
    if (static_cast<uint64_t>(narrow.size()) + headroom > kMaxSize)
        return E_INVALIDARG;
    size = static_cast<uint32_t>(narrow.size() + headroom);
    block = NewBlock(size);
    return block ? S_OK : E_OUTOFMEMORY;
}

// Hands the n narrow bytes to the caller as UTF-16 text.
HRESULT DeliverText(const std::string& narrow, uint32_t n, std::u16string* result) {
    std::u16string wide;
    const HRESULT hr = AnsiToWide(Bytes(narrow), n, wide);
    if (FAILED(hr))
        return hr;
    *result = std::move(wide);
    return S_OK;
}
}  // namespace

HRESULT GZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst, uint32_t* dstLen) {
    try {
        GZipCompressor compressor(-1, 0);
        return RunIntoBuffer(
            src, srcLen, dst, dstLen, compressor,
            [](GZipCompressor& c, const unsigned char* p, uint32_t n) { return c.Compress(p, n); });
    } catch (...) {
        return HResultFromCaught();
    }
}

HRESULT UnGZipData(const unsigned char* src, uint32_t srcLen, unsigned char* dst,
                   uint32_t* dstLen) {
    try {
        GZipDecompressor decompressor;
        return RunIntoBuffer(src, srcLen, dst, dstLen, decompressor,
                             [](GZipDecompressor& d, const unsigned char* p, uint32_t n) {
                                 return d.Decompress(p, n);
                             });
    } catch (...) {
        return HResultFromCaught();
    }
}

HRESULT GZipBase64(const char16_t* text, std::u16string* result) {
    if (result == nullptr)
        return E_POINTER;
    // A string of its own, so that *result is untouched on failure.
    struct String final : TextDestination {
        char16_t* Reserve(uint32_t length) override {
            storage.resize(length);
            return &storage[0];
        }
        std::u16string storage;
    } out;
    const HRESULT hr = GZipBase64(text, out);
    if (SUCCEEDED(hr))
        result->swap(out.storage);
    return hr;
}

HRESULT GZipBase64(const char16_t* text, TextDestination& result) {
    try {
        std::string narrow;
        Block block;
        uint32_t capacity = 0;
        HRESULT hr = PrepareWork(text, 128, narrow, block, capacity);
        if (FAILED(hr))
            return hr;
        const uint32_t n = static_cast<uint32_t>(narrow.size());
        uint32_t m = capacity;
        GZipCompressor compressor(-1, 0);
        hr = RunIntoBuffer(
            Bytes(narrow), n, block.get(), &m, compressor,
            [](GZipCompressor& c, const unsigned char* p, uint32_t k) { return c.Compress(p, k); });
        const unsigned char* member = block.get();
        if (FAILED(hr) && m > capacity) {
            // Incompressible text outgrows the headroom; the compressor
            // still holds the whole member, so it is encoded from there.
            if (m > kMaxSize)
                return E_INVALIDARG;
            member = compressor.GetData();
            hr = S_OK;
        }
        if (FAILED(hr)) {
            DebugOutput(kBufferTooSmall);
            return E_FAIL;
        }
        // Text that is not empty never gives an empty member: zlib or the
        // codec's storage failed.
        if (m == 0)
            return E_OUTOFMEMORY;

        const uint64_t textLength = 4 * ((static_cast<uint64_t>(m) + 2) / 3);
        if (textLength + 1 > kMaxSize)
            return E_INVALIDARG;
        char16_t* wide = result.Reserve(static_cast<uint32_t>(textLength));
        if (wide == nullptr)
            return E_OUTOFMEMORY;
        // Base64 is ASCII, which every ANSI code page keeps as it is: the
        // text is encoded into the result's own storage and widened there,
        // from the end, where no byte is overwritten before it is read.
        char* ascii = reinterpret_cast<char*>(wide);
        uint32_t written = static_cast<uint32_t>(textLength);
        if (Base64Encode(member, m, ascii, &written) != 0) {
            DebugOutput(kBufferTooSmall);
            return E_FAIL;
        }
        for (uint32_t i = written; i-- > 0;)
            wide[i] = static_cast<unsigned char>(ascii[i]);
        wide[written] = 0;
        return S_OK;
    } catch (...) {
        return HResultFromCaught();
    }
}

HRESULT UnGZipBase64(const char16_t* text, std::u16string* result) {
    if (result == nullptr)
        return E_POINTER;
    try {
        std::string narrow;
        Block block;
        uint32_t decoded = 0;
        HRESULT hr = PrepareWork(text, 1, narrow, block, decoded);
        if (FAILED(hr))
            return hr;
        const uint32_t n = static_cast<uint32_t>(narrow.size());
        if (Base64Decode(narrow.data(), n, block.get(), &decoded) != 0) {
            DebugOutput(kBufferTooSmall);
            return E_FAIL;
        }

        // The decompressed size is not known in advance: a size probe first,
        // then the real pass into exactly that much.
        uint32_t required = 0;
        (void)UnGZipData(block.get(), decoded, nullptr, &required);
        if (static_cast<uint64_t>(required) + 1 > kMaxSize)
            return E_INVALIDARG;
        narrow.resize(static_cast<size_t>(required) + 1);
        hr = UnGZipData(block.get(), decoded, reinterpret_cast<unsigned char*>(&narrow[0]),
                        &required);
        if (FAILED(hr)) {
            DebugOutput(kBufferTooSmall);
            return E_FAIL;
        }
        block.reset();
        return DeliverText(narrow, required, result);
    } catch (...) {
        return HResultFromCaught();
    }
}

}  // namespace zidav
