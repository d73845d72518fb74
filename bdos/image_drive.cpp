// The CP/M 2.2 file system of an image drive: directory entries, extents, block allocation and the record functions.
#include "bdos/image_drive.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "bdos/fcb.h"

namespace kavo {

using namespace fcb_format;

namespace {

constexpr std::uint8_t empty_entry = 0xE5;
constexpr unsigned entry_size = 32, entries_per_record = record_size / entry_size;
// Bit 7 of S2: set by open, cleared by the first write, as CP/M marks an
// FCB whose extent the directory already holds as it is.
constexpr std::uint8_t unwritten = 0x80;
constexpr unsigned allocation_map = 16, entry_records = 15, entry_extent = 12, entry_module = 14;

// The most CP/M 2.2 writes into RC: a full logical extent.
constexpr std::uint8_t full_extent = 128;

unsigned log2_of(unsigned value) {
    unsigned shift = 0;
    while ((1u << shift) < value)
        ++shift;
    return shift;
}

bool is_blank_name(const std::uint8_t* name) {
    return std::all_of(name, name + 11, [](std::uint8_t byte) { return (byte & 0x7F) == ' '; });
}

}  // namespace

DiskParameters DiskParameters::of(const host::DiskDefinition& definition) {
    DiskParameters disk;
    disk.sector_size = definition.sector_size;
    disk.sectors_per_track = definition.sectors_per_track;
    disk.skew_table = definition.skew_table;
    disk.records_per_track = definition.sectors_per_track * (definition.sector_size / record_size);
    disk.block_shift = log2_of(definition.block_size / record_size);
    disk.reserved_tracks = definition.reserved_tracks;
    disk.tracks = definition.tracks;
    disk.blocks = unsigned(std::uint64_t(definition.tracks - definition.reserved_tracks) *
                           definition.sectors_per_track * definition.sector_size / definition.block_size);
    disk.directory_entries = definition.directory_entries;
    disk.directory_blocks =
        definition.directory_blocks != 0
            ? definition.directory_blocks
            : (definition.directory_entries * entry_size + definition.block_size - 1) / definition.block_size;
    disk.extent_mask = disk.blocks_per_entry() * definition.block_size / (records_per_extent * record_size) - 1;
    return disk;
}

std::array<std::uint8_t, 15> DiskParameters::parameter_block() const {
    const unsigned maximum_block = blocks - 1, maximum_entry = directory_entries - 1;
    const unsigned directory_bits = 0xFFFF0000u >> directory_blocks;
    return {std::uint8_t(records_per_track),
            std::uint8_t(records_per_track >> 8),
            std::uint8_t(block_shift),
            std::uint8_t(records_per_block() - 1),
            std::uint8_t(extent_mask),
            std::uint8_t(maximum_block),
            std::uint8_t(maximum_block >> 8),
            std::uint8_t(maximum_entry),
            std::uint8_t(maximum_entry >> 8),
            std::uint8_t(directory_bits >> 8),
            std::uint8_t(directory_bits),
            0x00,
            0x00,
            std::uint8_t(reserved_tracks),
            std::uint8_t(reserved_tracks >> 8)};
}

ImageDrive::ImageDrive(host::DiskImage image, const host::DiskDefinition& definition, std::string path)
    : image(std::move(image)), image_path(std::move(path)), format(definition.name),
      disk(DiskParameters::of(definition)) {
    log_in();
}

// --- Sectors and records ---

// A sector of the image, read at its first use; one the container lacks or
// cannot read holds 0xE5, as a freshly formatted sector does.
std::vector<std::uint8_t>& ImageDrive::sector(std::uint64_t number) {
    auto [found, added] = sectors.try_emplace(number);
    if (added) {
        found->second.resize(disk.sector_size);
        if (!image.read_sector(number, found->second))
            std::fill(found->second.begin(), found->second.end(), empty_entry);
    }
    return found->second;
}

// The image's sector that holds a record of the file system's area (record 0
// starts block 0), through the skew of the track.
std::uint64_t ImageDrive::image_sector_of(std::uint64_t data_record) const {
    const unsigned records_per_sector = disk.sector_size / record_size;
    const std::uint64_t logical = data_record / records_per_sector;
    const std::uint64_t track = disk.reserved_tracks + logical / disk.sectors_per_track;
    const unsigned in_track = unsigned(logical % disk.sectors_per_track);
    return track * disk.sectors_per_track + (disk.skew_table.empty() ? in_track : disk.skew_table[in_track]);
}

std::uint8_t* ImageDrive::record(std::uint64_t data_record, bool change) {
    const std::uint64_t number = image_sector_of(data_record);
    std::vector<std::uint8_t>& bytes = sector(number);
    if (change)
        changed_sectors.insert(number);
    return bytes.data() + data_record % (disk.sector_size / record_size) * record_size;
}

std::uint8_t* ImageDrive::entry(unsigned index, bool change) {
    return record(index / entries_per_record, change) + index % entries_per_record * entry_size;
}

RecordBytes ImageDrive::directory_record(unsigned index) {
    RecordBytes bytes;
    std::memcpy(bytes.data(), record(index / entries_per_record, false), record_size);
    return bytes;
}

unsigned ImageDrive::block_in(const std::uint8_t* map, unsigned slot) const {
    return disk.wide_blocks() ? map[2 * slot] | map[2 * slot + 1] << 8 : map[slot];
}

void ImageDrive::set_block_in(std::uint8_t* map, unsigned slot, unsigned block) const {
    if (disk.wide_blocks()) {
        map[2 * slot] = std::uint8_t(block);
        map[2 * slot + 1] = std::uint8_t(block >> 8);
    } else {
        map[slot] = std::uint8_t(block);
    }
}

// The directory's sectors go last, so that no entry on the image ever names
// a block whose data has not been written.
std::optional<std::string> ImageDrive::flush() {
    if (changed_sectors.empty())
        return std::nullopt;
    const std::uint64_t directory_records = std::uint64_t(disk.directory_blocks) << disk.block_shift;
    std::set<std::uint64_t> directory_sectors;
    for (std::uint64_t number = 0; number < directory_records; ++number)
        directory_sectors.insert(image_sector_of(number));
    std::optional<std::string> failure;
    for (const bool directory_pass : {false, true}) {
        for (const std::uint64_t number : changed_sectors) {
            if (directory_sectors.contains(number) == directory_pass && !failure)
                failure = image.write_sector(number, sectors.at(number));
        }
    }
    changed_sectors.clear();
    if (const auto flushed = image.flush(); flushed && !failure)
        failure = flushed;
    return failure;
}

// --- The directory and the allocation vector ---

bool ImageDrive::is_file_entry(unsigned index) { return entry(index, false)[0] < 16; }

void ImageDrive::log_in() {
    owners.assign(disk.blocks, free_block);
    unclosed_files.clear();
    for (unsigned block = 0; block < disk.directory_blocks && block < disk.blocks; ++block)
        owners[block] = directory;
    for (unsigned index = 0; index < disk.directory_entries; ++index) {
        if (!is_file_entry(index))
            continue;
        const std::uint8_t* map = entry(index, false) + allocation_map;
        for (unsigned slot = 0; slot < disk.blocks_per_entry(); ++slot) {
            const unsigned block = block_in(map, slot);
            if (block == 0 || block >= disk.blocks)
                continue;
            owners[block] = owners[block] == free_block ? int(index) : claimed_twice;
        }
    }
}

std::vector<std::uint8_t> ImageDrive::allocation_vector() const {
    std::vector<std::uint8_t> vector((disk.blocks + 7) / 8, 0);
    for (unsigned block = 0; block < disk.blocks; ++block)
        if (owners[block] != free_block)
            vector[block / 8] |= std::uint8_t(0x80 >> block % 8);
    return vector;
}

// Bytes 1-11 of a search pattern against an entry's: '?' matches any byte,
// and '*' the rest of the name or the type, as kavo's command line leaves it
// in the default FCBs where CP/M's command processor writes '?'s; attribute
// bits are not compared.
bool ImageDrive::names_match(const std::uint8_t* pattern, const std::uint8_t* name) const {
    for (unsigned position = 1; position <= 11; ++position) {
        if (pattern[position] == '*') {
            position = position < 9 ? 8 : 11;
            continue;
        }
        if (pattern[position] != wildcard && (pattern[position] & 0x7F) != (name[position] & 0x7F))
            return false;
    }
    return true;
}

// Whether an entry holds the logical extent EX of module S2: the bits of EX
// above EXM and S2 agree.
bool ImageDrive::extent_matches(std::uint8_t fcb_extent, std::uint8_t fcb_module, const std::uint8_t* bytes) const {
    const unsigned group = ~disk.extent_mask & 0x1F;
    return (bytes[entry_extent] & group) == (fcb_extent & group) &&
           (bytes[entry_module] & module_mask) == (fcb_module & module_mask);
}

std::optional<unsigned> ImageDrive::search(const FcbBytes& fcb, unsigned user, unsigned index) {
    for (; index < disk.directory_entries; ++index) {
        const std::uint8_t* bytes = entry(index, false);
        if (fcb[0] == wildcard) {
            if (bytes[0] != empty_entry)
                return index;
            continue;
        }
        if (bytes[0] != user || !names_match(fcb.data(), bytes))
            continue;
        if (fcb[fcb::extent] == wildcard || extent_matches(fcb[fcb::extent], fcb[fcb::module], bytes))
            return index;
    }
    return std::nullopt;
}

std::optional<unsigned> ImageDrive::find_extent(const FcbBytes& fcb, unsigned user) {
    FcbBytes pattern = fcb;
    pattern[0] = 0;
    return search(pattern, user, 0);
}

// --- Opening, closing, making ---

// Copies the entry into the FCB as CP/M's open does: name with attributes,
// S2 marked unwritten, the allocation map, and RC for the extent EX names:
// 128 before the entry's last extent, the entry's count at it, 0 past it.
void ImageDrive::load_extent(FcbBytes& fcb, const std::uint8_t* bytes) const {
    std::memcpy(fcb.data() + 1, bytes + 1, 11);
    fcb[13] = bytes[13];
    fcb[fcb::module] = std::uint8_t((bytes[entry_module] & module_mask) | unwritten);
    std::memcpy(fcb.data() + allocation_map, bytes + allocation_map, 16);
    const unsigned wanted = fcb[fcb::extent] & 0x1F, last = bytes[entry_extent] & 0x1F;
    fcb[fcb::record_count] = wanted < last   ? full_extent
                             : wanted > last ? 0
                                             : std::min(bytes[entry_records], full_extent);
}

ImageResult ImageDrive::open(FcbBytes& fcb, unsigned user) {
    fcb[fcb::module] = 0;
    const auto found = find_extent(fcb, user);
    if (!found)
        return {0xFF};
    load_extent(fcb, entry(*found, false));
    return {0x00};
}

std::optional<unsigned> ImageDrive::new_entry(const FcbBytes& fcb, unsigned user) {
    for (unsigned index = 0; index < disk.directory_entries; ++index) {
        if (entry(index, false)[0] != empty_entry)
            continue;
        std::uint8_t* bytes = entry(index, true);
        std::memset(bytes, 0, entry_size);
        bytes[0] = std::uint8_t(user);
        std::memcpy(bytes + 1, fcb.data() + 1, 11);
        bytes[entry_extent] = fcb[fcb::extent] & 0x1F;
        bytes[entry_module] = fcb[fcb::module] & module_mask;
        return index;
    }
    return std::nullopt;
}

ImageResult ImageDrive::make(FcbBytes& fcb, unsigned user) {
    if (is_read_only())
        return {0xFF, ImageResult::drive_read_only};
    fcb[fcb::module] = 0;
    if (is_blank_name(fcb.data() + 1) ||
        std::any_of(fcb.begin() + 1, fcb.begin() + 12, [](std::uint8_t byte) { return byte == wildcard; }))
        return {0xFF};
    const auto index = new_entry(fcb, user);
    if (!index)
        return {0xFF};
    load_extent(fcb, entry(*index, false));
    return {0x00};
}

// Whether the FCB may write into block, which owner holds: the FCB's own
// file's entry, a block written for the same file and not closed yet, or a
// free one.
bool ImageDrive::owns(int owner, unsigned block, const FcbBytes& fcb, unsigned user) {
    if (owner == free_block)
        return true;
    if (owner == unclosed) {
        const auto& file = unclosed_files.at(block);
        return file[0] == user && names_match(fcb.data(), file.data());
    }
    if (owner < 0)
        return false;
    const std::uint8_t* bytes = entry(unsigned(owner), false);
    return bytes[0] == user && names_match(fcb.data(), bytes);
}

std::string ImageDrive::refusal(const char* what, unsigned block) const {
    return image_path + ": block " + std::to_string(block) + " " + what;
}

// Merges the FCB's allocation map into its extent's entry as CP/M's close
// does: a block either holds goes in, two different blocks in one slot are
// an error (0xFF); EX and RC become the FCB's unless the entry has gone
// further, so an FCB whose RC was lowered shortens the file (the command
// processor takes $$$.SUB's last command so).
ImageResult ImageDrive::close(FcbBytes& fcb, unsigned user) {
    const auto found = find_extent(fcb, user);
    if (!found)
        return {0xFF};
    if (fcb[fcb::module] & unwritten)
        return {0x00};
    if (is_read_only())
        return {0xFF, ImageResult::drive_read_only};
    std::uint8_t* bytes = entry(*found, false);
    std::uint8_t* map = fcb.data() + allocation_map;
    std::vector<unsigned> merged;
    for (unsigned slot = 0; slot < disk.blocks_per_entry(); ++slot) {
        const unsigned on_disk = block_in(bytes + allocation_map, slot), in_fcb = block_in(map, slot);
        if (on_disk != 0 && in_fcb != 0 && on_disk != in_fcb)
            return {0xFF};
        const unsigned block = on_disk != 0 ? on_disk : in_fcb;
        if (in_fcb != 0 && on_disk == 0) {
            if (block >= disk.blocks || !owns(owners[block], block, fcb, user))
                return {0xFF, ImageResult::refused, refusal("is not the file's to record", block)};
        }
        merged.push_back(block);
    }
    bytes = entry(*found, true);
    for (unsigned slot = 0; slot < merged.size(); ++slot) {
        set_block_in(bytes + allocation_map, slot, merged[slot]);
        set_block_in(map, slot, merged[slot]);
        if (merged[slot] != 0 && merged[slot] < disk.blocks && owners[merged[slot]] != claimed_twice) {
            owners[merged[slot]] = int(*found);
            unclosed_files.erase(merged[slot]);
        }
    }
    if ((fcb[fcb::extent] & 0x1F) >= (bytes[entry_extent] & 0x1F)) {
        bytes[entry_extent] = fcb[fcb::extent] & 0x1F;
        bytes[entry_records] = fcb[fcb::record_count];
    }
    return {0x00};
}

// Moves the FCB to another logical extent, closing the one it leaves when it
// was written (A = 3 when that close fails): the entry of the new extent is
// loaded, or, for a write, made when there is none. A = missing_result when
// there is none to read or no directory entry left to make, and the FCB's
// position then stays as it was.
ImageResult ImageDrive::move_to_extent(FcbBytes& fcb, unsigned user, unsigned extent, unsigned module, bool for_write,
                                       std::uint8_t missing_result) {
    if (!(fcb[fcb::module] & unwritten)) {
        const ImageResult closed = close(fcb, user);
        if (closed.failure != ImageResult::none)
            return closed;
        if (closed.a != 0x00)
            return {0x03};
        fcb[fcb::module] |= unwritten;
    }
    const FcbBytes before = fcb;
    fcb[fcb::extent] = std::uint8_t(extent);
    fcb[fcb::module] = std::uint8_t(module);
    auto found = find_extent(fcb, user);
    if (!found && for_write) {
        if (is_read_only())
            return {0xFF, ImageResult::drive_read_only};
        found = new_entry(fcb, user);
        if (!found) {
            fcb = before;
            return {missing_result};
        }
    }
    if (!found) {
        fcb = before;
        return {missing_result};
    }
    load_extent(fcb, entry(*found, false));
    fcb[fcb::extent] = std::uint8_t(extent);
    return {0x00};
}

// --- Records ---

std::optional<unsigned> ImageDrive::allocate_block(unsigned near) {
    for (unsigned distance = 0; distance < disk.blocks; ++distance) {
        for (const unsigned block : {near + distance, near - distance}) {
            if (block < disk.blocks && owners[block] == free_block)
                return block;
        }
    }
    return std::nullopt;
}

// Places the FCB on the record a transfer reaches and returns the record's
// place in its extent: for a random transfer the record R0-R1 names, in its
// extent; for a sequential one CR, in the next extent once the current one
// is full. Without a place, the result the transfer ends with: 6 for a
// record past R1, for a missing extent 4 (random read), 5 (random write, no
// directory entry left) or the end of the file (1 to read, 2 to write).
std::variant<unsigned, ImageResult> ImageDrive::seek_record(FcbBytes& fcb, unsigned user, Order order, bool for_write) {
    const unsigned extent = fcb[fcb::extent] & 0x1F, module = fcb[fcb::module] & module_mask;
    if (order == Order::random) {
        if (fcb[fcb::random_overflow] != 0)
            return ImageResult{0x06};
        const unsigned wanted = fcb[fcb::random_record] | fcb[fcb::random_record + 1] << 8;
        const unsigned wanted_extent = wanted / records_per_extent % extents_per_module;
        if (wanted_extent != extent || wanted / records_per_module != module) {
            const ImageResult moved = move_to_extent(fcb, user, wanted_extent, wanted / records_per_module, for_write,
                                                     for_write ? 0x05 : 0x04);
            if (moved.a != 0x00 || moved.failure != ImageResult::none)
                return moved;
        }
        fcb[fcb::current_record] = std::uint8_t(wanted % records_per_extent);
        return unsigned(fcb[fcb::current_record]);
    }
    const std::uint8_t end_of_file = for_write ? 0x02 : 0x01;
    if (fcb[fcb::current_record] < records_per_extent)
        return unsigned(fcb[fcb::current_record]);
    if (extent + 1 == extents_per_module && module + 1 >= modules)
        return ImageResult{end_of_file};
    const unsigned next_extent = (extent + 1) % extents_per_module;
    const ImageResult moved = move_to_extent(fcb, user, next_extent, module + (next_extent == 0), for_write, 0x01);
    if (moved.a != 0x00 || moved.failure != ImageResult::none)
        return moved;
    fcb[fcb::current_record] = 0;
    return 0u;
}

// The record of the file system's area that holds the record at place
// (0-127) of the FCB's extent, in block.
std::uint64_t ImageDrive::data_record_of(const FcbBytes& fcb, unsigned place, unsigned block) const {
    const unsigned position = (fcb[fcb::extent] & disk.extent_mask) * records_per_extent + place;
    return (std::uint64_t(block) << disk.block_shift) + (position & (disk.records_per_block() - 1));
}

// The allocation map slot of the record at place of the FCB's extent.
unsigned ImageDrive::slot_of(const FcbBytes& fcb, unsigned place) const {
    return ((fcb[fcb::extent] & disk.extent_mask) * records_per_extent + place) >> disk.block_shift;
}

ImageResult ImageDrive::read(FcbBytes& fcb, unsigned user, Order order, RecordBytes& buffer) {
    const auto sought = seek_record(fcb, user, order, false);
    if (const auto* result = std::get_if<ImageResult>(&sought))
        return *result;
    const unsigned place = std::get<unsigned>(sought);
    if (place >= fcb[fcb::record_count])
        return {0x01};
    const unsigned slot = slot_of(fcb, place);
    const unsigned block = slot < disk.blocks_per_entry() ? block_in(fcb.data() + allocation_map, slot) : 0;
    if (block < disk.directory_blocks || block >= disk.blocks)
        return {0x01};
    std::memcpy(buffer.data(), record(data_record_of(fcb, place, block), false), record_size);
    if (order == Order::sequential)
        fcb[fcb::current_record] = std::uint8_t(place + 1);
    return {0x00};
}

// Marks block as written for the FCB's file, which has not closed it yet.
void ImageDrive::claim(unsigned block, const FcbBytes& fcb, unsigned user) {
    owners[block] = unclosed;
    std::array<std::uint8_t, 12> file{};
    file[0] = std::uint8_t(user);
    std::memcpy(file.data() + 1, fcb.data() + 1, 11);
    unclosed_files[block] = file;
}

// A record into a block the FCB's map names, after the block is checked to
// be the file's; or into a new block, cleared first, near the file's last.
ImageResult ImageDrive::write(FcbBytes& fcb, unsigned user, Order order, const RecordBytes& buffer) {
    if (is_read_only())
        return {0xFF, ImageResult::drive_read_only};
    if (fcb[fcb::first_type] & read_only_attribute)
        return {0xFF, ImageResult::file_read_only};
    const auto sought = seek_record(fcb, user, order, true);
    if (const auto* result = std::get_if<ImageResult>(&sought))
        return *result;
    const unsigned place = std::get<unsigned>(sought);
    const unsigned slot = slot_of(fcb, place);
    std::uint8_t* map = fcb.data() + allocation_map;
    unsigned block = block_in(map, slot);
    if (block == 0) {
        unsigned near = disk.directory_blocks;
        for (unsigned before = slot; before-- > 0;)
            if (const unsigned previous = block_in(map, before); previous != 0) {
                near = previous;
                break;
            }
        const auto allocated = allocate_block(near);
        if (!allocated)
            return {0x02};
        block = *allocated;
        claim(block, fcb, user);
        for (unsigned index = 0; index < disk.records_per_block(); ++index)
            std::memset(record((std::uint64_t(block) << disk.block_shift) + index, true), 0, record_size);
        set_block_in(map, slot, block);
    } else if (block < disk.directory_blocks || block >= disk.blocks) {
        return {0xFF, ImageResult::refused, refusal("lies outside the file area", block)};
    } else if (owners[block] == claimed_twice) {
        return {0xFF, ImageResult::refused, refusal("is claimed by two directory entries", block)};
    } else if (!owns(owners[block], block, fcb, user)) {
        return {0xFF, ImageResult::refused, refusal("belongs to another file", block)};
    } else if (owners[block] == free_block) {
        claim(block, fcb, user);
    }
    std::memcpy(record(data_record_of(fcb, place, block), true), buffer.data(), record_size);
    fcb[fcb::module] &= std::uint8_t(~unwritten);
    if (fcb[fcb::record_count] < place + 1)
        fcb[fcb::record_count] = std::uint8_t(place + 1);
    if (order == Order::sequential)
        fcb[fcb::current_record] = std::uint8_t(place + 1);
    return {0x00};
}

// --- Whole files ---

ImageResult ImageDrive::erase(FcbBytes& fcb, unsigned user) {
    if (is_read_only())
        return {0xFF, ImageResult::drive_read_only};
    FcbBytes pattern = fcb;
    pattern[0] = 0;
    pattern[fcb::extent] = wildcard;
    std::vector<unsigned> matches;
    for (auto found = search(pattern, user, 0); found; found = search(pattern, user, *found + 1)) {
        if (entry(*found, false)[fcb::first_type] & read_only_attribute)
            return {0xFF, ImageResult::file_read_only};
        matches.push_back(*found);
    }
    for (const unsigned index : matches) {
        entry(index, true)[0] = empty_entry;
        for (int& owner : owners)
            if (owner == int(index))
                owner = free_block;
    }
    return {std::uint8_t(matches.empty() ? 0xFF : 0x00)};
}

ImageResult ImageDrive::rename(FcbBytes& fcb, unsigned user) {
    if (is_read_only())
        return {0xFF, ImageResult::drive_read_only};
    FcbBytes pattern = fcb, new_name{};
    pattern[0] = 0;
    pattern[fcb::extent] = wildcard;
    std::memcpy(new_name.data() + 1, fcb.data() + 17, 11);
    new_name[fcb::extent] = wildcard;
    if (std::any_of(new_name.begin() + 1, new_name.begin() + 12, [](std::uint8_t byte) { return byte == wildcard; }) ||
        is_blank_name(new_name.data() + 1) ||
        (search(new_name, user, 0) && !names_match(pattern.data(), new_name.data())))
        return {0xFF};
    std::vector<unsigned> matches;
    for (auto found = search(pattern, user, 0); found; found = search(pattern, user, *found + 1)) {
        if (entry(*found, false)[fcb::first_type] & read_only_attribute)
            return {0xFF, ImageResult::file_read_only};
        matches.push_back(*found);
    }
    for (const unsigned index : matches) {
        std::uint8_t* bytes = entry(index, true);
        for (unsigned position = 1; position <= 11; ++position)
            bytes[position] = std::uint8_t((new_name[position] & 0x7F) | (bytes[position] & 0x80));
    }
    return {std::uint8_t(matches.empty() ? 0xFF : 0x00)};
}

ImageResult ImageDrive::set_attributes(FcbBytes& fcb, unsigned user) {
    if (is_read_only())
        return {0xFF, ImageResult::drive_read_only};
    FcbBytes pattern = fcb;
    pattern[0] = 0;
    pattern[fcb::extent] = wildcard;
    bool any = false;
    for (auto found = search(pattern, user, 0); found; found = search(pattern, user, *found + 1)) {
        std::uint8_t* bytes = entry(*found, true);
        for (unsigned position = 1; position <= 11; ++position)
            bytes[position] = std::uint8_t((bytes[position] & 0x7F) | (fcb[position] & 0x80));
        any = true;
    }
    return {std::uint8_t(any ? 0x00 : 0xFF)};
}

ImageResult ImageDrive::file_size(FcbBytes& fcb, unsigned user) {
    FcbBytes pattern = fcb;
    pattern[0] = 0;
    pattern[fcb::extent] = wildcard;
    std::optional<std::uint32_t> records;
    for (auto found = search(pattern, user, 0); found; found = search(pattern, user, *found + 1)) {
        const std::uint8_t* bytes = entry(*found, false);
        const std::uint32_t extent = (bytes[entry_module] & 0x0F) * extents_per_module + (bytes[entry_extent] & 0x1F);
        const std::uint32_t size = extent * records_per_extent + std::min(bytes[entry_records], full_extent);
        records = std::max(records.value_or(0), size);
    }
    fcb[fcb::random_record] = std::uint8_t(records.value_or(0));
    fcb[fcb::random_record + 1] = std::uint8_t(records.value_or(0) >> 8);
    fcb[fcb::random_overflow] = std::uint8_t(records.value_or(0) >> 16);
    return {std::uint8_t(records ? 0x00 : 0xFF)};
}

std::optional<RecordBytes> ImageDrive::take_last_record(FcbBytes fcb, unsigned user) {
    fcb[fcb::extent] = 0;
    if (open(fcb, user).a != 0x00)
        return std::nullopt;
    const std::uint8_t records = fcb[fcb::record_count];
    RecordBytes last;
    last.fill(0x1A);
    if (records != 0) {
        fcb[fcb::current_record] = std::uint8_t(records - 1);
        read(fcb, user, Order::sequential, last);
        fcb[fcb::record_count] = std::uint8_t(records - 1);
        fcb[fcb::module] &= std::uint8_t(~unwritten);
        close(fcb, user);
    }
    if (records <= 1)
        erase(fcb, user);
    if (records == 0)
        return std::nullopt;
    return last;
}

// --- The BIOS ---

std::vector<std::uint8_t> ImageDrive::translation_table() const {
    std::vector<std::uint8_t> table;
    if (disk.sector_size == record_size)
        for (const unsigned physical : disk.skew_table)
            table.push_back(std::uint8_t(physical + 1));
    return table;
}

std::uint8_t* ImageDrive::bios_record(unsigned track, unsigned sector, bool change) {
    const unsigned records_per_sector = disk.sector_size / record_size;
    if (track >= disk.tracks || sector == 0 || sector > disk.records_per_track)
        return nullptr;
    unsigned physical = (sector - 1) / records_per_sector;
    if (translation_table().empty() && !disk.skew_table.empty())
        physical = disk.skew_table[physical];
    const std::uint64_t number = std::uint64_t(track) * disk.sectors_per_track + physical;
    std::uint8_t* bytes = this->sector(number).data() + (sector - 1) % records_per_sector * record_size;
    if (change) {
        changed_sectors.insert(number);
        bios_wrote_directory = true;
    }
    return bytes;
}

}  // namespace kavo
