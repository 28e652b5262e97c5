// Owns one reference to a COM interface, released on every way out of scope.
#pragma once

#include <utility>

namespace tovin {

template <typename Interface>
class ComReference {
public:
    ComReference() = default;
    explicit ComReference(Interface* pointer) : pointer_(pointer) {}
    ComReference(ComReference&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComReference& operator=(ComReference&& other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComReference() {
        if (pointer_) pointer_->Release();
    }

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For out-arguments: whatever was held is released first.
    Interface** Receive() {
        *this = ComReference();
        return &pointer_;
    }

private:
    Interface* pointer_ = nullptr;
};

}  // namespace tovin
