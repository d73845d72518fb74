// Writing all of a buffer to a file descriptor.
#include "host/descriptor.h"

#include <poll.h>

#include <cerrno>

namespace host {

// Returns 0 only after every byte is out, or the errno of the first failure; an EINTR or an EAGAIN
// is not a failure.
int write_all(int descriptor, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A full non-blocking descriptor is waited on with poll, with no timeout, and then the
            // write is tried again.
            if (errno == EAGAIN) {
                pollfd request{descriptor, POLLOUT, 0};
                poll(&request, 1, -1);
                continue;
            }
            return errno;
        }
        // Without this, a write that takes nothing would loop forever on the same bytes.
        if (written == 0)
            return EIO;
        // A partial write moves on past what was taken: with 10 bytes asked and 4 written, 6
        // remain for the next write.
        next += written;
        size -= std::size_t(written);
    }
    return 0;
}

}  // namespace host
