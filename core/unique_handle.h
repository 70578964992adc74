// One owner for every C handle: a handle and the function that closes it.
#pragma once
#include <utility>

namespace zidav {

// Traits give the handle's "none" value and how to close one:
//   struct Traits { static Handle Invalid() noexcept; static void Close(Handle) noexcept; };
// The owner closes what it holds when it is destroyed or reset, and is moved,
// never copied.
template <class Handle, class Traits>
class UniqueHandle {
public:
    UniqueHandle() noexcept : handle(Traits::Invalid()) {}
    explicit UniqueHandle(Handle owned) noexcept : handle(owned) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Handle get() const noexcept { return handle; }
    explicit operator bool() const noexcept { return handle != Traits::Invalid(); }

    // Closes what is held and takes owned instead.
    void reset(Handle owned = Traits::Invalid()) noexcept {
        Handle old = std::exchange(handle, owned);
        if (old != Traits::Invalid())
            Traits::Close(old);
    }
    // Hands the handle out; the owner then holds none.
    Handle release() noexcept { return std::exchange(handle, Traits::Invalid()); }
    // For out parameters: closes what is held and gives the slot to fill.
    Handle* put() noexcept {
        reset();
        return &handle;
    }

private:
    Handle handle;
};

// Traits for the common case: null is "none" and Close is a plain function.
template <class Handle, auto CloseFn>
struct NullHandleTraits {
    static Handle Invalid() noexcept { return Handle(); }
    static void Close(Handle h) noexcept { CloseFn(h); }
};

template <class Handle, auto CloseFn>
using UniqueNullHandle = UniqueHandle<Handle, NullHandleTraits<Handle, CloseFn>>;

}  // namespace zidav
