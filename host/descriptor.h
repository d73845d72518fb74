// File descriptors: the owner of one, which closes it at its end and moves but never copies, and writing all of a
// buffer to one.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace host {

// A descriptor, or a negative number that stands for none (or for what a
// call like openat takes a negative number for); only a descriptor is
// closed. A moved-from owner holds none.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int number) : number(number) {}
    Descriptor(Descriptor&& other) noexcept : number(std::exchange(other.number, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            number = std::exchange(other.number, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return number; }
    bool is_open() const { return number >= 0; }

    // Closes the descriptor, if there is one; afterwards there is none. On
    // Linux the descriptor is gone even when close reports an error, so
    // there is nothing to retry.
    void close() {
        if (number >= 0)
            ::close(std::exchange(number, -1));
    }

private:
    int number = -1;
};

// Writes all of data to descriptor; the errno of the failure, or 0. A
// descriptor left non-blocking by someone else is waited for, not given up;
// a write that takes nothing fails with EIO. Safe in a signal handler.
int write_all(int descriptor, const void* data, std::size_t size);
inline int write_all(int descriptor, std::string_view text) { return write_all(descriptor, text.data(), text.size()); }

}  // namespace host
