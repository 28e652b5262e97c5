// Owns one reference to a COM interface, for the test host's own COM work.
#pragma once

#include <utility>

template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComRef() {
        if (pointer_) pointer_->Release();
    }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    Interface** Receive() {
        *this = ComRef();
        return &pointer_;
    }

private:
    Interface* pointer_ = nullptr;
};
