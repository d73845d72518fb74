// Drives A-P as the BDOS keeps them: host directories and disk images, user areas, the current drive and user, vectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdos/disk.h"
#include "bdos/image_drive.h"
#include "cpu/assertion.h"
#include "host/files.h"

namespace kavo {

class Drives {
public:
    // Opens the directory of every drive that paths maps (an empty path: not
    // mapped); the first drive whose directory cannot be opened, if any.
    std::optional<unsigned> open(const std::array<std::string, 16>& paths);

    // The drive (0-15) an FCB's drive byte names: 0 the current drive, 1-16
    // drives A-P; every other byte is A:.
    unsigned named_by(std::uint8_t drive_byte) const;
    // A: and every mapped drive exist.
    bool exists(unsigned drive) const;
    // The image drive a drive (0-15) is, or nullptr for a directory drive.
    ImageDrive* image(unsigned drive) const { return drive < images.size() ? images[drive].get() : nullptr; }

    // A drive's own directory, user 0's area: its mapped directory, or A:'s
    // for a drive without one.
    host::Directory& root(unsigned drive);
    // The host directory of a drive's user area: for user 0 the drive's own
    // directory, for users 1-31 its subdirectory named by the number ("3"),
    // or, while that is not made, a directory that holds nothing and takes
    // nothing. Valid until the next call for the same drive.
    host::Directory& user_area(unsigned drive, unsigned user_number);
    // The directory of a drive in the current user area.
    host::Directory& directory(unsigned drive) { return user_area(drive, user); }
    // Makes the current user area's subdirectory of a drive when it is
    // missing, before a file is made there.
    void make_user_area(unsigned drive);
    // The files of every user area of the drive (0-15) as they lie on its
    // disk: user 0's, then those of each user area that exists, in order.
    std::vector<DiskFile> disk_files(unsigned drive);
    // The host path of a CP/M-derived name (without its trailing dot) in a
    // drive's directory, as the user named that directory.
    std::string host_path(unsigned drive, std::string_view name) const;

    void log_in(unsigned drive) {
        KAVO_ASSERT(drive < 16);
        logged_in |= std::uint16_t(1u << drive);
    }
    // Logs out the drives of the vector's bits and makes them read-write.
    void reset(std::uint16_t drives) {
        logged_in &= std::uint16_t(~drives);
        write_protected &= std::uint16_t(~drives);
    }

    std::uint8_t current = 0;  // the current drive, 0-15
    std::uint8_t user = 0;     // the current user number, 0-31
    // Bit n for drive n: the drives selected since the last reset, and those
    // that function 28 made read-only.
    std::uint16_t logged_in = 0x0001;
    std::uint16_t write_protected = 0x0000;
    // The image drives the options map, each with its file system.
    std::array<std::unique_ptr<ImageDrive>, 16> images;
    static constexpr unsigned count = 16;

private:
    // The host directory of each mapped drive; A: without one is the
    // current directory, and every other drive without one reaches A:'s.
    std::array<std::optional<host::Directory>, count> directories;
    host::Directory current_directory;
    // The host paths of the drives as the options named them (empty: not
    // mapped), for messages.
    std::array<std::string, count> paths;
    // The subdirectory last opened for each drive's user area, and for which
    // user; kept only once it exists.
    struct UserArea {
        unsigned user = 0;
        std::optional<host::Directory> directory;
    };
    std::array<UserArea, count> user_areas;
    host::Directory absent_area = host::Directory::absent();
};

}  // namespace kavo
