// Text in the core's storage: the one text holder of both faces.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>

#include "core/core_alloc.h"
#include "core/core_block.h"

namespace zidav {

// Characters in CoreMalloc storage with a NUL behind them: how both faces
// hold the texts they make on their way (the ActiveX operations' narrow and
// wide texts, the plug-in's attributes). Nothing here throws: storage that
// cannot be had is an answer, never an exception, since an exception thrown
// for want of storage needs storage of its own (see docs/platform-notes.md).
template <class Char>
class CoreChars {
public:
    CoreChars() = default;
    CoreChars(const CoreChars&) = delete;
    CoreChars& operator=(const CoreChars&) = delete;

    // Room for n characters and the NUL in place of what was held, its
    // length n; the caller writes the n characters. Null, keeping what was
    // held, when storage cannot be had.
    Char* Reserve(std::size_t n) noexcept {
        if (n >= static_cast<std::size_t>(-1) / sizeof(Char))
            return nullptr;
        CoreBlock<Char> fresh(static_cast<Char*>(CoreMalloc((n + 1) * sizeof(Char))));
        if (!fresh)
            return nullptr;
        fresh.get()[n] = 0;
        block.reset(fresh.release());
        length = n;
        return block.get();
    }
    // A copy of the n characters at text in place of what was held (n == 0:
    // the empty text). False, keeping what was held, when storage cannot be
    // had.
    bool Assign(const Char* text, std::size_t n) noexcept {
        // Copied before what was held is freed: text may lie in it.
        CoreChars copy;
        Char* room = copy.Reserve(n);
        if (room == nullptr)
            return false;
        if (n != 0)
            std::memcpy(room, text, n * sizeof(Char));
        Swap(copy);
        return true;
    }
    // The same for a text up to its first NUL.
    bool Assign(const Char* text) noexcept {
        return Assign(text, std::char_traits<Char>::length(text));
    }
    // Shortens the text to n characters (n no more than its length).
    void Truncate(std::size_t n) noexcept {
        if (block && n <= length) {
            length = n;
            block.get()[n] = 0;
        }
    }
    void Clear() noexcept {
        block.reset();
        length = 0;
    }
    void Swap(CoreChars& other) noexcept {
        Char* mine = block.release();
        block.reset(other.block.release());
        other.block.reset(mine);
        const std::size_t n = length;
        length = other.length;
        other.length = n;
    }

    // The characters with the NUL behind them; the empty text when none are held.
    const Char* data() const noexcept { return block ? block.get() : kNone; }
    std::size_t size() const noexcept { return length; }
    bool empty() const noexcept { return length == 0; }

private:
    static constexpr Char kNone[1] = {};
    CoreBlock<Char> block;
    std::size_t length = 0;
};

}  // namespace zidav
