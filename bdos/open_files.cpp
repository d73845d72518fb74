// The open-file table: entries numbered, their markers in FCBs, addresses bound, unreachable entries forgotten.
#include "bdos/open_files.h"

#include <algorithm>
#include <set>

#include "bdos/fcb.h"
#include "bdos/memory_map.h"

namespace kavo {

using namespace fcb_format;

namespace {

// The marker that open and make write where CP/M keeps a file's allocation
// map (FCB bytes 16-31), so that a copy of the FCB is the same open file as
// on CP/M: two signature bytes, the file's number (48 bits, low byte first)
// and a check of 64 bits computed from the number, so that other bytes
// hardly ever pass for a marker. The second signature byte is a control
// character, which no file name holds: a rename through an opened FCB
// whose new name was not stored again finds no file to rename to.
namespace marker {
constexpr unsigned size = 16, number = 2, number_bytes = 6, check = 8, check_bytes = 8;
constexpr std::uint8_t signature[] = {0xCB, 0x8F};

// splitmix64's finalizer: each bit of the number changes about half the bits
// of the check.
constexpr std::uint64_t check_of(std::uint64_t number) {
    std::uint64_t mixed = number + 0x9E3779B97F4A7C15;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EB;
    return mixed ^ (mixed >> 31);
}
}  // namespace marker

}  // namespace

FileSlot* OpenFiles::reached_by(std::uint16_t fcb_address) {
    std::optional<std::uint64_t> number = marked_file(fcb_address + fcb::marker);
    if (!number) {
        const auto found = bound.find(fcb_address);
        if (found == bound.end())
            return nullptr;
        number = found->second;
    }
    const auto found = slots.find(*number);
    return found == slots.end() ? nullptr : &found->second;
}

// Programs open files they only read without closing them, often through
// one FCB again and again: now and then the table forgets the entries no FCB
// reaches any more.
FileSlot& OpenFiles::add(std::uint16_t fcb_address, host::File stream, unsigned drive, std::string name) {
    const std::uint64_t number = ++numbered;
    FileSlot& slot = slots[number];
    slot = FileSlot{std::move(stream), drive, std::move(name), ++uses};
    bound[fcb_address] = number;
    write_marker(fcb_address, number);
    if (slots.size() >= collect_at)
        forget_unreachable();  // keeps the new entry, which its address reaches
    return slot;
}

// An FCB whose marker would lie in the trap area, where the BDOS and BIOS
// entries are, or run through 0xFFFF into page zero's jumps, gets none: it
// reaches its file through its address alone.
void OpenFiles::write_marker(std::uint16_t fcb_address, std::uint64_t number) {
    if (fcb_address + fcb::marker + marker::size > trap_area)
        return;
    std::uint8_t* bytes = &memory[fcb_address + fcb::marker];
    bytes[0] = marker::signature[0];
    bytes[1] = marker::signature[1];
    const std::uint64_t check = marker::check_of(number);
    for (unsigned index = 0; index < marker::number_bytes; ++index)
        bytes[marker::number + index] = std::uint8_t(number >> 8 * index);
    for (unsigned index = 0; index < marker::check_bytes; ++index)
        bytes[marker::check + index] = std::uint8_t(check >> 8 * index);
}

// The number of the file whose marker lies at address (addresses wrap), or
// nothing when the bytes there are no marker.
std::optional<std::uint64_t> OpenFiles::marked_file(std::uint16_t address) const {
    const auto at = [&](unsigned offset) { return memory[std::uint16_t(address + offset)]; };
    if (at(0) != marker::signature[0] || at(1) != marker::signature[1])
        return std::nullopt;
    std::uint64_t number = 0, check = 0;
    for (unsigned index = marker::number_bytes; index-- > 0;)
        number = number << 8 | at(marker::number + index);
    for (unsigned index = marker::check_bytes; index-- > 0;)
        check = check << 8 | at(marker::check + index);
    if (check != marker::check_of(number))
        return std::nullopt;
    return number;
}

// Programs open files they only read without closing them, often through
// one FCB again and again; the entries no FCB can reach any more (whose
// marker lies nowhere in memory, and to which no FCB address is bound) are
// forgotten, so that the table stays as small as the files in use. A file
// an FCB saved away still reaches is kept.
void OpenFiles::forget_unreachable() {
    std::set<std::uint64_t> reachable;
    for (std::size_t address = 0; address < memory.size(); ++address) {
        if (const auto number = marked_file(std::uint16_t(address)))
            reachable.insert(*number);
    }
    std::erase_if(bound, [&](const auto& bound) { return !slots.contains(bound.second); });
    for (const auto& [address, number] : bound)
        reachable.insert(number);
    std::erase_if(slots, [&](const auto& entry) { return !reachable.contains(entry.first); });
    collect_at = std::max(fewest_to_collect, 2 * slots.size());
}

// Programs may keep any number of files open; when the host's descriptors
// run short, the stream used least recently is closed, and its FCB reopens
// it by name on its next use.
void OpenFiles::make_room_for_stream() {
    const std::size_t limit = host::stream_limit();
    for (;;) {
        std::size_t open = 0;
        FileSlot* least_recent = nullptr;
        for (auto& [address, slot] : slots) {
            if (!slot.stream.is_open())
                continue;
            ++open;
            if (!least_recent || slot.last_use < least_recent->last_use)
                least_recent = &slot;
        }
        if (open < limit || !least_recent)
            return;
        least_recent->stream.close();
    }
}

}  // namespace kavo
