// Host files standing for the printer, the punch and the reader.
#include "host/devices.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

std::optional<DeviceFile> DeviceFile::open_for_appending(const std::string& path) {
    // With O_APPEND each write lands at the file's current end, even when something else writes to
    // the file too. O_NOCTTY keeps a terminal path from becoming the process's controlling
    // terminal.
    Descriptor descriptor(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!descriptor.is_open())
        return std::nullopt;
    return DeviceFile(std::move(descriptor));
}

std::optional<DeviceFile> DeviceFile::open_for_reading(const std::string& path) {
    Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!descriptor.is_open())
        return std::nullopt;
    // A directory opens for reading, but holds no bytes to read.
    struct stat status {};
    // Only a directory is refused; if fstat itself fails, the file is kept.
    if (fstat(descriptor.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        descriptor.close();
        // Set so the caller's message can name the reason, as it can for a failed open.
        errno = EISDIR;
        return std::nullopt;
    }
    return DeviceFile(std::move(descriptor));
}

bool DeviceFile::write_byte(std::uint8_t byte) {
    // Once refused, later bytes are dropped but reported as taken, so the caller hears of the
    // refusal once.
    if (refused)
        return true;
    for (;;) {
        const ssize_t count = ::write(descriptor.get(), &byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        // Any count but 1 (an error, or nothing written) marks the file refused for the rest of
        // the run.
        refused = count != 1;
        return !refused;
    }
}

std::optional<std::uint8_t> DeviceFile::read_byte() {
    // The 512-byte block is refilled only once every byte of it has been handed out. End of file
    // and a read error both give nothing, and the next call tries read again.
    while (ahead_start == ahead_end) {
        const ssize_t count = ::read(descriptor.get(), ahead.data(), ahead.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        ahead_start = 0;
        ahead_end = std::size_t(count);
    }
    return ahead[ahead_start++];
}

}  // namespace host
