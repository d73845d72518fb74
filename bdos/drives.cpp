// Drives A-P on host directories: which are mapped, their user areas as numbered subdirectories, their files on a disk.
#include "bdos/drives.h"

namespace kavo {

// Keeps every path first, for messages, then stops at the first directory that fails to open;
// drives after it stay unopened.
std::optional<unsigned> Drives::open(const std::array<std::string, 16>& mapped) {
    paths = mapped;
    for (unsigned drive = 0; drive < count; ++drive) {
        if (paths[drive].empty())
            continue;
        directories[drive] = host::Directory::open(paths[drive]);
        if (!directories[drive])
            return drive;
    }
    return std::nullopt;
}

unsigned Drives::named_by(std::uint8_t drive_byte) const {
    // Drive bytes 1-16 count from A:, so 3 is C: (2); 17 gives 16, past P:, and falls back to A:.
    const unsigned drive = drive_byte == 0 ? current : drive_byte - 1u;
    return drive < count ? drive : 0;
}

bool Drives::exists(unsigned drive) const {
    // A: always exists, even unmapped, because root falls back to the current directory for it.
    return drive == 0 || (drive < count && (directories[drive] || images[drive]));
}

host::Directory& Drives::root(unsigned drive) {
    if (drive < count && directories[drive])
        return *directories[drive];
    return directories[0] ? *directories[0] : current_directory;
}

host::Directory& Drives::user_area(unsigned drive, unsigned user_number) {
    host::Directory& drive_root = root(drive);
    if (user_number == 0)
        return drive_root;
    // One cached subdirectory per drive: switching user reopens it, and a failed open is retried,
    // so a subdirectory made since is found.
    UserArea& area = user_areas[drive % count];
    if (area.user != user_number || !area.directory) {
        area.user = user_number;
        area.directory = drive_root.open_subdirectory(std::to_string(user_number));
    }
    return area.directory ? *area.directory : absent_area;
}

void Drives::make_user_area(unsigned drive) {
    // User 0 is the drive's own directory, so there is nothing to make.
    if (user == 0)
        return;
    UserArea& area = user_areas[drive % count];
    area.user = user;
    area.directory = root(drive).make_subdirectory(std::to_string(user));
}

// User areas share the disk, as on CP/M: their files lie after user 0's.
std::vector<DiskFile> Drives::disk_files(unsigned drive) {
    std::vector<DiskFile> files;
    const host::Directory& drive_root = root(drive);
    // The order, user 0 then 1-31 ascending, is the order lay_out gives out blocks, so lower user
    // areas' files are placed first.
    for (unsigned user_number = 0; user_number < 32; ++user_number) {
        const std::optional<host::Directory> area =
            user_number == 0 ? std::nullopt : drive_root.open_subdirectory(std::to_string(user_number));
        if (user_number != 0 && !area)
            continue;
        for (host::DirectoryEntry& entry : (user_number == 0 ? drive_root : *area).files())
            files.push_back({std::move(entry), std::uint8_t(user_number), std::nullopt});
    }
    disk::lay_out(files);
    return files;
}

std::string Drives::host_path(unsigned drive, std::string_view name) const {
    // "README." becomes "README"; a drive without its own directory reports A:'s path, and an
    // empty path leaves the bare name.
    std::string path(name.ends_with('.') ? name.substr(0, name.size() - 1) : name);
    const std::string& directory = paths[directories[drive] ? drive : 0];
    if (!directory.empty())
        path.insert(0, directory.ends_with('/') ? directory : directory + '/');
    return path;
}

}  // namespace kavo
