// The FCB as the file functions read it: its fields and attribute bits, and the records and extents of a file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace kavo::fcb_format {

constexpr unsigned record_size = 128;
// CP/M's end of a text file, and the padding of its last record.
constexpr std::uint8_t end_of_file = 0x1A;
// The batch file that SUBMIT writes, on A: in user 0, for the command
// processor; a compiler deletes it to stop the batch.
constexpr const char* batch_file = "$$$.SUB";
constexpr unsigned records_per_extent = 128;
constexpr unsigned extents_per_module = 32;
constexpr unsigned modules = 16;
constexpr std::uint32_t records_per_module = records_per_extent * extents_per_module;
// 65,536 records, 8 MiB: the most a CP/M 2.2 file holds.
constexpr std::uint32_t largest_file_records = records_per_module * modules;
constexpr std::uint8_t wildcard = '?';
// S2's module number; bit 7 is the BDOS's own mark of an extent not yet
// written.
constexpr std::uint8_t module_mask = 0x7F;

// FCB fields by offset.
namespace fcb {
constexpr unsigned drive = 0, name = 1, first_type = 9, system_type = 10, extent = 12, module = 14, record_count = 15,
                   marker = 16, new_name = 17, current_record = 32, random_record = 33, random_overflow = 35;
// CP/M 3's function 102 writes over EX and the allocation bytes: the password
// mode, then the access and the update stamp, four bytes each.
constexpr unsigned password_mode = 12, access_stamp = 24, update_stamp = 28;
}  // namespace fcb

// Bit 7 of an FCB's first type byte: the read-only attribute; of the
// second, the system attribute, which hides a file from DIR.
constexpr std::uint8_t attribute_bit = 0x80;
constexpr std::uint8_t read_only_attribute = attribute_bit;
// An FCB with its random record: the 36 bytes a program reserves.
constexpr unsigned fcb_size = 36;

// An FCB in the processor's memory, its fields by name. Its bytes wrap
// through 0xFFFF into page zero, as the BDOS reaches an FCB at the top.
class Fcb {
public:
    Fcb(std::array<std::uint8_t, 0x10000>& memory, std::uint16_t address) : memory(&memory), at(address) {}
    std::uint16_t address() const { return at; }
    std::uint8_t& operator[](unsigned offset) const { return (*memory)[std::uint16_t(at + offset)]; }
    std::uint8_t& drive() const { return (*this)[fcb::drive]; }
    std::uint8_t& extent() const { return (*this)[fcb::extent]; }
    std::uint8_t& module() const { return (*this)[fcb::module]; }
    std::uint8_t& record_count() const { return (*this)[fcb::record_count]; }
    std::uint8_t& current_record() const { return (*this)[fcb::current_record]; }
    std::uint8_t& random_overflow() const { return (*this)[fcb::random_overflow]; }
    // R0 and R1: the random record, below 65,536 while R2 is 0.
    std::uint16_t random_record() const {
        return std::uint16_t((*this)[fcb::random_record] | (*this)[fcb::random_record + 1] << 8);
    }
    // R0-R2 hold a record number or count up to 65,536.
    void set_random_record(std::uint32_t record) const {
        (*this)[fcb::random_record] = std::uint8_t(record);
        (*this)[fcb::random_record + 1] = std::uint8_t(record >> 8);
        random_overflow() = std::uint8_t(record >> 16);
    }

private:
    std::array<std::uint8_t, 0x10000>* memory;
    std::uint16_t at;
};

// A CP/M-derived host name as the open-file table keeps it: "README." is README.
inline std::string without_trailing_dot(std::string name) {
    if (name.ends_with('.'))
        name.pop_back();
    return name;
}

inline std::uint32_t records_of(std::uint64_t size) {
    return std::uint32_t(std::min<std::uint64_t>((size + record_size - 1) / record_size, largest_file_records));
}

// The records of a file of size bytes inside the logical extent (0-511 over
// all modules): 0 to 128, a part record counting as one. CP/M's directory
// entry of that extent holds this count, and opening the extent copies it
// into RC.
inline std::uint8_t records_in_extent(std::uint64_t size, unsigned extent) {
    const std::uint32_t records = records_of(size);
    const std::uint32_t before = extent * records_per_extent;
    return std::uint8_t(std::min(records - std::min(records, before), records_per_extent));
}

}  // namespace kavo::fcb_format

namespace kavo {
using fcb_format::Fcb;
}  // namespace kavo
