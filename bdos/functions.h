// The BDOS functions and BIOS entries the system serves: one row each, from which the dispatch, the names and the trace are made.
#pragma once

#include <cstdint>

namespace kavo {

// What a BDOS function takes in E or DE.
enum class Takes : std::uint8_t {
    nothing,
    character,  // E, a character to write
    direct,     // E: 0xFF reads a key, anything else is a character to write
    string,     // DE, a string up to '$'
    line,       // DE, a line buffer (the DMA buffer when DE is 0)
    drive,      // E, a drive number
    byte,       // E
    word,       // DE
    file,       // DE, an FCB
    records,    // DE, an FCB whose records or directory entries go through the DMA buffer
    random,     // DE, an FCB whose random record goes through the DMA buffer
    rename,     // DE, an FCB with the new name in its second half
    entry,      // nothing but the DMA buffer, which receives a directory entry
};

// What a BDOS function gives back.
enum class Gives : std::uint8_t {
    nothing,    // the run ends
    code,       // a byte in A: a code, or an error
    character,  // a byte in A: a key read
    line,       // a byte in A: the key that ended a line, whose length is in the buffer
    position,   // a byte in A: a code, and the FCB's random record set
    word,       // a word in HL
};

// Whether DE holds an FCB, whose drive the function logs in.
constexpr bool takes_fcb(Takes takes) {
    return takes == Takes::file || takes == Takes::records || takes == Takes::random || takes == Takes::rename;
}

// Every BDOS function served: X(number, handler, name, takes, gives). The
// handler is the Bdos member of that name; every other number answers 0xFF.
#define KAVO_BDOS_FUNCTIONS(X)                                                                                         \
    X(0, system_reset, "system reset", nothing, nothing)                                                               \
    X(1, console_input, "console input", nothing, character)                                                           \
    X(2, console_output, "console output", character, code)                                                            \
    X(3, reader_input, "reader input", nothing, character)                                                             \
    X(4, punch_output, "punch output", character, code)                                                                \
    X(5, list_output, "list output", character, code)                                                                  \
    X(6, direct_console_io, "direct console I/O", direct, character)                                                   \
    X(7, get_io_byte, "get I/O byte", nothing, code)                                                                   \
    X(8, set_io_byte, "set I/O byte", byte, code)                                                                      \
    X(9, print_string, "print string", string, code)                                                                   \
    X(10, read_console_buffer, "read console buffer", line, line)                                                      \
    X(11, get_console_status, "get console status", nothing, code)                                                     \
    X(12, return_version_number, "return version number", nothing, word)                                               \
    X(13, reset_disk_system, "reset disk system", nothing, code)                                                       \
    X(14, select_disk, "select disk", drive, code)                                                                     \
    X(15, open_file, "open file", file, code)                                                                          \
    X(16, close_file, "close file", file, code)                                                                        \
    X(17, search_for_first, "search for first", records, code)                                                         \
    X(18, search_for_next, "search for next", entry, code)                                                             \
    X(19, delete_file, "delete file", file, code)                                                                      \
    X(20, read_sequential, "read sequential", records, code)                                                           \
    X(21, write_sequential, "write sequential", records, code)                                                         \
    X(22, make_file, "make file", file, code)                                                                          \
    X(23, rename_file, "rename file", rename, code)                                                                    \
    X(24, return_login_vector, "return login vector", nothing, word)                                                   \
    X(25, return_current_disk, "return current disk", nothing, code)                                                   \
    X(26, set_dma_address, "set DMA address", word, code)                                                              \
    X(27, get_allocation_vector, "get allocation vector", nothing, word)                                               \
    X(28, write_protect_disk, "write protect disk", nothing, code)                                                     \
    X(29, get_read_only_vector, "get read-only vector", nothing, word)                                                 \
    X(30, set_file_attributes, "set file attributes", file, code)                                                      \
    X(31, get_disk_parameters, "get disk parameters", nothing, word)                                                   \
    X(32, get_set_user_code, "get/set user code", byte, code)                                                          \
    X(33, read_random, "read random", random, code)                                                                    \
    X(34, write_random, "write random", random, code)                                                                  \
    X(35, compute_file_size, "compute file size", file, position)                                                      \
    X(36, set_random_record, "set random record", file, position)                                                      \
    X(37, reset_drive, "reset drive", word, code)                                                                      \
    X(40, write_random_with_zero_fill, "write random with zero fill", random, code)                                    \
    X(45, set_error_mode, "set BDOS error mode", byte, code)                                                           \
    X(102, read_file_date_stamps, "read file date stamps", file, code)                                                 \
    X(105, get_date_and_time, "get date and time", word, code)                                                         \
    X(108, get_set_return_code, "get/set program return code", word, word)                                             \
    X(141, delay, "delay", word, code)

// The functions by name, for callers of the BDOS: bdos_function::open_file.
namespace bdos_function {
enum Number : std::uint8_t {
#define KAVO_BDOS_NUMBER(number, handler, name, takes, gives) handler = number,
    KAVO_BDOS_FUNCTIONS(KAVO_BDOS_NUMBER)
#undef KAVO_BDOS_NUMBER
};
}  // namespace bdos_function

// A register a BIOS entry takes or gives, as its trace line shows it.
enum class Shown : std::uint8_t { nothing, c_character, c_drive, bc, bc_and_de, a, a_character, hl };

// The BIOS jump vector in its order, three bytes an entry from its base:
// X(offset, identifier, name, shown before, shown after).
#define KAVO_BIOS_ENTRIES(X)                                                                                           \
    X(0x00, boot, "BOOT", nothing, nothing)                                                                            \
    X(0x03, warm_boot, "WBOOT", nothing, nothing)                                                                      \
    X(0x06, console_status, "CONST", nothing, a)                                                                       \
    X(0x09, console_input, "CONIN", nothing, a_character)                                                              \
    X(0x0C, console_output, "CONOUT", c_character, nothing)                                                            \
    X(0x0F, list, "LIST", c_character, nothing)                                                                        \
    X(0x12, punch, "PUNCH", c_character, nothing)                                                                      \
    X(0x15, reader, "READER", nothing, a_character)                                                                    \
    X(0x18, home, "HOME", nothing, nothing)                                                                            \
    X(0x1B, select_disk, "SELDSK", c_drive, hl)                                                                        \
    X(0x1E, set_track, "SETTRK", bc, nothing)                                                                          \
    X(0x21, set_sector, "SETSEC", bc, nothing)                                                                         \
    X(0x24, set_dma, "SETDMA", bc, nothing)                                                                            \
    X(0x27, read, "READ", nothing, nothing)                                                                            \
    X(0x2A, write, "WRITE", nothing, nothing)                                                                          \
    X(0x2D, list_status, "LISTST", nothing, a)                                                                         \
    X(0x30, sector_translate, "SECTRAN", bc_and_de, hl)

// The BIOS entries by their offset from the vector's base: bios_entry::read.
namespace bios_entry {
enum Offset : unsigned {
#define KAVO_BIOS_OFFSET(offset, identifier, name, before, after) identifier = offset,
    KAVO_BIOS_ENTRIES(KAVO_BIOS_OFFSET)
#undef KAVO_BIOS_OFFSET
};
}  // namespace bios_entry

}  // namespace kavo
