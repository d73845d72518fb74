// The disk system: drives and user areas on host directories, the BDOS functions that select, reset and measure disks.
#include "bdos/disk.h"

#include <algorithm>
#include <string>

#include "bdos/bdos.h"
#include "bdos/memory_map.h"

namespace kavo {

namespace disk {

std::uint64_t blocks_of(std::uint64_t size) { return size / block_size + (size % block_size != 0); }

std::uint64_t directory_entries_of(std::uint64_t size) {
    return std::max<std::uint64_t>(1, (blocks_of(size) + blocks_per_entry - 1) / blocks_per_entry);
}

void lay_out(std::vector<DiskFile>& files) {
    unsigned blocks_in_use = directory_blocks, entries_in_use = 0;
    for (DiskFile& file : files) {
        const std::uint64_t file_blocks = blocks_of(file.entry.size);
        const std::uint64_t file_entries = directory_entries_of(file.entry.size);
        if (file_blocks > blocks - blocks_in_use || file_entries > directory_entries - entries_in_use)
            continue;
        file.first_block = std::uint16_t(blocks_in_use);
        blocks_in_use += unsigned(file_blocks);
        entries_in_use += unsigned(file_entries);
    }
}

}  // namespace disk

// User areas share the disk, as on CP/M: their files lie after user 0's.
// User area n is the subdirectory n (1-31) of the drive's directory.
std::vector<DiskFile> Bdos::disk_files(unsigned drive) {
    std::vector<DiskFile> files;
    const host::Directory& root = drive_root(drive);
    for (unsigned user = 0; user < 32; ++user) {
        const std::optional<host::Directory> area =
            user == 0 ? std::nullopt : root.open_subdirectory(std::to_string(user));
        if (user != 0 && !area)
            continue;
        for (host::DirectoryEntry& entry : (user == 0 ? root : *area).files())
            files.push_back({std::move(entry), std::uint8_t(user), std::nullopt});
    }
    disk::lay_out(files);
    return files;
}

// The blocks of the files that lie on the disk, of every user area, are in
// use, as lay_out places them; so are as many of the last blocks as the host
// file system has no room for, so that the free blocks are what the drive
// can still take.
void Bdos::fill_allocation_vector(unsigned drive) {
    unsigned in_use = disk::directory_blocks;
    for (const DiskFile& file : disk_files(drive)) {
        if (file.first_block)
            in_use += unsigned(disk::blocks_of(file.entry.size));
    }
    unsigned free = disk::blocks - in_use;
    if (const std::optional<std::uint64_t> host_free = drive_root(drive).free_bytes())
        free = unsigned(std::min<std::uint64_t>(free, *host_free / disk::block_size));
    std::uint8_t* vector = &memory[address::allocation_vector];
    std::fill_n(vector, address::allocation_vector_size, 0);
    for (unsigned block = 0; block < disk::blocks; ++block) {
        if (block < in_use || block >= in_use + free)
            vector[block / 8] |= std::uint8_t(0x80 >> block % 8);
    }
}

std::uint16_t Bdos::get_allocation_vector(Request&) {
    install_disk_tables(current_drive);
    return address::allocation_vector;
}

std::uint16_t Bdos::get_disk_parameters(Request&) {
    install_disk_tables(current_drive);
    return address::disk_parameter_block;
}

// Drives A-P exist; selecting another answers 0xFF and leaves the current
// drive as it was. An unmapped drive is selected too, so that a program that
// then names the current drive names it, and cannot change files in A:'s
// directory by mistake (see may_change). A selected drive is logged in.
std::uint16_t Bdos::select_disk(Request& request) {
    const unsigned drive = request.e();
    if (drive >= drive_directories.size())
        return 0xFF;
    current_drive = std::uint8_t(drive);
    log_in(drive);
    return 0x00;
}

// Bit n for drive n: the drives selected since the last reset.
std::uint16_t Bdos::return_login_vector(Request&) { return logged_in; }

std::uint16_t Bdos::return_current_disk(Request&) { return current_drive; }

std::uint16_t Bdos::set_dma_address(Request& request) {
    dma_address = request.de;
    return 0xFF;
}

// Bit n for drive n: the drives function 28 protected since the last reset,
// and the read-only image drives. (Unmapped drives refuse changes by
// themselves; they are not in it.)
std::uint16_t Bdos::get_read_only_vector(Request&) {
    std::uint16_t vector = write_protected;
    for (unsigned drive = 0; drive < image_drives.size(); ++drive)
        if (image_drives[drive] && image_drives[drive]->is_read_only())
            vector |= std::uint16_t(1u << drive);
    return vector;
}

// The current drive becomes read-only until function 13 or 37 resets it.
std::uint16_t Bdos::write_protect_disk(Request&) {
    write_protected |= std::uint16_t(1u << current_drive);
    return 0x00;
}

// User numbers are 0-31: CP/M 2.2 keeps the low five bits of E.
std::uint16_t Bdos::get_set_user_code(Request& request) {
    if (request.e() != 0xFF)
        user_code = request.e() & 0x1F;
    return user_code;
}

unsigned Bdos::fcb_drive(std::uint8_t drive_byte) const {
    const unsigned drive = drive_byte == 0 ? current_drive : drive_byte - 1u;
    return drive < drive_directories.size() ? drive : 0;
}

// CP/M ends a run with "R/O" when a program changes a write-protected disk:
// one that function 28 protected, or an unmapped drive, as it reaches the
// directory of A:.
bool Bdos::may_change(unsigned drive) {
    if (write_protected & 1u << drive) {
        end_with_disk_error(drive, "R/O", DiskError::read_only_disk);
        return false;
    }
    if (drive_exists(drive))
        return true;
    const std::string explanation = std::string("kavo: drive ") + char('A' + drive) +
                                    ": is not mapped; map it with --drive " + char('A' + drive) + "=DIR";
    end_with_disk_error(drive, "R/O", DiskError::read_only_disk, explanation.c_str());
    return false;
}

std::string Bdos::host_path(unsigned drive, std::string_view name) const {
    std::string path(name.ends_with('.') ? name.substr(0, name.size() - 1) : name);
    const std::string& directory = drive_paths[drive_directories[drive] ? drive : 0];
    if (!directory.empty())
        path.insert(0, directory.ends_with('/') ? directory : directory + '/');
    return path;
}

bool Bdos::open_drives(const std::array<std::string, 16>& paths) {
    drive_paths = paths;
    for (unsigned drive = 0; drive < drive_directories.size(); ++drive) {
        const std::string& path = paths[drive];
        if (path.empty())
            continue;
        drive_directories[drive] = host::Directory::open(path);
        if (!drive_directories[drive]) {
            console.message("Drive %c: %s is not a directory.\n", char('A' + drive), path.c_str());
            return false;
        }
    }
    return true;
}

bool Bdos::drive_exists(unsigned drive) const {
    return drive == 0 || (drive < drive_directories.size() && (drive_directories[drive] || image_drives[drive]));
}

host::Directory& Bdos::drive_root(unsigned drive) {
    if (drive < drive_directories.size() && drive_directories[drive])
        return *drive_directories[drive];
    return drive_directories[0] ? *drive_directories[0] : current_directory;
}

host::Directory& Bdos::user_area(unsigned drive, unsigned user) {
    host::Directory& root = drive_root(drive);
    if (user == 0)
        return root;
    UserArea& area = user_areas[drive % user_areas.size()];
    if (area.user != user || !area.directory) {
        area.user = user;
        area.directory = root.open_subdirectory(std::to_string(user));
    }
    return area.directory ? *area.directory : absent_area;
}

void Bdos::make_user_area(unsigned drive) {
    if (user_code == 0)
        return;
    UserArea& area = user_areas[drive % user_areas.size()];
    area.user = user_code;
    area.directory = drive_root(drive).make_subdirectory(std::to_string(user_code));
}

// Open files stay open: a program may go on with them, as it may on CP/M
// after a reset that found the same disks.
// As CP/M 2.2's: every drive read-write and logged out but A:, which becomes
// current. Open files, the DMA address and a search go on (WordStar resets
// the disks with its files open).
std::uint16_t Bdos::reset_disk_system(Request&) {
    for (const auto& image : image_drives)
        if (image)
            image->log_in();
    current_drive = 0;
    reset_drives(0xFFFF);
    log_in(0);
    return 0x00;
}

void Bdos::reset_drives(std::uint16_t drives) {
    logged_in &= std::uint16_t(~drives);
    write_protected &= std::uint16_t(~drives);
}

// The drives of DE's bits are logged out and read-write again, the image
// drives among them logged in again; the current drive stays logged in.
// Open files stay open.
std::uint16_t Bdos::reset_drive(Request& request) {
    reset_drives(request.de);
    log_in(current_drive);
    for (unsigned drive = 0; drive < image_drives.size(); ++drive)
        if (image_drives[drive] && (request.de >> drive & 1))
            image_drives[drive]->log_in();
    return 0x00;
}

}  // namespace kavo
