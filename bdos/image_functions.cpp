// The BDOS functions on an image drive: the FCB at DE handed to the drive's file system, its results and disk errors.
#include <cstring>

#include "bdos/bdos.h"
#include "bdos/fcb.h"
#include "bdos/memory_map.h"
#include "host/process.h"

namespace kavo {

using namespace fcb_format;

// The user area of a file function on an image: the low four bits of the
// user number, as a directory entry's user byte holds 0-15.
unsigned Bdos::image_user() const { return drives.user & 0x0F; }

// The request's result, or the end of the run for a failure, once the
// image's changed sectors are written to its file.
std::uint8_t Bdos::finish_image_call(unsigned drive, const ImageResult& result) {
    ImageDrive& image = *drives.images[drive];
    std::uint8_t a = 0xFF;
    switch (result.failure) {
    case ImageResult::none: a = result.a; break;
    case ImageResult::drive_read_only: {
        const std::string explanation =
            std::string("kavo: drive ") + char('A' + drive) + ": is the read-only image " + image.path();
        end_with_disk_error(drive, "R/O", DiskError::read_only_disk, explanation.c_str());
        break;
    }
    case ImageResult::file_read_only: end_with_disk_error(drive, "File R/O", DiskError::read_only_file); break;
    case ImageResult::refused: {
        const std::string explanation = "kavo: " + result.reason + "; not written";
        end_with_disk_error(drive, "Bad Sector", DiskError::bad_sector, explanation.c_str());
        break;
    }
    }
    return flush_images() ? a : 0xFF;
}

bool Bdos::flush_images() {
    bool written = true;
    for (unsigned drive = 0; drive < drives.images.size(); ++drive) {
        ImageDrive* image = drives.images[drive].get();
        if (!image || !image->has_changes())
            continue;
        std::optional<std::string> failure;
        {
            const host::EndingSignalsHeld held;
            failure = image->flush();
        }
        if (failure) {
            console.error("kavo: cannot write %s: %s\n", image->path().c_str(), failure->c_str());
            run.end(1);
            written = false;
        }
        if (image->bios_wrote_directory) {
            image->bios_wrote_directory = false;
            image->log_in();
        }
    }
    return written;
}

// The 36 FCB bytes at address go to the file system and come back; bytes it
// did not change are not stored again, so an FCB that runs into the trap
// area leaves the BIOS jumps as they are.
std::optional<std::uint8_t> Bdos::on_image(std::uint16_t address,
                                           const std::function<ImageResult(ImageDrive&, FcbBytes&)>& call) {
    const unsigned drive = drives.named_by(memory[address]);
    ImageDrive* image = drives.image(drive);
    if (!image)
        return std::nullopt;
    FcbBytes bytes, before;
    for (unsigned offset = 0; offset < bytes.size(); ++offset)
        bytes[offset] = memory[std::uint16_t(address + offset)];
    before = bytes;
    const ImageResult result = call(*image, bytes);
    for (unsigned offset = 0; offset < bytes.size(); ++offset)
        if (bytes[offset] != before[offset] && std::uint16_t(address + offset) < trap_area)
            memory[std::uint16_t(address + offset)] = bytes[offset];
    return finish_image_call(drive, result);
}

// Whether the FCB at address is on an image drive: the one test a directory
// drive's file function pays.
bool Bdos::fcb_on_image(std::uint16_t address) const {
    return drives.image(drives.named_by(memory[address])) != nullptr;
}

std::optional<std::uint8_t> Bdos::on_image(std::uint16_t address, ImageFunction function) {
    if (!fcb_on_image(address))
        return std::nullopt;
    return on_image(address, [&](ImageDrive& image, FcbBytes& fcb) { return (image.*function)(fcb, image_user()); });
}

std::optional<std::uint8_t> Bdos::on_image_record(std::uint16_t address, bool write, bool random) {
    if (!fcb_on_image(address))
        return std::nullopt;
    return on_image(address, [&](ImageDrive& image, FcbBytes& fcb) {
        const ImageDrive::Order order = random ? ImageDrive::Order::random : ImageDrive::Order::sequential;
        RecordBytes record;
        for (unsigned offset = 0; offset < record_size; ++offset)
            record[offset] = memory[std::uint16_t(dma_address + offset)];
        if (write)
            return image.write(fcb, image_user(), order, record);
        const ImageResult result = image.read(fcb, image_user(), order, record);
        if (result.a == 0x00 && result.failure == ImageResult::none)
            for (unsigned offset = 0; offset < record_size; ++offset)
                memory[std::uint16_t(dma_address + offset)] = record[offset];
        return result;
    });
}

// Search for first on an image: the entries of the drive the FCB names (the
// current drive for '?'), reported from the directory itself.
std::optional<std::uint8_t> Bdos::search_image(std::uint16_t address) {
    const std::uint8_t drive_byte = memory[address];
    const unsigned drive = drive_byte == wildcard ? drives.current : drives.named_by(drive_byte);
    if (!drives.image(drive))
        return std::nullopt;
    search_handle = DirectorySearch{address, drive_byte == wildcard, {}, 0, 0, drive, 0};
    return search_next_on_image();
}

// As CP/M does, the directory record that holds the entry goes to the DMA
// address, and the result is the entry's place in it (0-3).
std::uint8_t Bdos::search_next_on_image() {
    DirectorySearch& search = *search_handle;
    ImageDrive& image = *drives.images[*search.image_drive];
    FcbBytes pattern{};
    for (unsigned offset = 0; offset < pattern.size(); ++offset)
        pattern[offset] = memory[std::uint16_t(search.fcb_address + offset)];
    if (search.every_user)
        pattern[0] = wildcard;
    const auto found = image.search(pattern, image_user(), search.next_entry);
    if (!found) {
        search_handle.reset();
        return 0xFF;
    }
    search.next_entry = *found + 1;
    const RecordBytes record = image.directory_record(*found);
    for (unsigned offset = 0; offset < record_size; ++offset)
        memory[std::uint16_t(dma_address + offset)] = record[offset];
    return std::uint8_t(*found % 4);
}

// The disk tables of a drive in the BDOS page: an image's own parameter
// block, skew table and allocation vector, or those of the disk every
// directory drive is.
void Bdos::install_disk_tables(unsigned drive) {
    const std::uint16_t header = address::disk_parameter_header;
    ImageDrive* image = drives.image(drive);
    std::uint16_t translation = 0x0000;
    if (image) {
        const std::vector<std::uint8_t> table = image->translation_table();
        if (!table.empty() && table.size() <= address::translation_table_size) {
            std::memcpy(&memory[address::translation_table], table.data(), table.size());
            translation = address::translation_table;
        }
        const auto block = image->parameters().parameter_block();
        std::memcpy(&memory[address::disk_parameter_block], block.data(), block.size());
        const std::vector<std::uint8_t> vector = image->allocation_vector();
        std::fill_n(&memory[address::allocation_vector], address::allocation_vector_size, 0);
        std::memcpy(&memory[address::allocation_vector], vector.data(),
                    std::min<std::size_t>(vector.size(), address::allocation_vector_size));
    } else {
        std::memcpy(&memory[address::disk_parameter_block], disk::parameter_block.data(), disk::parameter_block.size());
        fill_allocation_vector(drive);
    }
    processor.write_word(header, translation);
}

// Reads a whole file of the current user area of an image drive, for the
// loader: nothing when there is no such file.
std::optional<std::vector<std::uint8_t>> Bdos::read_image_file(unsigned drive,
                                                               const std::array<std::uint8_t, 12>& name) {
    ImageDrive* image = drives.image(drive);
    if (!image)
        return std::nullopt;
    FcbBytes fcb{};
    std::memcpy(fcb.data(), name.data(), name.size());
    fcb[0] = 0;
    if (image->open(fcb, image_user()).a != 0x00)
        return std::nullopt;
    std::vector<std::uint8_t> contents;
    RecordBytes record;
    while (image->read(fcb, image_user(), ImageDrive::Order::sequential, record).a == 0x00 && contents.size() < 0x10000)
        contents.insert(contents.end(), record.begin(), record.end());
    return contents;
}

}  // namespace kavo
