// An owning COM interface pointer: releases what it holds.
#pragma once

#include <unknwn.h>

#include <utility>

namespace quelvar::com {

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr &other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPtr(ComPtr &&other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }

    // Takes a new reference to `pointer` (which may be null).
    static ComPtr copy(T *pointer) {
        ComPtr result;
        result.pointer_ = pointer;
        if (pointer) pointer->AddRef();
        return result;
    }

    T *get() const { return pointer_; }
    T *operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For functions that hand out a reference: releases the old one first.
    T **put() {
        reset();
        return &pointer_;
    }
    void **put_void() { return reinterpret_cast<void **>(put()); }

    // Gives the reference to the caller (e.g. into an out-parameter).
    T *detach() { return std::exchange(pointer_, nullptr); }

    void reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }

private:
    T *pointer_ = nullptr;
};

} // namespace quelvar::com
