// The BDOS record functions: sequential and random reads and writes through the DMA buffer, file size and random record.
#include <array>

#include "bdos/bdos.h"
#include "bdos/fcb.h"

namespace kavo {

using namespace fcb_format;

// The stream a record function works on. CP/M keeps a file's identity in its
// FCB, so an FCB that is no open file (closed, never opened, or carrying a
// marker that is not its own) opens the file it names as open file does;
// an open file whose stream made room for others reopens it by name.
// Without a stream, the result is the CP/M result of the open.
Bdos::Bound Bdos::record_stream(Fcb fcb, FileSlot* slot) {
    if (!slot)
        return bind_file(fcb, &host::Directory::open_existing, "open", drives.named_by(fcb.drive()));
    if (!slot->stream.is_open()) {
        open_files.make_room_for_stream();
        auto [file, outcome] = drives.directory(slot->drive).open_existing(slot->name);
        if (!file) {
            const std::uint8_t result = cpm_result(outcome, "open", slot->drive, slot->name);
            open_files.close(slot);
            return {nullptr, result};
        }
        slot->stream = std::move(*file);
    }
    open_files.use(*slot);
    return {slot, 0x00};
}

// The record the FCB's EX, S2 and CR name: (S2 x 32 + EX) x 128 + CR.
// Nothing when EX, S2 or CR lies outside CP/M's ranges (0-31, 0-15, 0-127;
// bit 7 of S2 is not looked at).
std::optional<std::uint32_t> Bdos::sequential_record(Fcb fcb) {
    const unsigned extent = fcb.extent(), module = fcb.module() & module_mask, current = fcb.current_record();
    if (extent >= extents_per_module || module >= modules || current >= records_per_extent)
        return std::nullopt;
    return (module * extents_per_module + extent) * records_per_extent + current;
}

// Reads the record into the DMA buffer: 0. At the end of the file 1, the
// buffer left as it was; a part record is padded with 0x1A.
std::uint8_t Bdos::read_record(FileSlot& slot, std::uint32_t record) {
    std::array<std::uint8_t, record_size> bytes;
    bytes.fill(end_of_file);
    if (slot.stream.read_at(std::uint64_t(record) * record_size, bytes) == 0)
        return 0x01;
    for (unsigned offset = 0; offset < record_size; ++offset)
        memory[std::uint16_t(dma_address + offset)] = bytes[offset];
    return 0x00;
}

// Writes the DMA buffer to the record of the FCB's file: 0. Nothing advances
// unless the host took all of it: 2, CP/M's "no data block", when the host's
// disk, a quota or a file size limit is full, 0xFF for another refusal; a
// read-only file ends the run. RC grows to cover the record.
std::uint8_t Bdos::write_record(Fcb fcb, FileSlot& slot, std::uint32_t record) {
    std::array<std::uint8_t, record_size> bytes;
    for (unsigned offset = 0; offset < record_size; ++offset)
        bytes[offset] = memory[std::uint16_t(dma_address + offset)];
    const host::Outcome written = slot.stream.write_at(std::uint64_t(record) * record_size, bytes);
    if (!written)
        return cpm_result(written, "write", slot.drive, fcb_to_host_name(fcb.address() + 1), no_data_block);
    note_written(slot.drive, slot.name);
    const unsigned current = record % records_per_extent;
    if (fcb.record_count() < current + 1)
        fcb.record_count() = std::uint8_t(current + 1);
    return 0x00;
}

// After a sequential transfer CR moves on, into the next extent after 127,
// and into the next module (S2) after extent 31.
void Bdos::advance_record(Fcb fcb) {
    if (++fcb.current_record() < records_per_extent)
        return;
    fcb.current_record() = 0;
    if (++fcb.extent() < extents_per_module)
        return;
    fcb.extent() = 0;
    ++fcb.module();
}

// Random transfers position CR, EX and S2 on the record R0 + 256 R1 and leave
// them there, so that a sequential call after them transfers the same record.
void Bdos::seek_random_record(Fcb fcb) {
    const unsigned record = fcb.random_record();
    fcb.current_record() = std::uint8_t(record % records_per_extent);
    fcb.extent() = std::uint8_t(record / records_per_extent % extents_per_module);
    fcb.module() = std::uint8_t(record / records_per_module);
}

// The record functions. A random transfer refuses a record number past 65,535
// (R2 not 0) with error 6, then places CR, EX and S2 on the random record and
// leaves them there; a sequential one moves on after a successful transfer,
// and at a position outside the file's ranges reads the end of the file or
// fails to write. As CP/M opens every extent a record function moves into,
// RC then counts the records of the new extent, not those of the one left.
// A write through an unmapped drive ends the run.
std::uint8_t Bdos::transfer_record(Request request, Access access, Order order) {
    const bool write = access == Access::write, random = order == Order::random;
    if (const auto result = on_image_record(request.de, write, random))
        return *result;
    const Fcb fcb = fcb_at(request.de);
    if (random && fcb.random_overflow() != 0)
        return 0x06;
    if (write && !may_change(drives.named_by(fcb.drive())))
        return 0xFF;
    const Bound bound = record_stream(fcb, request.slot);
    if (!bound.slot)
        return bound.result;
    const auto extent_of = [&] { return std::pair(fcb.extent(), fcb.module()); };
    const auto extent_before = extent_of();
    if (random)
        seek_random_record(fcb);
    const auto record = sequential_record(fcb);
    std::uint8_t result = write ? 0xFF : 0x01;
    if (record)
        result = write ? write_record(fcb, *bound.slot, *record) : read_record(*bound.slot, *record);
    if (result == 0x00 && !random)
        advance_record(fcb);
    const auto [extent, module] = extent_of();
    if (extent_of() != extent_before) {
        const unsigned logical = (module & module_mask) * extents_per_module + extent;
        fcb.record_count() = extent < extents_per_module && (module & module_mask) < modules
                                 ? records_in_extent(bound.slot->stream.size(), logical)
                                 : 0;
    }
    return result;
}

Reply Bdos::read_sequential(Request request) { return transfer_record(request, Access::read, Order::sequential); }

Reply Bdos::write_sequential(Request request) { return transfer_record(request, Access::write, Order::sequential); }

Reply Bdos::read_random(Request request) { return transfer_record(request, Access::read, Order::random); }

Reply Bdos::write_random(Request request) { return transfer_record(request, Access::write, Order::random); }

// The host file reads zeros in any gap a write leaves; an image clears every
// block it gives a file.
Reply Bdos::write_random_with_zero_fill(Request request) {
    return transfer_record(request, Access::write, Order::random);
}

// Sets R0-R2 to the size of the file in records: its open stream's, else the
// named file's in the FCB's drive. R2 = 1 only for a file of 8 MiB or more.
// A = 0xFF and R0-R2 zero when there is no such file.
Reply Bdos::compute_file_size(Request request) {
    if (const auto result = on_image(request.de, &ImageDrive::file_size))
        return *result;
    const Fcb fcb = fcb_at(request.de);
    std::optional<std::uint64_t> size;
    if (request.slot && request.slot->stream.is_open())
        size = request.slot->stream.size();
    else
        size = drives.directory(drives.named_by(fcb.drive())).size_of(fcb_to_host_name(fcb.address() + 1));
    fcb.set_random_record(size ? records_of(*size) : 0);
    return size ? 0x00 : 0xFF;
}

// Sets R0-R2 to the record the FCB's sequential position names, as CP/M
// computes it: S2 (its low five bits) x 4096 + EX (its low five bits) x 128
// + CR.
Reply Bdos::set_random_record(Request request) {
    const Fcb fcb = fcb_at(request.de);
    fcb.set_random_record((fcb.module() & 0x1Fu) * records_per_module + (fcb.extent() & 0x1Fu) * records_per_extent +
                          fcb.current_record());
    return 0x00;
}

}  // namespace kavo
