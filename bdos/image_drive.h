// A CP/M 2.2 file system inside a disk image: its parameters, directory, allocation and the file functions on FCBs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "host/disk_image.h"
#include "host/diskdefs.h"

namespace kavo {

// The disk parameter block of a format, as CP/M 2.2 derives it, and the
// physical layout under it.
struct DiskParameters {
    unsigned records_per_track = 0;  // SPT: 128-byte records a track
    unsigned block_shift = 0;        // BSH: a block is 128 << BSH bytes
    unsigned extent_mask = 0;        // EXM: logical extents in a directory entry, less one
    unsigned blocks = 0;             // DSM + 1
    unsigned directory_entries = 0;  // DRM + 1
    unsigned directory_blocks = 0;   // the blocks from 0 on that AL0 and AL1 mark
    unsigned reserved_tracks = 0;    // OFF
    unsigned tracks = 0;             // every track, the reserved ones too
    unsigned sector_size = 0, sectors_per_track = 0;
    std::vector<unsigned> skew_table;  // physical sector (0-based) of each logical one; empty: in order

    // 16-bit block numbers in a directory entry, 8 of them, above 256 blocks;
    // else 16 of 8 bits.
    bool wide_blocks() const { return blocks > 256; }
    unsigned blocks_per_entry() const { return wide_blocks() ? 8 : 16; }
    unsigned records_per_block() const { return 1u << block_shift; }
    // SPT, BSH, BLM, EXM, DSM, DRM, AL0, AL1, CKS (0: a fixed disk), OFF.
    std::array<std::uint8_t, 15> parameter_block() const;

    static DiskParameters of(const host::DiskDefinition& definition);
};

// How a file function on an image ended: A for the program, or a failure
// that ends the run with CP/M's disk error.
struct ImageResult {
    enum Failure { none, drive_read_only, file_read_only, refused };
    ImageResult(std::uint8_t a = 0x00, Failure failure = none, std::string reason = {})
        : a(a), failure(failure), reason(std::move(reason)) {}
    std::uint8_t a = 0x00;
    Failure failure = none;
    std::string reason;  // for refused: what would have been corrupted
};

// 36 bytes of an FCB as the program holds them; the functions change them
// as CP/M does, and the caller writes them back.
using FcbBytes = std::array<std::uint8_t, 36>;
// 128 bytes: a record, or a directory record with four entries.
using RecordBytes = std::array<std::uint8_t, 128>;

class ImageDrive {
public:
    // The file system of format on image, known to messages by path. Reads
    // the directory and builds the allocation vector.
    ImageDrive(host::DiskImage image, const host::DiskDefinition& format, std::string path);

    const std::string& path() const { return image_path; }
    const std::string& format_name() const { return format; }
    bool is_read_only() const { return image.is_read_only(); }
    const DiskParameters& parameters() const { return disk; }

    // Reads the directory again and builds the allocation vector from it:
    // blocks taken by files not closed are free again, as after CP/M's log-in.
    void log_in();
    // Writes every changed sector to the image file, file data before the
    // directory, and flushes it; the reason when the host refused.
    std::optional<std::string> flush();
    bool has_changes() const { return !changed_sectors.empty(); }

    // The BDOS file functions with the current user area user (0-15).
    ImageResult open(FcbBytes& fcb, unsigned user);
    ImageResult close(FcbBytes& fcb, unsigned user);
    ImageResult make(FcbBytes& fcb, unsigned user);
    ImageResult erase(FcbBytes& fcb, unsigned user);
    ImageResult rename(FcbBytes& fcb, unsigned user);
    ImageResult set_attributes(FcbBytes& fcb, unsigned user);
    enum class Order { sequential, random };
    ImageResult read(FcbBytes& fcb, unsigned user, Order order, RecordBytes& record);
    // Every block a write takes is cleared first, so function 40 is function 34.
    ImageResult write(FcbBytes& fcb, unsigned user, Order order, const RecordBytes& record);
    // The last record of the first extent of the file the FCB names, cut off
    // as CP/M's command processor takes the next command of $$$.SUB: RC
    // lowered and the extent closed, the file deleted once empty. Nothing
    // when the file is missing or empty.
    std::optional<RecordBytes> take_last_record(FcbBytes fcb, unsigned user);
    // R0-R2 set to the file's size in records; A = 0xFF when there is none.
    ImageResult file_size(FcbBytes& fcb, unsigned user);
    // The next directory entry from entry on that a search for fcb matches:
    // every entry in use for '?' as the drive byte, else the user area's
    // entries of the name (with '?' matching any byte) and, unless EX is '?',
    // the extent. Nothing when no entry is left.
    std::optional<unsigned> search(const FcbBytes& fcb, unsigned user, unsigned entry);
    // The directory record (four entries) that holds entry.
    RecordBytes directory_record(unsigned entry);
    // The allocation vector, a bit per block from bit 7 of its first byte.
    std::vector<std::uint8_t> allocation_vector() const;

    // The skew table SECTRAN translates through, physical sectors from 1:
    // for 128-byte sectors with a skew only; empty otherwise, where SECTRAN
    // numbers records from 1 and READ and WRITE apply the skew themselves.
    std::vector<std::uint8_t> translation_table() const;
    // The 128 bytes READ and WRITE move for track and sector (from 1, as
    // SECTRAN gives it), in the image's sector cache; nullptr for a place
    // past the disk. change: WRITE will store into them, and the drive logs
    // in again after the request, as the directory may have changed.
    std::uint8_t* bios_record(unsigned track, unsigned sector, bool change);
    bool bios_wrote_directory = false;

private:
    host::DiskImage image;
    std::string image_path, format;
    DiskParameters disk;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> sectors;
    std::set<std::uint64_t> changed_sectors;
    // Who holds each block: an entry's index, or one of these.
    static constexpr int free_block = -1, directory = -2, claimed_twice = -3, unclosed = -4;
    std::vector<int> owners;
    // The user and name of the file each unclosed block was written for.
    std::map<unsigned, std::array<std::uint8_t, 12>> unclosed_files;

    std::vector<std::uint8_t>& sector(std::uint64_t number);
    std::uint64_t image_sector_of(std::uint64_t data_record) const;
    std::uint8_t* record(std::uint64_t data_record, bool change);
    std::uint8_t* entry(unsigned index, bool change);
    unsigned block_in(const std::uint8_t* map, unsigned slot) const;
    void set_block_in(std::uint8_t* map, unsigned slot, unsigned block) const;
    bool is_file_entry(unsigned index);
    bool names_match(const std::uint8_t* pattern, const std::uint8_t* name) const;
    bool extent_matches(std::uint8_t fcb_extent, std::uint8_t fcb_module, const std::uint8_t* entry) const;
    std::optional<unsigned> find_extent(const FcbBytes& fcb, unsigned user);
    void load_extent(FcbBytes& fcb, const std::uint8_t* entry_bytes) const;
    ImageResult move_to_extent(FcbBytes& fcb, unsigned user, unsigned extent, unsigned module, bool for_write,
                               std::uint8_t missing_result);
    std::optional<unsigned> new_entry(const FcbBytes& fcb, unsigned user);
    bool owns(int owner, unsigned block, const FcbBytes& fcb, unsigned user);
    std::optional<unsigned> allocate_block(unsigned near);
    std::variant<unsigned, ImageResult> seek_record(FcbBytes& fcb, unsigned user, Order order, bool for_write);
    std::uint64_t data_record_of(const FcbBytes& fcb, unsigned place, unsigned block) const;
    unsigned slot_of(const FcbBytes& fcb, unsigned place) const;
    void claim(unsigned block, const FcbBytes& fcb, unsigned user);
    std::string refusal(const char* what, unsigned block) const;
};

}  // namespace kavo
