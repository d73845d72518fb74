// Disk image files through libdsk: opening, geometry, sector reads and writes, and flushing written sectors to the file.
#include "host/disk_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <libdsk.h>

namespace host {

// Holds everything that needs libdsk's types; the header only declares it. Its driver is null
// between a flush and the next reopen.
struct DiskImage::State {
    std::string path;
    DSK_PDRIVER driver = nullptr;
    std::string type;  // the container's driver name, to open it again as the same
    DSK_GEOMETRY geometry{};
    // The sectors the format skips; read_sector and write_sector add it to every sector number
    // before libdsk sees it.
    std::uint64_t first_sector = 0;

    // Closes the container only while it is open; after a flush there is nothing to close.
    ~State() {
        if (driver)
            dsk_close(&driver);
    }
};

namespace {

std::string libdsk_error(dsk_err_t error) {
    const char* text = dsk_strerror(error);
    // When dsk_strerror gives no text, the message carries the error number instead.
    return text ? text : "libdsk error " + std::to_string(error);
}

bool has_compression(std::string_view wanted) {
    char* name = nullptr;
    // Asks for libdsk's compressors by index until it reports an error, so no count is needed.
    for (int index = 0; dsk_comp_enum(index, &name) == DSK_ERR_OK; ++index)
        if (name && wanted == name)
            return true;
    return false;
}

// The compression whose magic number starts the file, when this libdsk
// lacks it: its raw driver would take the compressed bytes for sectors.
std::optional<std::string> missing_compression(const std::string& path) {
    // Zero-filled, so a file that cannot be opened, or that holds fewer than three bytes, matches
    // neither magic number.
    std::uint8_t start[3] = {};
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fread(start, 1, sizeof start, file);
        std::fclose(file);
    }
    // 1F 8B starts a gzip stream and 'BZh' a bzip2 one. Either is reported only when this libdsk
    // has no compressor of that name.
    if (start[0] == 0x1F && start[1] == 0x8B && !has_compression("gz"))
        return "gzip";
    if (start[0] == 'B' && start[1] == 'Z' && start[2] == 'h' && !has_compression("bz2"))
        return "bzip2";
    return std::nullopt;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libdsk's ImageDisk driver keeps the buffer of its look at a file it then
// refuses, once for each image recognised; the sanitizing build's leak check
// leaves that to libdsk.
extern "C" const char* __lsan_default_suppressions() { return "leak:imd_open\n"; }
#endif

DiskImage::DiskImage(std::unique_ptr<State> state) : state(std::move(state)) {}
DiskImage::DiskImage(DiskImage&&) noexcept = default;
DiskImage& DiskImage::operator=(DiskImage&&) noexcept = default;
DiskImage::~DiskImage() = default;

OpenedImage DiskImage::open(const std::string& path, bool read_only, const char* container) {
    struct stat status {};
    // stat runs before libdsk so that a missing path or a directory gets a plain message. Its size
    // and mode bits are used further down.
    if (stat(path.c_str(), &status) != 0)
        return {std::nullopt, std::strerror(errno)};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, "not a regular file"};
    if (const auto compression = missing_compression(path))
        return {std::nullopt,
                "compressed with " + *compression + ", which this libdsk cannot read; decompress it first"};
    auto state = std::make_unique<State>();
    state->path = path;
    // A null container lets libdsk recognise the container type itself.
    const dsk_err_t error = dsk_open(&state->driver, path.c_str(), container, nullptr);
    if (error != DSK_ERR_OK)
        return {std::nullopt, "libdsk cannot open it: " + libdsk_error(error)};
    DiskImage image(std::move(state));
    // The driver name is kept so reopen opens the same container type after a flush, rather than
    // recognising it again.
    image.state->type = dsk_drvname(image.state->driver);
    image.container_name = image.state->type;
    const char* compression = dsk_compname(image.state->driver);
    image.compression_name = compression ? compression : "";
    // As for host files: one this process may not write, or whose mode lets
    // no one write it (which holds for root too).
    image.read_only = read_only || access(path.c_str(), W_OK) != 0 || (status.st_mode & 0222) == 0;
    // The size on disk, which raw_size returns for an uncompressed image.
    image.size = std::uint64_t(status.st_size);
    return {std::move(image), ""};
}

std::optional<unsigned> libdsk_first_sector(const std::string& format) {
    DSK_GEOMETRY geometry{};
    // Walks libdsk's numbered standard formats until dg_stdformat refuses a number; the first
    // format whose name matches gives its first sector.
    for (int number = 0;; ++number) {
        dsk_cchar_t name = nullptr;
        if (dg_stdformat(&geometry, dsk_format_t(number), &name, nullptr) != DSK_ERR_OK)
            return std::nullopt;
        if (name && format == name)
            return geometry.dg_secbase;
    }
}

std::uint64_t DiskImage::raw_size() {
    // An uncompressed image, or one whose container cannot be opened again after a flush, is
    // measured by its file size alone.
    if (compression_name.empty() || reopen())
        return size;
    // A geometry made up for measuring: 128-byte sectors, one per cylinder, on one side, so that
    // each logical sector is the next 128 bytes of decompressed data.
    DSK_GEOMETRY geometry{};
    geometry.dg_sidedness = SIDES_ALT;
    geometry.dg_cylinders = 1u << 24;
    geometry.dg_heads = 1;
    geometry.dg_sectors = 1;
    geometry.dg_secbase = 1;
    geometry.dg_secsize = 128;
    std::uint8_t buffer[128];
    const auto readable = [&](std::uint64_t sector) {
        return dsk_lread(state->driver, &geometry, buffer, dsk_lsect_t(sector)) == DSK_ERR_OK;
    };
    // When even the first sector cannot be read, the image holds nothing readable.
    if (!readable(0))
        return 0;
    std::uint64_t low = 0, high = 1;  // sector low is readable, high is not
    // Doubles high until a read fails. With 1000 readable sectors (0 to 999), high goes 1, 2, 4
    // and so on up to 1024, leaving low at 512.
    while (readable(high) && high < geometry.dg_cylinders) {
        low = high;
        high *= 2;
    }
    // The binary search keeps low readable and high unreadable. In the example it ends with low at
    // 999, so the size is 1000 * 128 = 128000 bytes.
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        (readable(middle) ? low : high) = middle;
    }
    return (low + 1) * 128;
}

std::optional<ContainerGeometry> DiskImage::container_geometry() const {
    // A closed container, or libdsk's raw driver, gives no geometry of its own.
    if (!state->driver || container_name == "raw")
        return std::nullopt;
    DSK_GEOMETRY geometry{};
    if (dsk_getgeom(state->driver, &geometry) != DSK_ERR_OK)
        return std::nullopt;
    return ContainerGeometry{geometry.dg_cylinders, geometry.dg_heads, geometry.dg_sectors, geometry.dg_secbase,
                             unsigned(geometry.dg_secsize)};
}

std::optional<std::string> DiskImage::set_layout(unsigned sectors_per_track, unsigned sector_size,
                                                 std::uint64_t first_sector, const std::string& libdsk_format) {
    // Fills in the kept geometry directly; every later read and write goes through it.
    DSK_GEOMETRY& geometry = state->geometry;
    state->first_sector = first_sector;
    // A named libdsk format takes precedence over the container's own geometry. A name that
    // dg_stdformat never lists is reported.
    if (!libdsk_format.empty()) {
        for (int format = 0;; ++format) {
            dsk_cchar_t name = nullptr;
            if (dg_stdformat(&geometry, dsk_format_t(format), &name, nullptr) != DSK_ERR_OK)
                return "libdsk knows no geometry " + libdsk_format;
            if (name && libdsk_format == name)
                break;
        }
    } else if (const auto own = container_geometry();
               own && own->sectors == sectors_per_track && own->sector_size == sector_size) {
        // The container's own geometry is taken only when its sectors per track and sector size
        // match the layout asked for.
        dsk_getgeom(state->driver, &geometry);
    } else if (own) {
        return "its container has " + std::to_string(own->sectors) + " sectors of " + std::to_string(own->sector_size) +
               " bytes a track, not " + std::to_string(sectors_per_track) + " of " + std::to_string(sector_size);
    } else {
        // With no geometry from the container, tracks of sectors_per_track sectors numbered from 1
        // follow each other on one side, up to 65535 of them.
        geometry = DSK_GEOMETRY{};
        geometry.dg_sidedness = SIDES_ALT;
        geometry.dg_cylinders = 65535;
        geometry.dg_heads = 1;
        geometry.dg_sectors = sectors_per_track;
        geometry.dg_secbase = 1;
        geometry.dg_secsize = sector_size;
        geometry.dg_noskip = 1;
    }
    // Checks every path above, the named format included: a geometry with other sectors per track
    // or another sector size would map sector numbers wrongly.
    if (geometry.dg_sectors != sectors_per_track || geometry.dg_secsize != sector_size)
        return "libdsk's geometry " + libdsk_format + " does not have " + std::to_string(sectors_per_track) +
               " sectors of " + std::to_string(sector_size) + " bytes a track";
    // The containers libdsk only reads (Teledisk, CopyQM, ...) say so in
    // the drive status, as a write-protected floppy does.
    unsigned char status = 0;
    // Asks only about head 0. A status call that fails leaves read_only as it was.
    if (dsk_drive_status(state->driver, &geometry, 0, &status) == DSK_ERR_OK && (status & DSK_ST3_RO))
        read_only = true;
    return std::nullopt;
}

bool DiskImage::read_sector(std::uint64_t sector, std::span<std::uint8_t> buffer) {
    // A buffer that is not exactly one sector is refused. A container closed by flush is opened
    // again first, and if that fails the read fails.
    if (buffer.size() != state->geometry.dg_secsize || reopen())
        return false;
    // With first_sector 18, asking for sector 0 reads libdsk's logical sector 18.
    return dsk_lread(state->driver, &state->geometry, buffer.data(), dsk_lsect_t(sector + state->first_sector)) ==
           DSK_ERR_OK;
}

std::optional<std::string> DiskImage::reopen() {
    // Nothing to do while the container is open; the driver is null after a flush.
    if (state->driver)
        return std::nullopt;
    const dsk_err_t error = dsk_open(&state->driver, state->path.c_str(), state->type.c_str(), nullptr);
    if (error != DSK_ERR_OK)
        return libdsk_error(error);
    return std::nullopt;
}

std::optional<std::string> DiskImage::write_sector(std::uint64_t sector, std::span<const std::uint8_t> buffer) {
    // Checked before reopening, so a write to a read-only image never opens its container again.
    if (read_only)
        return "the image is read-only";
    if (buffer.size() != state->geometry.dg_secsize)
        return "a sector of the wrong size";
    if (const auto failure = reopen())
        return failure;
    const dsk_err_t error =
        dsk_lwrite(state->driver, &state->geometry, buffer.data(), dsk_lsect_t(sector + state->first_sector));
    if (error != DSK_ERR_OK)
        return libdsk_error(error);
    return std::nullopt;
}

std::optional<std::string> DiskImage::flush() {
    // write_sector refuses every write to a read-only image, so there is nothing to push out and
    // its container stays open.
    if (!state->driver || read_only)
        return std::nullopt;
    // Closing is what makes libdsk write the sectors it holds into the file; the next read or
    // write opens the container again.
    const dsk_err_t error = dsk_close(&state->driver);
    // Set to null whatever close reports, so the next access goes through reopen.
    state->driver = nullptr;
    if (error != DSK_ERR_OK)
        return libdsk_error(error);
    return std::nullopt;
}

}  // namespace host
