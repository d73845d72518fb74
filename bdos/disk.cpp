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

// The blocks of the files that lie on the disk, of every user area, are in
// use, as lay_out places them; so are as many of the last blocks as the host
// file system has no room for, so that the free blocks are what the drive
// can still take.
void Bdos::fill_allocation_vector(unsigned drive) {
    unsigned in_use = disk::directory_blocks;
    for (const DiskFile& file : drives.disk_files(drive)) {
        if (file.first_block)
            in_use += unsigned(disk::blocks_of(file.entry.size));
    }
    unsigned free = disk::blocks - in_use;
    if (const std::optional<std::uint64_t> host_free = drives.root(drive).free_bytes())
        free = unsigned(std::min<std::uint64_t>(free, *host_free / disk::block_size));
    std::uint8_t* vector = &memory[address::allocation_vector];
    std::fill_n(vector, address::allocation_vector_size, 0);
    for (unsigned block = 0; block < disk::blocks; ++block) {
        if (block < in_use || block >= in_use + free)
            vector[block / 8] |= std::uint8_t(0x80 >> block % 8);
    }
}

Reply Bdos::get_allocation_vector(Request) {
    install_disk_tables(drives.current);
    return address::allocation_vector;
}

Reply Bdos::get_disk_parameters(Request) {
    install_disk_tables(drives.current);
    return address::disk_parameter_block;
}

// Drives A-P exist; selecting another answers 0xFF and leaves the current
// drive as it was. An unmapped drive is selected too, so that a program that
// then names the current drive names it, and cannot change files in A:'s
// directory by mistake (see may_change). A selected drive is logged in.
Reply Bdos::select_disk(Request request) {
    const unsigned drive = request.e();
    if (drive >= Drives::count)
        return 0xFF;
    drives.current = std::uint8_t(drive);
    drives.log_in(drive);
    return 0x00;
}

// Bit n for drive n: the drives selected since the last reset.
Reply Bdos::return_login_vector(Request) { return drives.logged_in; }

Reply Bdos::return_current_disk(Request) { return drives.current; }

Reply Bdos::set_dma_address(Request request) {
    dma_address = request.de;
    return 0xFF;
}

// Bit n for drive n: the drives function 28 protected since the last reset,
// and the read-only image drives. (Unmapped drives refuse changes by
// themselves; they are not in it.)
Reply Bdos::get_read_only_vector(Request) {
    std::uint16_t vector = drives.write_protected;
    for (unsigned drive = 0; drive < drives.images.size(); ++drive)
        if (drives.images[drive] && drives.images[drive]->is_read_only())
            vector |= std::uint16_t(1u << drive);
    return vector;
}

// The current drive becomes read-only until function 13 or 37 resets it.
Reply Bdos::write_protect_disk(Request) {
    drives.write_protected |= std::uint16_t(1u << drives.current);
    return 0x00;
}

// User numbers are 0-31: CP/M 2.2 keeps the low five bits of E.
Reply Bdos::get_set_user_code(Request request) {
    if (request.e() != 0xFF)
        drives.user = request.e() & 0x1F;
    return drives.user;
}

// CP/M ends a run with "R/O" when a program changes a write-protected disk:
// one that function 28 protected, or an unmapped drive, as it reaches the
// directory of A:.
bool Bdos::may_change(unsigned drive) {
    if (drives.write_protected & 1u << drive) {
        end_with_disk_error(drive, "R/O", DiskError::read_only_disk);
        return false;
    }
    if (drives.exists(drive))
        return true;
    const std::string explanation = std::string("kavo: drive ") + char('A' + drive) +
                                    ": is not mapped; map it with --drive " + char('A' + drive) + "=DIR";
    end_with_disk_error(drive, "R/O", DiskError::read_only_disk, explanation.c_str());
    return false;
}

bool Bdos::open_drives(const std::array<std::string, 16>& paths) {
    const std::optional<unsigned> failed = drives.open(paths);
    if (failed)
        console.message("Drive %c: %s is not a directory.\n", char('A' + *failed), paths[*failed].c_str());
    return !failed;
}

// Open files stay open: a program may go on with them, as it may on CP/M
// after a reset that found the same disks.
// As CP/M 2.2's: every drive read-write and logged out but A:, which becomes
// current. Open files, the DMA address and a search go on (WordStar resets
// the disks with its files open).
Reply Bdos::reset_disk_system(Request) {
    for (const auto& image : drives.images)
        if (image)
            image->log_in();
    drives.current = 0;
    drives.reset(0xFFFF);
    drives.log_in(0);
    return 0x00;
}

// The drives of DE's bits are logged out and read-write again, the image
// drives among them logged in again; the current drive stays logged in.
// Open files stay open.
Reply Bdos::reset_drive(Request request) {
    drives.reset(request.de);
    drives.log_in(drives.current);
    for (unsigned drive = 0; drive < drives.images.size(); ++drive)
        if (drives.images[drive] && (request.de >> drive & 1))
            drives.images[drive]->log_in();
    return 0x00;
}

}  // namespace kavo
