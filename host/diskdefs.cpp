// Parses cpmtools' diskdefs text into disk definitions, checking every value before the file system trusts it.
#include "host/diskdefs.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace host {

namespace {

std::optional<std::uint64_t> number_of(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12" passes, but "", "12x" and " 12" do not. A number too
    // large for 64 bits also gives nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// value - 1 clears the lowest set bit and sets the bits below it. So 512 & 511 is 0, while 384 &
// 383 is 256.
bool is_power_of_two(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

// cpmtools' skew: each logical sector takes the physical one skew places on
// from the last, or the next free one after it.
std::vector<unsigned> skew_table_of(unsigned skew, unsigned sectors) {
    std::vector<unsigned> table;
    std::vector<bool> taken(sectors, false);
    // Skew 2 over 4 sectors gives 0, then 2, then (2 + 2) % 4 = 0, which is taken, so 1, then 3:
    // the table is 0, 2, 1, 3.
    for (unsigned index = 0, sector = 0; index < sectors; ++index, sector = (sector + skew) % sectors) {
        while (taken[sector])
            sector = (sector + 1) % sectors;
        taken[sector] = true;
        table.push_back(sector);
    }
    return table;
}

// "11520", "1000trk", "256KB", "8M": bytes, tracks, KiB or MiB.
std::optional<std::uint64_t> offset_of(std::string_view text, const DiskDefinition& definition) {
    std::uint64_t unit = 1;
    // The "trk" suffix has factor 0 as a marker; the bytes of one track are worked out from the
    // definition.
    for (const auto& [suffix, factor] : {std::pair<std::string_view, std::uint64_t>{"trk", 0},
                                         {"KB", 1024},
                                         {"K", 1024},
                                         {"MB", 1 << 20},
                                         {"M", 1 << 20}}) {
        if (text.ends_with(suffix)) {
            text.remove_suffix(suffix.size());
            // For example, "2trk" with 9 sectors of 512 bytes is 2 * 4608 = 9216 bytes, and
            // "256KB" is 262144.
            unit = factor != 0 ? factor : std::uint64_t(definition.sectors_per_track) * definition.sector_size;
            break;
        }
    }
    const auto value = number_of(text);
    // A unit of 0 (sectrk or seclen still 0) gives no offset. The result is capped at 2^40 bytes,
    // compared by division so the product cannot overflow.
    if (!value || unit == 0 || *value > (std::uint64_t(1) << 40) / unit)
        return std::nullopt;
    return *value * unit;
}

// The reason a definition makes no CP/M file system, or nothing.
std::optional<std::string> fault_of(const DiskDefinition& definition) {
    // The checks go from sector to block to disk, so each later check divides only by values
    // already checked to be nonzero.
    if (!is_power_of_two(definition.sector_size) || definition.sector_size < 128 || definition.sector_size > 16384)
        return "seclen is not a power of two from 128 to 16384";
    if (!is_power_of_two(definition.block_size) || definition.block_size < 1024 || definition.block_size > 16384 ||
        definition.block_size < definition.sector_size)
        return "blocksize is not a power of two from 1024 to 16384 and at least a sector";
    // Records are 128 bytes, so 512-byte sectors make 4 records each, and sectrk may be at most
    // 65535 / 4 = 16383.
    if (definition.sectors_per_track == 0 || definition.sectors_per_track > 65535 / (definition.sector_size / 128))
        return "sectrk is 0 or makes more than 65535 records a track";
    if (definition.tracks <= definition.reserved_tracks || definition.tracks > 65535)
        return "no track is left after boottrk";
    // Counts whole blocks after the boot tracks, rounded down: 40 tracks, boottrk 2, 9 sectors of
    // 512 and blocks of 1024 give 38 * 4608 / 1024 = 171.
    const std::uint64_t blocks = std::uint64_t(definition.tracks - definition.reserved_tracks) *
                                 definition.sectors_per_track * definition.sector_size / definition.block_size;
    if (blocks > 65536)
        return "more than 65536 blocks";
    if (blocks > 256 && definition.block_size == 1024)
        return "blocks of 1024 bytes and more than 256 of them, which no extent mask describes";
    // Without dirblks, the directory takes as many blocks as its 32-byte entries need, rounded up:
    // 64 entries in 1024-byte blocks take 2.
    const unsigned directory_blocks =
        definition.directory_blocks != 0
            ? definition.directory_blocks
            : (definition.directory_entries * 32 + definition.block_size - 1) / definition.block_size;
    // Allows at most 16 directory blocks, and at least one block must be left over after the
    // directory.
    if (definition.directory_entries == 0 || directory_blocks > 16 ||
        std::uint64_t(definition.directory_entries) * 32 > std::uint64_t(directory_blocks) * definition.block_size ||
        directory_blocks >= blocks)
        return "maxdir does not fit the directory's blocks";
    if (!definition.skew_table.empty()) {
        // seen has one flag per sector of a track; the range test comes before seen is indexed.
        std::vector<bool> seen(definition.sectors_per_track, false);
        if (definition.skew_table.size() != definition.sectors_per_track)
            return "skewtab does not name every sector of a track";
        for (unsigned sector : definition.skew_table) {
            if (sector >= definition.sectors_per_track || seen[sector])
                return "skewtab names a sector twice or past the track";
            seen[sector] = true;
        }
    }
    return std::nullopt;
}

}  // namespace

const DiskDefinition* DiskDefinitions::find(std::string_view name) const {
    // When a file defines a name twice, the first definition wins.
    for (const DiskDefinition& definition : definitions)
        if (definition.name == name)
            return &definition;
    return nullptr;
}

DiskDefinitions parse_diskdefs(std::string_view text) {
    DiskDefinitions result;
    std::optional<DiskDefinition> current;
    // skew and the offset text stay outside the definition until end, because a track offset
    // depends on sectrk and seclen, which may come later in the block.
    unsigned skew = 0, line_number = 0, block_line = 0;
    std::string offset_text, problem;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        ++line_number;
        // Anything after '#' is dropped; a line left empty is skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string keyword, value;
        if (!(words >> keyword))
            continue;
        // Only the second word is the value; any further words on the line are ignored.
        words >> value;
        if (keyword == "diskdef") {
            // A new diskdef starts afresh; a block not yet ended is dropped without a report.
            current = DiskDefinition{};
            current->name = value;
            skew = 0;
            offset_text.clear();
            problem = value.empty() ? "diskdef without a name" : "";
            // The block's first line, which any problem reported at its end names.
            block_line = line_number;
            continue;
        }
        // Lines outside a diskdef block are ignored.
        if (!current)
            continue;
        if (keyword == "end") {
            // An explicit skewtab takes precedence over skew; skew 0 or 1 leaves the table empty.
            if (problem.empty() && current->skew_table.empty() && skew > 1)
                current->skew_table = skew_table_of(skew, current->sectors_per_track);
            if (problem.empty() && !offset_text.empty()) {
                if (const auto offset = offset_of(offset_text, *current))
                    current->offset = *offset;
                else
                    problem = "offset '" + offset_text + "' is no size";
            }
            // Runs only after the skew table and the offset are settled, so fault_of checks the
            // definition as it will be stored.
            if (problem.empty())
                if (const auto fault = fault_of(*current))
                    problem = *fault;
            if (problem.empty())
                result.definitions.push_back(std::move(*current));
            else
                result.problems.push_back("line " + std::to_string(block_line) + ": " + current->name + ": " + problem);
            current.reset();
            continue;
        }
        if (keyword == "os" || keyword == "libdsk:format") {
            (keyword == "os" ? current->os : current->libdsk_format) = value;
            continue;
        }
        if (keyword == "offset") {
            offset_text = value;
            continue;
        }
        if (keyword == "skewtab") {
            // A later skewtab replaces an earlier one. Its numbers are separated by commas with no
            // spaces, since the value is a single word.
            current->skew_table.clear();
            std::istringstream items(value);
            for (std::string item; std::getline(items, item, ',');) {
                const auto sector = number_of(item);
                // A bad item stops the list; the problem keeps the definition out even though part
                // of the table was filled.
                if (!sector || *sector > 65535) {
                    problem = "skewtab holds '" + item + "'";
                    break;
                }
                current->skew_table.push_back(unsigned(*sector));
            }
            continue;
        }
        // Keywords not in this list, and not handled above, leave the definition unchanged.
        unsigned* field = keyword == "seclen"      ? &current->sector_size
                          : keyword == "tracks"    ? &current->tracks
                          : keyword == "sectrk"    ? &current->sectors_per_track
                          : keyword == "blocksize" ? &current->block_size
                          : keyword == "maxdir"    ? &current->directory_entries
                          : keyword == "dirblks"   ? &current->directory_blocks
                          : keyword == "boottrk"   ? &current->reserved_tracks
                          : keyword == "skew"      ? &skew
                                                   : nullptr;
        if (!field)
            continue;
        const auto number = number_of(value);
        // Capping every count at 1000000 keeps the cast to unsigned from wrapping; fault_of
        // applies the finer limits. A later problem in the block replaces an earlier one.
        if (!number || *number > 1000000)
            problem = keyword + " '" + value + "' is no count";
        else
            *field = unsigned(*number);
    }
    return result;
}

std::optional<DiskDefinitions> read_diskdefs(const std::string& path) {
    // Reads the file as bytes. A file that cannot be opened gives nothing; any text that can be
    // read gives definitions and problems.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    return parse_diskdefs(text);
}

}  // namespace host
