// The disk formats of cpmtools' diskdefs file: a parser of its text, and the file where cpmtools installs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Where the cpmtools package installs its table of formats.
constexpr const char* diskdefs_path = "/etc/cpmtools/diskdefs";

// One "diskdef NAME ... end" block: the geometry of a format and the layout
// of its CP/M file system.
struct DiskDefinition {
    std::string name;
    unsigned sector_size = 0;        // seclen: bytes per sector
    unsigned tracks = 0;             // tracks: every track of the disk, reserved ones too
    unsigned sectors_per_track = 0;  // sectrk
    unsigned block_size = 0;         // blocksize: bytes per allocation block
    unsigned directory_entries = 0;  // maxdir
    unsigned directory_blocks = 0;   // dirblks; 0: as many as maxdir needs
    unsigned reserved_tracks = 0;    // boottrk: the system tracks before the file system
    std::uint64_t offset = 0;        // offset: bytes of the image before its first track
    // The physical sector (0-based) of each logical sector of a track, from
    // skewtab or computed from skew; empty: none, sectors in order.
    std::vector<unsigned> skew_table;
    std::string os;             // "2.2", "3", "p2dos", "zsys"
    std::string libdsk_format;  // libdsk:format, a libdsk geometry name; empty: none

    // The bytes the whole format covers, reserved tracks included, from the
    // image's start (offset included).
    std::uint64_t image_size() const { return offset + std::uint64_t(tracks) * sectors_per_track * sector_size; }
};

// What parsing a diskdefs text gives: every well-formed definition, in
// order; the line and reason of each block refused.
struct DiskDefinitions {
    std::vector<DiskDefinition> definitions;
    std::vector<std::string> problems;

    const DiskDefinition* find(std::string_view name) const;
};

// Parses diskdefs text: "#" starts a comment, keywords and values are
// separated by blanks, a block runs from "diskdef NAME" to "end". A block
// is kept only when its geometry makes a CP/M file system: sector size a
// power of two from 128 to 16384, block size a power of two from 1024 to
// 16384 and at least a sector (1024 only for at most 256 blocks, as CP/M
// 2.2 has it), directory entries that fit their blocks, a
// skew table of distinct sectors of the track, at least one data block.
// Unknown keywords are ignored, as cpmtools ignores them.
DiskDefinitions parse_diskdefs(std::string_view text);

// Reads and parses the file at path; nothing when it cannot be read.
std::optional<DiskDefinitions> read_diskdefs(const std::string& path);

}  // namespace host
