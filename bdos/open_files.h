// The open-file table: the host files that FCBs opened, each reached by the marker its FCBs carry or by its FCB's address.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "host/files.h"

namespace kavo {

// One entry of the open-file table: the host file that open or make (or a
// record function, for an FCB that was never opened) found by an FCB's name.
// Every FCB that names the same file and carries the entry's marker reaches
// it, wherever it lies. Its stream is closed only while other files need the
// descriptor; the next use reopens it by name.
struct FileSlot {
    host::File stream;
    unsigned drive = 0;          // 0-15 for A-P: the drive the FCB named
    std::string name;            // the host name the FCB named, without a trailing dot
    std::uint64_t last_use = 0;  // the table's use count at its last use
};

class OpenFiles {
public:
    explicit OpenFiles(std::array<std::uint8_t, 0x10000>& memory) : memory(memory) {}

    // The entry the FCB at fcb_address reaches: the one its marker names, or,
    // when it holds none, the one last opened through its address; nullptr
    // when there is none or it was closed. The bytes win over the address: an
    // FCB that holds a marker is the file the marker names or none. The
    // caller checks that the entry is the file the FCB names.
    FileSlot* reached_by(std::uint16_t fcb_address);
    // A new entry for stream, opened through the FCB at fcb_address: the
    // address is bound to it and the FCB gets its marker.
    FileSlot& add(std::uint16_t fcb_address, host::File stream, unsigned drive, std::string name);
    // The FCB at fcb_address no longer reaches the entry it was opened for
    // by its address (its copies may by their markers).
    void unbind(std::uint16_t fcb_address) { bound.erase(fcb_address); }
    // Closes the entries for which closes(entry) is true.
    template <class Predicate>
    void close_if(Predicate closes) {
        std::erase_if(slots, [&](const auto& entry) { return closes(entry.second); });
    }
    void close(const FileSlot* slot) {
        close_if([&](const FileSlot& entry) { return &entry == slot; });
    }
    void close_all() { slots.clear(); }
    bool empty() const { return slots.empty(); }
    // Calls visit(entry) for each entry.
    template <class Visit>
    void for_each(Visit visit) {
        for (auto& [number, slot] : slots)
            visit(slot);
    }
    // Closes the streams used least recently while the host's descriptors
    // for streams are all in use, so that one more can be opened.
    void make_room_for_stream();
    // Counts a use of the entry, for make_room_for_stream.
    void use(FileSlot& slot) { slot.last_use = ++uses; }

private:
    std::array<std::uint8_t, 0x10000>& memory;
    // The entries by number, the number their FCBs' markers carry; numbers
    // are never used twice in a run.
    std::map<std::uint64_t, FileSlot> slots;
    std::uint64_t numbered = 0;
    // The entry each FCB address was last opened through: how an FCB that
    // holds no marker (one too near the top of memory for it, or one whose
    // marker the program overwrote) reaches its file.
    std::map<std::uint16_t, std::uint64_t> bound;
    std::uint64_t uses = 0;
    // The table looks for the entries no FCB reaches any more once it has
    // this many, and then at twice the entries it kept.
    static constexpr std::size_t fewest_to_collect = 64;
    std::size_t collect_at = fewest_to_collect;

    void write_marker(std::uint16_t fcb_address, std::uint64_t number);
    std::optional<std::uint64_t> marked_file(std::uint16_t marker_address) const;
    void forget_unreachable();
};

}  // namespace kavo
