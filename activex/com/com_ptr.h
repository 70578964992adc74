// RAII owners for COM interface references and BSTRs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

#include "activex/base/handles_win32.h"
#include "core/unique_handle.h"

namespace zidav {

// One reference to a COM interface. Constructing or resetting from a raw
// pointer takes a new reference; attach() adopts one the caller already has.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* raw) : p(raw) {
        if (p)
            p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p) {}
    ComPtr(ComPtr&& other) noexcept : p(other.detach()) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p, other.p);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }

    // Releases the reference held and gives the slot for an out parameter.
    T** put() {
        reset();
        return &p;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // Hands the reference to the caller.
    T* detach() { return std::exchange(p, nullptr); }
    void attach(T* raw) {
        reset();
        p = raw;
    }
    void reset(T* raw = nullptr) {
        if (raw)
            raw->AddRef();
        T* old = p;
        p = raw;
        if (old)
            old->Release();
    }

    template <class U>
    HRESULT query(REFIID riid, ComPtr<U>* out) const {
        return p->QueryInterface(riid, out->put_void());
    }

private:
    T* p = nullptr;
};

}  // namespace zidav
