// The CP/M system of a run: the BDOS's state and functions and the BIOS entries, on the processor's registers.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bdos/console_line.h"
#include "bdos/disk.h"
#include "bdos/drives.h"
#include "bdos/fcb.h"
#include "bdos/functions.h"
#include "bdos/image_drive.h"
#include "bdos/open_files.h"
#include "bdos/run_end.h"
#include "cpu/assertion.h"
#include "cpu/processor.h"
#include "host/console.h"
#include "host/files.h"

namespace kavo {

// The one directory search a program may have going: the files of a drive as
// search for first found them, and how far search for next has come.
struct DirectorySearch {
    std::uint16_t fcb_address = 0;  // whose name and EX each call matches anew
    bool every_user = false;        // '?' as the drive byte: every entry of every user area, names aside
    std::vector<DiskFile> files;
    std::size_t file = 0;       // index of the file last reported, or to look at next
    unsigned entries_sent = 0;  // directory entries of that file reported so far
    // On an image drive: the drive, and the directory entry to look at next.
    std::optional<unsigned> image_drive;
    unsigned next_entry = 0;
};

// A BDOS request as its handler receives it: DE, the function's number, and
// for a function that takes an FCB, the open file that FCB is (or none).
struct Request {
    std::uint16_t de;
    std::uint8_t number;  // the function's, in C
    FileSlot* slot = nullptr;
    std::uint8_t e() const { return std::uint8_t(de); }
};

// What a handler returns: its result, a byte for A or a word for HL as the
// list says. Function 9 also leaves DE on the '$'; ^C on an empty line
// leaves through a warm boot, with A as it was. One word of 64 bits, so that
// it comes back in a register.
class Reply {
public:
    Reply(std::uint16_t value) : bits(value) {}  // a handler returns its result as it is
    static Reply moving_de(std::uint16_t value, std::uint16_t de) {
        return Reply(value | std::uint64_t(de) << 16 | moves_de_bit);
    }
    static Reply warm_boot() { return Reply(leaves_for_warm_boot_bit); }
    std::uint16_t value() const { return std::uint16_t(bits); }
    std::uint16_t de() const { return std::uint16_t(bits >> 16); }
    bool moves_de() const { return bits & moves_de_bit; }
    bool leaves_for_warm_boot() const { return bits & leaves_for_warm_boot_bit; }
    bool unusual() const { return bits >> 32 != 0; }

private:
    static constexpr std::uint64_t moves_de_bit = 1ull << 32, leaves_for_warm_boot_bit = 1ull << 33;
    explicit Reply(std::uint64_t bits) : bits(bits) {}
    std::uint64_t bits;
};

class Bdos {
public:
    // The system serves the requests of processor, on its registers and
    // memory, and reaches the terminal only through console.
    Bdos(Processor& processor, host::ConsoleDevice& console) : processor(processor), console(console) {}
    Bdos(const Bdos&) = delete;
    Bdos& operator=(const Bdos&) = delete;

    // Writes the system's part of a cleared memory: page zero's jumps to the
    // BIOS and the BDOS, their entries in the trap area, the disk tables.
    void install();

    // One BDOS request: function in C, parameter in DE, results in registers:
    // a byte in A and L with H and B zero (or the code of a disk error the
    // error mode returns), a word in HL and BA.
    void bdos_call();
    // One BIOS entry of the jump vector, by its trap address; false for an
    // address that has no service.
    bool bios_call(std::uint16_t address);

    // Opens the directory of every drive that paths maps (an empty path: not
    // mapped); false, after a message, when one cannot be opened.
    bool open_drives(const std::array<std::string, 16>& paths);

    // Reads a whole file (drive byte, name and type) of the current user area
    // of an image drive; nothing when there is none.
    std::optional<std::vector<std::uint8_t>> read_image_file(unsigned drive, const std::array<std::uint8_t, 12>& name);
    // Writes the changed sectors of every image to its file, with the ending
    // signals held so that no end of the run comes between; false, after a
    // message that ends the run, when one could not be written.
    bool flush_images();

    // Writes the drive code and the 11 upper-cased name and type bytes of a
    // host file name into the FCB at fcb; addresses wrap.
    void host_name_to_fcb(const char* name, std::uint16_t fcb);

    // What a warm boot resets between programs: the open files are closed,
    // a directory search ends, the DMA address is 0x0080 again, disk errors
    // end the run again and a run that was ending has ended. Drives and the
    // user number stay.
    void warm_boot();

    // Drives A-P, the current drive and user.
    Drives drives;

    // How the run stands: ending, its exit status and return code.
    RunEnd run;
    // Whether any file is open, as a warm boot leaves none.
    bool has_open_files() const { return !open_files.empty(); }
    std::uint16_t dma_address = 0x0080;

private:
    Processor& processor;
    std::array<std::uint8_t, 0x10000>& memory = processor.memory;
    RegisterFile& registers = processor.registers;
    host::ConsoleDevice& console;
    OpenFiles open_files{processor.memory};
    // CP/M 3's BDOS error mode (function 45): what a disk error does that
    // otherwise ends the run. In the return modes the request returns 0xFF
    // in A with error_code in H and B.
    enum class ErrorMode { end_run, return_error, return_and_display };
    ErrorMode error_mode = ErrorMode::end_run;
    std::uint8_t error_code = 0;  // CP/M 3's code of the request's returned disk error; 0 for none
    std::optional<DirectorySearch> search_handle;
    // The host paths of the files whose refusal by the host has been reported.
    std::set<std::string> reported_files;
    // The function numbers outside the table that have been reported.
    std::bitset<256> reported_functions;
    // Where the BIOS disk entries point: the drive SELDSK chose, and the
    // track and sector of SETTRK and SETSEC.
    unsigned bios_drive = 0;
    std::uint16_t bios_track = 0, bios_sector = 0;

    // The open file the FCB at fcb_address is: the one its marker names, or,
    // when it holds none, the one last opened through its address; none
    // unless that file is open and has the FCB's name and drive.
    FileSlot* find_file_slot(std::uint16_t fcb_address);
    // Whether a program may change files through a drive: A: and the mapped
    // drives. Any other ends the run with status 1 after CP/M's disk error
    // "Bdos Err On B: R/O" and a line naming the option that maps it.
    bool may_change(unsigned drive);
    // The CP/M result (A) of a host outcome of a file function on the file of
    // name in drive: 0x00 when done, full_disk_result when the host's disk,
    // a quota or a file size limit is full, 0xFF otherwise. A read-only file
    // ends the run with status 1 after CP/M's "Bdos Err On A: File R/O"; a
    // refusal by the host gets one line on standard error naming the file
    // and the host's reason (action says what was refused), the first time
    // for each file, and makes the exit status 1 unless function 108 chose one.
    std::uint8_t cpm_result(const host::Outcome& outcome, const char* action, unsigned drive, std::string_view name,
                            std::uint8_t full_disk_result = 0xFF);
    // CP/M 2.2's write result for a disk with no free block.
    static constexpr std::uint8_t no_data_block = 0x02;
    // Whether the 8 name bytes at name_address are blanks (attribute bits
    // aside): a name no search could list.
    bool blank_name(std::uint16_t name_address) const;
    // Writes the allocation vector of the drive (0-15) as its files and the
    // host's free space make it now.
    void fill_allocation_vector(unsigned drive);

public:
    // The host name or pattern of the 11 name bytes at address: name, dot,
    // type, blanks dropped, bit 7 cleared.
    std::string fcb_to_host_name(std::uint16_t address) const;

private:
    // The BDOS functions of the one list, each given its request; the list's
    // dispatch table reaches them.
    friend struct BdosFunction;
#define KAVO_BDOS_HANDLER(number, handler, name, takes, gives) Reply handler(Request request);
    KAVO_BDOS_FUNCTIONS(KAVO_BDOS_HANDLER)
#undef KAVO_BDOS_HANDLER
    Reply unknown_function(Request request);

private:
    // The console as CP/M counts it.
    ConsoleLine line{console};

    // Function 19 that deleted $$$.SUB, with DE on its FCB: the exit status
    // becomes 1, unless function 108 set a return code. (SUBMIT itself
    // deletes a $$$.SUB that is not there before it writes its own.)
    void note_batch_deletion(std::uint16_t fcb_address);
    // CP/M 3's codes of the disk errors, as the return error modes give them.
    enum class DiskError : std::uint8_t { bad_sector = 1, read_only_disk = 2, read_only_file = 3 };
    // CP/M's "Bdos Err On X: what" and kavo's explanation when there is one,
    // then the end of the run, as the error mode has it; the request returns
    // 0xFF. True when the message was shown.
    bool end_with_disk_error(unsigned drive, const char* what, DiskError error, const char* explanation = nullptr);
    // The files the program wrote since the last warm boot, by drive, user
    // area and host name, for the message that ends a run on a disk error.
    struct WrittenFile {
        unsigned drive;
        unsigned user;
        std::string name;
    };
    std::vector<WrittenFile> written_files;
    void note_written(unsigned drive, const std::string& name);
    void report_written_files();
    Fcb fcb_at(std::uint16_t address) { return Fcb(memory, address); }
    // The open file found or opened for an FCB, or none and the CP/M result
    // of the failure.
    struct Bound {
        FileSlot* slot;
        std::uint8_t result;
    };
    using Opener = host::Opened (host::Directory::*)(std::string_view) const;
    Bound bind_file(Fcb fcb, Opener open, const char* action, unsigned drive);
    void copy_found_name(Fcb fcb, bool read_only);
    bool names_file(const FileSlot& slot, const host::Directory& directory, std::string_view host_name);
    enum class Access { read, write };
    enum class Order { sequential, random };
    std::uint8_t transfer_record(Request request, Access access, Order order);
    Bound record_stream(Fcb fcb, FileSlot* slot);
    std::uint8_t read_record(FileSlot& slot, std::uint32_t record);
    std::uint8_t write_record(Fcb fcb, FileSlot& slot, std::uint32_t record);
    static std::optional<std::uint32_t> sequential_record(Fcb fcb);
    static void advance_record(Fcb fcb);
    static void seek_random_record(Fcb fcb);
    void report_directory_entry(const DiskFile& file, unsigned entry);
    std::optional<std::vector<host::DirectoryEntry>> files_to_change(std::uint16_t address, unsigned drive);

    // Image drives (image_functions.cpp). on_image runs a file function on
    // the FCB at address when its drive is an image, and gives its result;
    // nothing for a directory drive.
    using ImageFunction = ImageResult (ImageDrive::*)(FcbBytes&, unsigned);
    unsigned image_user() const;
    bool fcb_on_image(std::uint16_t address) const;
    std::uint8_t finish_image_call(unsigned drive, const ImageResult& result);
    std::optional<std::uint8_t> on_image(std::uint16_t address,
                                         const std::function<ImageResult(ImageDrive&, FcbBytes&)>& call);
    std::optional<std::uint8_t> on_image(std::uint16_t address, ImageFunction function);
    std::optional<std::uint8_t> on_image_record(std::uint16_t address, bool write, bool random);
    std::optional<std::uint8_t> search_image(std::uint16_t address);
    std::uint8_t search_next_on_image();
    void install_disk_tables(unsigned drive);
    void bios_transfer(bool write);
};

// The name of a BDOS function the system performs ("open file"), or nullptr.
const char* bdos_function_name(std::uint8_t number);
// What a BDOS function the system performs takes and gives; nothing for
// another number.
std::optional<std::pair<Takes, Gives>> bdos_function_kind(std::uint8_t number);

// The drive code and the 11 upper-cased name and type bytes of an FCB for a
// host file name ("b:x.txt": 2, "X       TXT").
std::array<std::uint8_t, 12> fcb_name_of_host(const char* name);

}  // namespace kavo
