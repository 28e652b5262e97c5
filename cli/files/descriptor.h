// An open file descriptor as a value that closes it.
#pragma once

#include <unistd.h>

#include <string>

namespace tovincli {

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A path that names the descriptor's open file itself, for a library that
// takes only a path: opening it opens that file, whatever its name leads to
// now (Linux's /proc/self/fd).
inline std::string PathOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace tovincli
