// RAII owners for COM interface references and BSTRs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace zidav {

// One reference to a COM interface. Constructing or resetting from a raw
// pointer takes a new reference; attach() adopts one the caller already has.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(other.detach()) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Releases the reference held and gives the slot for an out parameter.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // Hands the reference to the caller.
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void attach(T* p) {
        reset();
        p_ = p;
    }
    void reset(T* p = nullptr) {
        if (p)
            p->AddRef();
        T* old = p_;
        p_ = p;
        if (old)
            old->Release();
    }

    template <class U>
    HRESULT query(REFIID riid, ComPtr<U>* out) const {
        return p_->QueryInterface(riid, out->put_void());
    }

private:
    T* p_ = nullptr;
};

// One BSTR, freed with SysFreeString.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : s_(text ? SysAllocString(text) : nullptr) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : s_(other.detach()) {}
    Bstr& operator=(Bstr&& other) noexcept {
        reset(other.detach());
        return *this;
    }
    ~Bstr() { reset(); }

    BSTR get() const { return s_; }
    BSTR* put() {
        reset();
        return &s_;
    }
    BSTR detach() {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    void reset(BSTR s = nullptr) {
        if (s_)
            SysFreeString(s_);
        s_ = s;
    }

private:
    BSTR s_ = nullptr;
};

}  // namespace zidav
