// The image drives of a run: each image opened through libdsk, its format named or chosen by container and size.
#include <algorithm>
#include <string>
#include <vector>

#include "host/disk_image.h"
#include "host/diskdefs.h"
#include "machine/machine.h"

namespace kavo {

namespace {

// The formats an unnamed image may be: widespread ones whose sizes tell
// them apart, but where two machines share a geometry (the Kaypro II and the
// Osborne 1 DD, Amstrad's three), which then must be named.
constexpr const char* common_formats[] = {"ibm-3740", "kpii", "kpiv",   "osborne1",   "pcw",  "cpcsys",
                                          "cpcdata",  "p112", "4mb-hd", "z80pack-hd", "myz80"};

// The most blocks a format may have: the allocation vector's room in the
// BDOS page.
constexpr unsigned most_blocks = 256 * 8;

// The formats of definitions that image fits: a container with a geometry
// of its own by tracks, sectors and sector size, and the number of a track's
// first sector where the format names a libdsk geometry (the Amstrad
// formats differ only there); a raw image by its size.
std::vector<const host::DiskDefinition*> fitting_formats(const host::DiskDefinitions& definitions,
                                                         host::DiskImage& image) {
    std::vector<const host::DiskDefinition*> fitting;
    const auto geometry = image.container_geometry();
    const std::uint64_t size = geometry ? 0 : image.raw_size();
    for (const host::DiskDefinition& definition : definitions.definitions) {
        const bool fits = geometry ? geometry->cylinders * geometry->heads == definition.tracks &&
                                         geometry->sectors == definition.sectors_per_track &&
                                         geometry->sector_size == definition.sector_size && definition.offset == 0 &&
                                         (definition.libdsk_format.empty() ||
                                          host::libdsk_first_sector(definition.libdsk_format) == geometry->first_sector)
                                   : definition.image_size() == size;
        if (fits)
            fitting.push_back(&definition);
    }
    return fitting;
}

}  // namespace

int Machine::open_images() {
    std::optional<host::DiskDefinitions> definitions;
    for (unsigned drive = 0; drive < options.images.size(); ++drive) {
        if (!options.images[drive])
            continue;
        const ImageMapping& mapping = *options.images[drive];
        const char letter = char('A' + drive);
        if (!definitions) {
            definitions = host::read_diskdefs(host::diskdefs_path);
            if (!definitions) {
                console.error("kavo: cannot read the disk formats in %s (Debian package cpmtools)\n",
                              host::diskdefs_path);
                return 2;
            }
        }
        host::OpenedImage opened = host::DiskImage::open(mapping.path, mapping.read_only);
        if (!opened.image) {
            console.error("kavo: drive %c: %s: %s\n", letter, mapping.path.c_str(), opened.error.c_str());
            return 1;
        }
        host::DiskImage& image = *opened.image;
        const host::DiskDefinition* format = nullptr;
        if (!mapping.format.empty()) {
            format = definitions->find(mapping.format);
            if (!format) {
                console.error("kavo: drive %c: no format '%s' in %s\n", letter, mapping.format.c_str(),
                              host::diskdefs_path);
                return 2;
            }
        } else {
            const std::vector<const host::DiskDefinition*> fitting = fitting_formats(*definitions, image);
            std::vector<const host::DiskDefinition*> common;
            for (const host::DiskDefinition* candidate : fitting)
                if (std::find(std::begin(common_formats), std::end(common_formats), candidate->name) !=
                    std::end(common_formats))
                    common.push_back(candidate);
            if (common.size() == 1) {
                format = common.front();
            } else {
                std::string names;
                for (const host::DiskDefinition* candidate : common.empty() ? fitting : common)
                    names += " " + candidate->name;
                console.error("kavo: drive %c: %s: %s; name it as %c=%s:FORMAT\n", letter, mapping.path.c_str(),
                              names.empty() ? "no format of diskdefs has its size"
                                            : ("the formats that fit are" + names).c_str(),
                              letter, mapping.path.c_str());
                return 2;
            }
        }
        if (format->offset % format->sector_size != 0) {
            console.error("kavo: drive %c: format %s starts inside a sector\n", letter, format->name.c_str());
            return 2;
        }
        if (const auto fault = image.set_layout(format->sectors_per_track, format->sector_size,
                                                format->offset / format->sector_size, format->libdsk_format)) {
            console.error("kavo: drive %c: %s is no %s image: %s\n", letter, mapping.path.c_str(), format->name.c_str(),
                          fault->c_str());
            return 2;
        }
        if (DiskParameters::of(*format).blocks > most_blocks) {
            console.error("kavo: drive %c: format %s has more than the %u blocks kavo's drives hold\n", letter,
                          format->name.c_str(), most_blocks);
            return 2;
        }
        bdos.drives.images[drive] = std::make_unique<ImageDrive>(std::move(image), *format, mapping.path);
    }
    return 0;
}

}  // namespace kavo
