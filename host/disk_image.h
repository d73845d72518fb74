// Disk image files through libdsk: raw images and the containers of other machines' emulators, sector by sector.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace host {

// How a container lays its sectors out, as libdsk reports it.
struct ContainerGeometry {
    unsigned cylinders = 0, heads = 0, sectors = 0, first_sector = 0, sector_size = 0;
};

// An image file opened through libdsk. Sectors are numbered from 0 over the
// whole disk, track by track (a track is one side of a cylinder), once the
// layout is set. Written sectors reach the file when flush returns: libdsk
// holds them until the container is closed, so flush closes it, and the next
// write opens it again.
struct OpenedImage;

class DiskImage {
public:
    DiskImage(DiskImage&&) noexcept;
    DiskImage& operator=(DiskImage&&) noexcept;
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage();

    // The image at path, read-only when asked, when this process may not
    // write the file or when its mode lets no one write it; libdsk recognises the container and the compression,
    // unless container names libdsk's driver ("raw"). Without an image, the
    // reason.
    static OpenedImage open(const std::string& path, bool read_only, const char* container = nullptr);

    // libdsk's name of the container ("raw", "dsk", "edsk", "imd", ...), and
    // of the compression, empty for none.
    const std::string& container() const { return container_name; }
    const std::string& compression() const { return compression_name; }
    bool is_read_only() const { return read_only; }
    // The bytes of a raw image, after its decompression: the file's size, or
    // for a compressed one the end of the last sector libdsk reads.
    std::uint64_t raw_size();
    // The container's own geometry, for the containers that record one.
    std::optional<ContainerGeometry> container_geometry() const;

    // Sets how sector numbers map to the container: sectors_per_track
    // sectors of sector_size bytes a track, after first_sector sectors the
    // format skips (its offset). libdsk_format names a libdsk geometry
    // ("pcw720") for containers without their own; empty: the container's
    // geometry when it has sectors_per_track sectors of sector_size a track,
    // else tracks laid one after the other on one side. The reason when the
    // container's geometry cannot hold that layout. A container libdsk
    // reports write-protected makes the image read-only.
    std::optional<std::string> set_layout(unsigned sectors_per_track, unsigned sector_size, std::uint64_t first_sector,
                                          const std::string& libdsk_format);

    // Reads sector number sector into buffer (sector_size bytes); false when
    // the container has no such sector or cannot read it.
    bool read_sector(std::uint64_t sector, std::span<std::uint8_t> buffer);
    // Writes buffer to sector number sector; the reason when libdsk refused.
    std::optional<std::string> write_sector(std::uint64_t sector, std::span<const std::uint8_t> buffer);
    // Makes every written sector reach the file; the reason when it could not.
    std::optional<std::string> flush();

private:
    struct State;
    explicit DiskImage(std::unique_ptr<State> state);
    std::optional<std::string> reopen();
    std::unique_ptr<State> state;
    std::string container_name, compression_name;
    bool read_only = false;
    std::uint64_t size = 0;
};

// The number of the first sector of a track in libdsk's geometry of that
// name ("cpcdata": 0xC1); nothing for a name libdsk does not know.
std::optional<unsigned> libdsk_first_sector(const std::string& format);

struct OpenedImage {
    std::optional<DiskImage> image;
    std::string error;
};

}  // namespace host
