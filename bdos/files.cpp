// The open-file table and its markers, FCB names, disk errors, and the BDOS functions that open, make and close files.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "bdos/bdos.h"
#include "bdos/fcb.h"
#include "host/ascii.h"

namespace kavo {

using namespace fcb_format;

bool Bdos::blank_name(std::uint16_t name_address) const {
    for (unsigned offset = 0; offset < 8; ++offset)
        if ((memory[std::uint16_t(name_address + offset)] & 0x7F) != ' ')
            return false;
    return true;
}

// CP/M 2.2's ending on a disk error: a new line on the console, then "Bdos
// Err On X: " and what went wrong, then a warm boot (here without waiting
// for a key). The message goes to standard error, with kavo's explanation
// when there is one, and, when the run ends, the files the program wrote,
// so that its work can be found: a program that fails here has often
// deleted its old file already. CP/M 3's return error modes (function 45)
// return to the program instead, with the error's code for H, the message
// only in return-and-display mode.
bool Bdos::end_with_disk_error(unsigned drive, const char* what, DiskError error, const char* explanation) {
    const bool shown = error_mode != ErrorMode::return_error;
    if (shown) {
        console.console_out('\r');
        console.console_out('\n');
        console.error("Bdos Err On %c: %s\n", char('A' + drive), what);
        if (explanation)
            console.error("%s\n", explanation);
    }
    if (error_mode == ErrorMode::end_run) {
        report_written_files();
        run.end(1);
    } else {
        error_code = std::uint8_t(error);
    }
    return shown;
}

void Bdos::note_written(unsigned drive, const std::string& name) {
    for (const WrittenFile& file : written_files)
        if (file.drive == drive && file.user == drives.user && host::equal_ignoring_case(file.name, name))
            return;
    written_files.push_back({drive, drives.user, name});
}

// One line naming the files written that are still there, with their sizes.
void Bdos::report_written_files() {
    std::string list;
    for (const WrittenFile& file : written_files) {
        const std::optional<std::uint64_t> size = drives.user_area(file.drive, file.user).size_of(file.name);
        if (!size)
            continue;
        list += (list.empty() ? "" : ", ") + drives.host_path(file.drive, file.name) + " (" +
                std::to_string((*size + 1023) / 1024) + " KiB)";
    }
    if (!list.empty())
        console.error("kavo: files the program was writing: %s\n", list.c_str());
}

// Every host outcome of a file function becomes its CP/M result here.
std::uint8_t Bdos::cpm_result(const host::Outcome& outcome, const char* action, unsigned drive, std::string_view name,
                              std::uint8_t full_disk_result) {
    switch (outcome.kind) {
    case host::Outcome::done: return 0x00;
    case host::Outcome::missing:
    case host::Outcome::name_taken: return 0xFF;
    case host::Outcome::read_only: end_with_disk_error(drive, "File R/O", DiskError::read_only_file); return 0xFF;
    case host::Outcome::host_error: {
        const std::string path = drives.host_path(drive, name);
        if (reported_files.insert(path).second)
            console.error("kavo: cannot %s %s: %s\n", action, path.c_str(), std::strerror(outcome.error));
        run.fail();
        const bool disk_full = outcome.error == ENOSPC || outcome.error == EFBIG || outcome.error == EDQUOT;
        return disk_full ? full_disk_result : 0xFF;
    }
    }
    return 0xFF;
}

// The bytes win over the address: an FCB that holds a marker is the file
// the marker names or none, whatever was opened through its address. A
// marker never decides alone: the FCB must name the file's drive and name,
// and a file closed since is no longer in the table.
FileSlot* Bdos::find_file_slot(std::uint16_t fcb_address) {
    FileSlot* slot = open_files.reached_by(fcb_address);
    const bool same_file =
        slot && slot->drive == drives.named_by(memory[fcb_address]) &&
        host::equal_ignoring_case(slot->name, without_trailing_dot(fcb_to_host_name(fcb_address + 1)));
    return same_file ? slot : nullptr;
}

std::string Bdos::fcb_to_host_name(std::uint16_t address) const {
    std::string name;
    auto append_part = [&](unsigned first, unsigned last) {
        for (unsigned position = first; position < last; ++position) {
            const std::uint8_t byte = memory[std::uint16_t(address + position)];
            if (byte == ' ')
                break;
            name += char(byte & 0x7F);
        }
    };
    append_part(0, 8);
    name += '.';
    append_part(8, 11);
    return name;
}

std::array<std::uint8_t, 12> fcb_name_of_host(const char* name) {
    std::array<std::uint8_t, 12> bytes;
    const auto* current = reinterpret_cast<const std::uint8_t*>(name);
    bytes[0] = 0;
    if (current[0] != 0 && current[1] == ':') {
        bytes[0] = std::uint8_t(host::ascii_upper(current[0]) - 64);  // b: is B:, as the command processor reads it
        current += 2;
    }
    for (unsigned position = 0; position < 11; ++position) {
        std::uint8_t byte = ' ';
        if (*current != 0 && *current != '.')
            byte = *current++;
        bytes[1 + position] = host::ascii_upper(byte);
        if (position == 7 && *current == '.')
            ++current;
    }
    return bytes;
}

void Bdos::host_name_to_fcb(const char* name, std::uint16_t fcb) {
    const std::array<std::uint8_t, 12> bytes = fcb_name_of_host(name);
    for (unsigned offset = 0; offset < bytes.size(); ++offset)
        memory[std::uint16_t(fcb + offset)] = bytes[offset];
}

// Opens the file the FCB at DE names in the drive's directory with open (an
// existing file, or a made one) as a new entry of the table, binds the FCB's
// address to it and writes its marker into the FCB; RC becomes the records
// the file holds in the extent EX and S2 name (0 after make), as CP/M's open
// copies the directory entry. Nothing else in the FCB changes. The file
// the FCB was before stays open for its copies; the address is unbound
// first, whatever the outcome. Without a file, A is the CP/M result of the
// outcome, action naming what was refused.
Bdos::Bound Bdos::bind_file(Fcb fcb, Opener open, const char* action, unsigned drive) {
    open_files.unbind(fcb.address());
    open_files.make_room_for_stream();
    const std::string name = fcb_to_host_name(fcb.address() + 1);
    auto [file, outcome] = (drives.directory(drive).*open)(name);
    if (!file)
        return {nullptr, cpm_result(outcome, action, drive, name)};
    const unsigned extent = fcb.extent(), module = fcb.module() & module_mask;
    fcb.record_count() = extent < extents_per_module && module < modules
                             ? records_in_extent(file->size(), module * extents_per_module + extent)
                             : 0;
    return {&open_files.add(fcb.address(), std::move(*file), drive, without_trailing_dot(name)), 0x00};
}

// The name bytes open and make leave in the FCB at address, as CP/M copies
// the directory entry into it: the name and type the file was found by, in
// upper case, each ending at its first blank, with bit 7 of the first type
// byte the read-only attribute and no other attribute bit. Programs see a
// read-only file by that bit after open.
void Bdos::copy_found_name(Fcb fcb, bool read_only) {
    for (const auto& [first, last] : {std::pair{1u, 9u}, std::pair{9u, 12u}}) {
        bool ended = false;
        for (unsigned position = first; position < last; ++position) {
            std::uint8_t& byte = fcb[position];
            const std::uint8_t character = byte & 0x7F;
            ended = ended || byte == ' ';
            byte = ended ? ' ' : host::ascii_upper(character);
        }
    }
    if (read_only)
        fcb[fcb::first_type] |= read_only_attribute;
}

// Open and make start at module 0, as CP/M's do.
Reply Bdos::open_file(Request request) {
    if (const auto result = on_image(request.de, &ImageDrive::open))
        return *result;
    const Fcb fcb = fcb_at(request.de);
    fcb.module() = 0;
    const Bound bound = bind_file(fcb, &host::Directory::open_existing, "open", drives.named_by(fcb.drive()));
    if (bound.slot)
        copy_found_name(fcb, bound.slot->stream.is_read_only());
    return bound.result;
}

// Make on a read-only file ends the run, as a write to it would.
// A file whose name is blank (".PRN") would be a host dotfile that no
// search lists: make refuses it with 0xFF, as it does a name the host refuses.
Reply Bdos::make_file(Request request) {
    if (const auto result = on_image(request.de, &ImageDrive::make))
        return *result;
    const Fcb fcb = fcb_at(request.de);
    fcb.module() = 0;
    const unsigned drive = drives.named_by(fcb.drive());
    if (blank_name(fcb.address() + 1) || !may_change(drive))
        return 0xFF;
    drives.make_user_area(drive);
    const Bound bound = bind_file(fcb, &host::Directory::make, "make", drive);
    if (bound.slot)
        copy_found_name(fcb, false);
    return bound.result;
}

// Closes the file the FCB is, through whichever copy of it; every FCB that
// carries its marker then reopens the file by name on its next record. 0xFF
// when the FCB is no open file (closed already, or never opened).
Reply Bdos::close_file(Request request) {
    if (const auto result = on_image(request.de, &ImageDrive::close))
        return *result;
    open_files.close(request.slot);
    return request.slot ? 0x00 : 0xFF;
}

}  // namespace kavo
