// libFuzzer target: disk images with an arbitrary directory and data, and BDOS file calls and BIOS reads on them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "bdos/image_drive.h"
#include "bdos/memory_map.h"
#include "host/disk_image.h"
#include "host/diskdefs.h"
#include "machine/machine.h"
#include "tests/fuzz/sandbox.h"

namespace {

// The input:
//   0          the format, an index into the formats below
//   1-2048     the first 2 KiB of the file system's area: the directory and
//              what follows, laid on the image in order (skew aside)
//   then       operations of 41 bytes, as the FCB target's: the function
//              (bits 0-6 an index into functions, past them a BIOS read;
//              bit 7 set: the FCB bytes are not stored, so the FCB stays as
//              earlier calls left it), the FCB address, the DMA address, 36
//              FCB bytes (drive byte 0: the image, which is the current drive)
constexpr std::size_t area_size = 2048, operation_size = 41;

// Three geometries, small so that an input's image is soon written: 128-byte
// sectors with skew and 8-bit block numbers, 1024-byte sectors with skew,
// and 16-bit block numbers (more than 256 blocks).
constexpr const char* formats = R"(
diskdef single
  seclen 128
  tracks 20
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6
  boottrk 2
end
diskdef double
  seclen 1024
  tracks 20
  sectrk 5
  blocksize 2048
  maxdir 128
  skew 2
  boottrk 2
end
diskdef wide
  seclen 512
  tracks 60
  sectrk 18
  blocksize 2048
  maxdir 64
  boottrk 1
end
)";

constexpr std::uint8_t functions[] = {13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 30, 33, 34, 35, 36, 37, 40, 27, 31, 32};
constexpr std::uint8_t set_dma_address = 26, select_disk = 14;

fuzz::Sandbox& sandbox() {
    static fuzz::Sandbox instance({});
    return instance;
}

const host::DiskDefinitions& definitions() {
    static const host::DiskDefinitions parsed = host::parse_diskdefs(formats);
    return parsed;
}

void call(kavo::Machine& machine, std::uint8_t function, std::uint16_t parameter) {
    machine.processor.registers.c = function;
    machine.processor.registers.set_de(parameter);
    machine.bdos.bdos_call();
}

// SELDSK B:, SETTRK, SETSEC, SETDMA and READ, from the operation's bytes.
void bios_read(kavo::Machine& machine, const std::uint8_t* operation) {
    kavo::RegisterFile& r = machine.processor.registers;
    const auto entry = [&](unsigned offset, std::uint16_t bc) {
        r.set_bc(bc);
        machine.bdos.bios_call(std::uint16_t(kavo::address::bios_vector + offset));
    };
    entry(0x1B, 1);
    entry(0x1E, std::uint16_t(operation[5] | operation[6] << 8));
    r.set_de(std::uint16_t(operation[9] | operation[10] << 8));
    entry(0x30, std::uint16_t(operation[7] | operation[8] << 8));
    entry(0x21, r.hl());
    entry(0x24, std::uint16_t(operation[3] | operation[4] << 8));
    entry(0x27, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 + area_size)
        return 0;
    fuzz::Sandbox& box = sandbox();
    fuzz::error_descriptors();
    box.begin_input();
    const host::DiskDefinition& format = definitions().definitions[data[0] % definitions().definitions.size()];
    const std::uint64_t reserved =
        std::uint64_t(format.reserved_tracks) * format.sectors_per_track * format.sector_size;
    std::string image(format.image_size(), '\xE5');
    // The image may be cut short, as a truncated file is: by the last byte
    // of the area, in sectors.
    const std::size_t sectors = format.image_size() / format.sector_size;
    image.resize(
        std::size_t(format.image_size() -
                    std::uint64_t(data[area_size] % 4 == 0 ? data[area_size - 1] % sectors : 0) * format.sector_size));
    for (std::size_t index = 0; index < area_size && reserved + index < image.size(); ++index)
        image[reserved + index] = char(data[1 + index]);
    // A name longer than 8 + 3, which no file function on A: (the run
    // directory, current after function 13) can reach: a deletion of
    // DISK.IMG took the image away under its own drive.
    const fuzz::fs::path path = box.run_directory() / "fuzzed-image.img";
    fuzz::write_file(path, image);
    {
        fuzz::QuietErrors quiet;
        fuzz::FreshMachine fresh;
        kavo::Machine& machine = fresh.machine;
        // As raw: libdsk's recognition of containers reads the whole file
        // into each driver that looks at it, and its ImageDisk driver keeps
        // that buffer when it refuses the file.
        host::OpenedImage opened = host::DiskImage::open(path.string(), false, "raw");
        if (!opened.image || opened.image->set_layout(format.sectors_per_track, format.sector_size, 0, ""))
            fuzz::fail("the image did not open");
        machine.bdos.drives.images[1] =
            std::make_unique<kavo::ImageDrive>(std::move(*opened.image), format, path.string());
        call(machine, select_disk, 1);
        for (std::size_t offset = 1 + area_size; offset + operation_size <= size; offset += operation_size) {
            const std::uint8_t* operation = data + offset;
            const std::uint16_t fcb = std::uint16_t(operation[1] | operation[2] << 8);
            const std::uint16_t dma = std::uint16_t(operation[3] | operation[4] << 8);
            const unsigned choice = (operation[0] & 0x7F) % (std::size(functions) + 1);
            if (choice == std::size(functions)) {
                bios_read(machine, operation);
                continue;
            }
            const std::uint8_t function = functions[choice];
            if (!(operation[0] & 0x80)) {
                for (unsigned index = 0; index < 36; ++index)
                    machine.processor.memory[std::uint16_t(fcb + index)] = operation[5 + index];
                machine.processor.memory[fcb] = 0;
            }
            call(machine, set_dma_address, dma);
            call(machine, function, fcb);
            if (machine.bdos.run.ending)
                break;
        }
    }
    // The size and the reserved tracks alone are read back: the whole image
    // took a good part of an input's time.
    std::error_code missing;
    const std::uintmax_t size_after = fuzz::fs::file_size(path, missing);
    if (missing)
        fuzz::fail("the image file is gone");
    if (size_after > format.image_size())
        fuzz::fail("the image grew past its format's size");
    const std::size_t kept = std::min<std::size_t>(reserved, image.size());
    std::string after(kept, '\0');
    std::ifstream(path, std::ios::binary).read(after.data(), std::streamsize(kept));
    if (after.compare(0, kept, image, 0, kept) != 0)
        fuzz::fail("a file function wrote into the reserved tracks");
    box.check_and_clear();
    return 0;
}
