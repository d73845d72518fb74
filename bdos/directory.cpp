// The BDOS directory functions: searches with the disk's directory entries, delete, rename and file attributes.
#include "bdos/bdos.h"
#include "bdos/disk.h"
#include "bdos/fcb.h"

namespace kavo {

using namespace fcb_format;

// Search for first takes the files of the FCB's drive as they are now, with
// the blocks each takes on the disk, and reports the first that matches: the
// files of the current user area, or with '?' as the drive byte, as CP/M
// has it, every entry of every user area of the current drive, whatever its
// name.
Reply Bdos::search_for_first(Request request) {
    const std::uint16_t address = request.de;
    if (const auto result = search_image(address))
        return *result;
    const std::uint8_t drive_byte = memory[address];
    const bool every_user = drive_byte == wildcard;
    std::vector<DiskFile> files = drives.disk_files(drives.named_by(every_user ? 0 : drive_byte));
    if (!every_user)
        std::erase_if(files, [&](const DiskFile& file) { return file.user != drives.user; });
    search_handle = DirectorySearch{address, every_user, std::move(files), 0, 0, std::nullopt, 0};
    return search_for_next(request);
}

// Reports the next directory entry at the DMA address: after the file last
// reported, the next file on the disk whose name matches the 11 name bytes
// now at the FCB address search for first was given, as CP/M keeps that
// address. With EX = '?' there, every entry of a large file is reported,
// else only its first; a search of every user area reports every entry of
// every file. The call that finds nothing more ends the search.
Reply Bdos::search_for_next(Request) {
    if (!search_handle)
        return 0xFF;
    if (search_handle->image_drive)
        return search_next_on_image();
    DirectorySearch& search = *search_handle;
    const std::string pattern = fcb_to_host_name(search.fcb_address + 1);
    const bool every_entry = search.every_user || memory[std::uint16_t(search.fcb_address + fcb::extent)] == wildcard;
    for (;;) {
        if (search.entries_sent > 0) {
            const DiskFile& file = search.files[search.file];
            if (every_entry && search.entries_sent < disk::directory_entries_of(file.entry.size)) {
                report_directory_entry(file, search.entries_sent++);
                return 0x00;
            }
            ++search.file;
            search.entries_sent = 0;
        }
        if (search.file >= search.files.size()) {
            search_handle.reset();
            return 0xFF;
        }
        const DiskFile& file = search.files[search.file];
        if (file.first_block && (search.every_user || host::pattern_matches(pattern, file.entry.name))) {
            report_directory_entry(file, search.entries_sent++);
            return 0x00;
        }
        ++search.file;
    }
}

// Writes the 32-byte directory entry number entry of a file on the disk at
// the DMA address. Byte 0 is the file's user number. Entry k
// covers logical extents 2k and 2k + 1 (of those the file has): EX and S2
// name the last of them, RC counts its records, the allocation map names its
// blocks (the file's 8k-th on, as many as there are up to 8, the rest 0), and
// bit 7 of the first type byte marks a read-only file.
void Bdos::report_directory_entry(const DiskFile& disk_file, unsigned entry) {
    const host::DirectoryEntry& file = disk_file.entry;
    for (unsigned offset = 0; offset < 32; ++offset)
        memory[std::uint16_t(dma_address + offset)] = 0;
    host_name_to_fcb(file.name.c_str(), dma_address);
    memory[dma_address] = disk_file.user;
    const std::uint32_t records = records_of(file.size);
    const unsigned last_extent = records == 0 ? 0 : (records - 1) / records_per_extent;
    const unsigned extent = std::min(2 * entry + 1, last_extent);
    const Fcb reported = fcb_at(dma_address);
    reported.extent() = std::uint8_t(extent % extents_per_module);
    reported.module() = std::uint8_t(extent / extents_per_module);
    reported.record_count() = records_in_extent(file.size, extent);
    const std::uint64_t blocks = disk::blocks_of(file.size);
    for (unsigned index = 0; index < disk::blocks_per_entry; ++index) {
        const std::uint64_t block = std::uint64_t(entry) * disk::blocks_per_entry + index;
        if (block < blocks)
            processor.write_word(dma_address + disk::allocation_map + 2 * index,
                                 std::uint16_t(*disk_file.first_block + block));
    }
    if (file.read_only)
        reported[fcb::first_type] |= read_only_attribute;
}

// Whether the open file of slot is the file of host name in directory.
bool Bdos::names_file(const FileSlot& slot, const host::Directory& directory, std::string_view host_name) {
    return &drives.directory(slot.drive) == &directory && host::equal_ignoring_case(slot.name, host_name);
}

// The files that match the FCB at address in its drive, for a function that
// changes them: none, with the result to return, when the drive may not be
// changed.
std::optional<std::vector<host::DirectoryEntry>> Bdos::files_to_change(std::uint16_t address, unsigned drive) {
    if (!may_change(drive))
        return std::nullopt;
    return drives.directory(drive).find_files(fcb_to_host_name(address + 1));
}

// Deletes every visible file that matches in the FCB's drive, closing first
// the open files of its name. A read-only file among the matches ends
// the run before any is deleted; a deletion the host refuses stops the rest.
// Always ends a search in progress.
Reply Bdos::delete_file(Request request) {
    search_handle.reset();
    std::uint8_t result = 0xFF;
    if (const auto on_disk_image = on_image(request.de, &ImageDrive::erase)) {
        result = *on_disk_image;
    } else {
        const unsigned drive = drives.named_by(memory[request.de]);
        const auto matches = files_to_change(request.de, drive);
        if (!matches)
            return 0xFF;
        for (const host::DirectoryEntry& match : *matches)
            if (match.read_only)
                return cpm_result({host::Outcome::read_only}, "delete", drive, match.name);
        const host::Directory& directory = drives.directory(drive);
        result = matches->empty() ? 0xFF : 0x00;
        for (const host::DirectoryEntry& match : *matches) {
            open_files.close_if([&](const FileSlot& slot) { return names_file(slot, directory, match.name); });
            const host::Outcome deleted = directory.delete_file(match.name);
            if (!deleted) {
                result = cpm_result(deleted, "delete", drive, match.name);
                break;
            }
        }
    }
    if (result == 0x00)
        note_batch_deletion(request.de);
    return result;
}

// Closes the open files of the old name first, as delete does (the new
// name lies where an opened FCB's marker would), then renames in the FCB's
// drive.
Reply Bdos::rename_file(Request request) {
    if (const auto result = on_image(request.de, &ImageDrive::rename))
        return *result;
    const std::uint16_t address = request.de;
    const unsigned drive = drives.named_by(memory[address]);
    // A blank new name would hide the file from every search.
    if (!may_change(drive) || blank_name(address + fcb::new_name))
        return 0xFF;
    const std::string name = fcb_to_host_name(address + 1);
    const std::string host_name = without_trailing_dot(name);
    const host::Directory& directory = drives.directory(drive);
    open_files.close_if([&](const FileSlot& slot) { return names_file(slot, directory, host_name); });
    const std::string new_name = fcb_to_host_name(address + fcb::new_name);
    const host::Outcome renamed = directory.rename_file(name, new_name);
    if (renamed) {
        for (WrittenFile& file : written_files)
            if (file.drive == drive && file.user == drives.user && host::equal_ignoring_case(file.name, host_name))
                file.name = without_trailing_dot(new_name);
    }
    return cpm_result(renamed, "rename", drive, name);
}

// Sets or clears the read-only attribute (bit 7 of the first type byte) of
// every file that matches, read-only files too, as CP/M 2.2 allows; the
// other attribute bits are accepted and not kept. Streams open on a file
// are closed, so that their FCBs reopen it as it now is on their next use.
Reply Bdos::set_file_attributes(Request request) {
    if (const auto result = on_image(request.de, &ImageDrive::set_attributes))
        return *result;
    const Fcb fcb = fcb_at(request.de);
    const unsigned drive = drives.named_by(fcb.drive());
    const auto matches = files_to_change(fcb.address(), drive);
    if (!matches)
        return 0xFF;
    const host::Directory& directory = drives.directory(drive);
    const bool read_only = fcb[fcb::first_type] & read_only_attribute;
    std::uint8_t result = matches->empty() ? 0xFF : 0x00;
    for (const host::DirectoryEntry& match : *matches) {
        open_files.for_each([&](FileSlot& slot) {
            if (names_file(slot, directory, match.name))
                slot.stream.close();
        });
        const host::Outcome changed = directory.set_read_only(match.name, read_only);
        if (!changed)
            result = cpm_result(changed, "change the attributes of", drive, match.name);
    }
    return result;
}

}  // namespace kavo
