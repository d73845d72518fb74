// Drives on disk images, with cpmtools as the referee: real programs read and write the images, cpmls, cpmcp and fsck.cpm check them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <libdsk.h>
#include <stddef.h>

#include "bdos/memory_map.h"
#include "tests/assembler.h"
#include "tests/run.h"

namespace {

namespace fs = std::filesystem;
using namespace test;

// A shell command's standard output and exit status.
struct Command {
    std::string output;
    int status = -1;
};

Command shell(const std::string& command) {
    Command result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, count);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#define REQUIRE_CPMTOOLS()                                                                                             \
    if (shell("command -v mkfs.cpm cpmcp cpmls fsck.cpm").status != 0) {                                               \
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")                                             \
            FAIL() << "cpmtools missing in CI";                                                                        \
        GTEST_SKIP() << "cpmtools not installed";                                                                      \
    }

std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

// The image made by mkfs.cpm in format, with the files put in by cpmcp.
void make_image(const fs::path& image, const std::string& format, const std::vector<fs::path>& files,
                const std::string& container = "") {
    const std::string type = container.empty() ? "" : " -T " + container;
    if (container.empty()) {
        ASSERT_EQ(shell("mkfs.cpm -f " + format + " " + quoted(image)).status, 0);
    }
    std::string command = "cpmcp -f " + format + type + " " + quoted(image);
    for (const fs::path& file : files) {
        command += ' ';
        command += quoted(file);
    }
    if (!files.empty()) {
        ASSERT_EQ(shell(command + " 0:").status, 0) << command;
    }
}

// What fsck.cpm says of an image, which must be clean: the blocks in use and
// on the disk.
std::pair<unsigned, unsigned> checked_blocks(const fs::path& image, const std::string& format,
                                             const std::string& container = "") {
    const Command checked =
        shell("fsck.cpm -n -f " + format + (container.empty() ? "" : " -T " + container) + " " + quoted(image));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_FALSE(contains(checked.output, "rror")) << checked.output;
    unsigned used = 0, total = 0;
    const std::size_t files = checked.output.find(" files ");
    if (files != std::string::npos)
        std::sscanf(checked.output.c_str() + checked.output.find("), ", files) + 3, "%u/%u", &used, &total);
    return {used, total};
}

// A file copied out of the image by cpmcp.
std::string copied_out(const fs::path& image, const std::string& format, const std::string& name,
                       const fs::path& directory, const std::string& container = "") {
    const fs::path out = directory / ("out-" + name);
    shell("cpmcp -f " + format + (container.empty() ? "" : " -T " + container) + " " + quoted(image) + " 0:" + name +
          " " + quoted(out));
    return read_file(out);
}

// A CP/M text file's text: up to its first ^Z, after which the last record
// holds whatever the writer's buffer did.
std::string text_of(const std::string& contents) { return contents.substr(0, contents.find('\x1A')); }

// The command processor's built-ins and DR's assembler, loader and copier
// on an image of each geometry: 8" single density with 128-byte sectors and
// skew 6, a 5.25" double density with 1024-byte sectors and skew 2, and a
// hard disk with a reserved track and 16-bit block numbers. cpmtools then
// finds every file, the copy and the program byte for byte, and the image
// clean; STAT's free space is fsck.cpm's.
TEST(ImageDrives, ProgramsWorkOnImagesThatCpmtoolsFindsClean) {
    REQUIRE_CPMTOOLS();
    KAVO_REQUIRE_SHARED("cpm/programs", programs);
    struct Case {
        std::string format;
        unsigned block_kilobytes;
    } cases[] = {{"ibm-3740", 1}, {"osborne4", 2}, {"sdcard", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TemporaryDirectory directory;
        const fs::path image = directory / "disk.img";
        make_image(image, c.format,
                   {programs / "ASM.COM", programs / "LOAD.COM", programs / "PIP.COM", programs / "STAT.COM",
                    programs / "HELLO.ASM"});
        const Result session = run_kavo(directory.path(), {"--drive", "A=disk.img:" + c.format, "--ccp", "ASM HELLO",
                                                           "LOAD HELLO", "HELLO world", "PIP COPY.ASM=HELLO.ASM",
                                                           "ERA HELLO.PRN", "REN NEW.ASM=COPY.ASM", "STAT", "DIR"});
        EXPECT_EQ(session.status, 0) << session.output;
        EXPECT_TRUE(contains(session.output, "HELLO FROM ASM: WORLD")) << session.output;
        EXPECT_TRUE(contains(session.output, "A: HELLO    ASM : HELLO    HEX : HELLO    COM : NEW      ASM"))
            << session.output;

        const Command listed = shell("cpmls -f " + c.format + " " + quoted(image));
        EXPECT_EQ(listed.output,
                  "0:\nasm.com\nhello.asm\nhello.com\nhello.hex\nload.com\nnew.asm\npip.com\nstat.com\n");
        EXPECT_EQ(text_of(copied_out(image, c.format, "new.asm", directory.path())),
                  text_of(read_file(programs / "HELLO.ASM")));
        const std::string program = copied_out(image, c.format, "hello.com", directory.path());
        EXPECT_EQ(program.size(), 128u);
        EXPECT_TRUE(contains(program, "HELLO FROM ASM:"));

        const auto [used, total] = checked_blocks(image, c.format);
        ASSERT_GT(total, 0u);
        EXPECT_TRUE(
            contains(session.output, "A: R/W, Space: " + std::to_string((total - used) * c.block_kilobytes) + "k"))
            << session.output;
    }
}

// A file of many extents (40,064 bytes) copied by PIP in binary mode, on
// formats whose directory entries hold one logical extent (ibm-3740), two
// (osborne4) and four (sdcard, 16-bit block numbers), and MBASIC's
// random-record file: cpmcp reads both back as written.
TEST(ImageDrives, LargeAndRandomFilesSpanExtents) {
    REQUIRE_CPMTOOLS();
    KAVO_REQUIRE_SHARED("cpm/programs", programs);
    std::string data;
    for (unsigned index = 0; data.size() < 40064; ++index)
        data += "record " + std::to_string(index) + " of a large file\r\n";
    data.resize(40064);  // 313 whole records
    for (const std::string format : {"ibm-3740", "osborne4", "sdcard"}) {
        SCOPED_TRACE(format);
        TemporaryDirectory directory;
        write_file(directory / "BIG.DAT", data);
        const fs::path image = directory / "disk.img";
        make_image(image, format,
                   {programs / "PIP.COM", programs / "MBASIC.COM", programs / "FILEIO.BAS", directory / "BIG.DAT"});
        const std::string drive = "A=disk.img:" + format;
        const Result copied = run_kavo(directory.path(), {"--drive", drive, "A:PIP", "COPY.DAT=BIG.DAT[O]"});
        EXPECT_EQ(copied.status, 0) << copied.output;
        EXPECT_EQ(copied_out(image, format, "copy.dat", directory.path()), data);

        const Result basic = run_kavo(directory.path(), {"--drive", drive, "A:MBASIC", "FILEIO"});
        EXPECT_TRUE(contains(basic.output, "SUM OF SQUARES 338350")) << basic.output;
        EXPECT_TRUE(contains(shell("cpmls -f " + format + " " + quoted(image)).output, "numbers.dat"));
        checked_blocks(image, format);
    }
    // A raw image of the whole disk needs no format named: its size tells.
    TemporaryDirectory directory;
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740", {programs / "PIP.COM"});
    fs::resize_file(image, 256256);
    const Result copied = run_kavo(directory.path(), {"--drive", "A=disk.img", "A:PIP", "COPY.COM=PIP.COM"});
    EXPECT_EQ(copied.status, 0) << copied.output;
    EXPECT_EQ(copied_out(image, "ibm-3740", "copy.com", directory.path()), read_file(programs / "PIP.COM"));
}

// A CPCEMU DSK container made by libdsk: its geometry and first sector
// number choose Amstrad's data format, and PIP writes through libdsk.
TEST(ImageDrives, DskContainerIsReadAndWritten) {
    REQUIRE_CPMTOOLS();
    KAVO_REQUIRE_SHARED("cpm/programs", programs);
    TemporaryDirectory directory;
    const fs::path image = directory / "disk.dsk";
    DSK_GEOMETRY geometry{};
    ASSERT_EQ(dg_stdformat(&geometry, FMT_CPCDATA, nullptr, nullptr), DSK_ERR_OK);
    DSK_PDRIVER driver = nullptr;
    ASSERT_EQ(dsk_creat(&driver, image.c_str(), "dsk", nullptr), DSK_ERR_OK);
    for (unsigned cylinder = 0; cylinder < geometry.dg_cylinders; ++cylinder)
        ASSERT_EQ(dsk_apform(driver, &geometry, cylinder, 0, 0xE5), DSK_ERR_OK);
    ASSERT_EQ(dsk_close(&driver), DSK_ERR_OK);
    make_image(image, "cpcdata", {programs / "PIP.COM", programs / "HELLO.ASM"}, "dsk");

    const Result copied = run_kavo(directory.path(), {"--drive", "A=disk.dsk", "A:PIP", "COPY.ASM=HELLO.ASM"});
    EXPECT_EQ(copied.status, 0) << copied.output;
    EXPECT_EQ(shell("cpmls -f cpcdata -T dsk " + quoted(image)).output, "0:\ncopy.asm\nhello.asm\npip.com\n");
    EXPECT_EQ(text_of(copied_out(image, "cpcdata", "copy.asm", directory.path(), "dsk")),
              text_of(read_file(programs / "HELLO.ASM")));
    checked_blocks(image, "cpcdata", "dsk");
}

// Images kavo must not run on, each stopped before the run with a message,
// and images it must not write: the image file is unchanged.
TEST(ImageDrives, RefusedImagesAndWrites) {
    REQUIRE_CPMTOOLS();
    KAVO_REQUIRE_SHARED("cpm/programs/PIP.COM", pip);
    TemporaryDirectory directory;
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740", {pip});
    fs::resize_file(image, 256256);
    write_file(directory / "odd.img", std::string(204800, '\xE5'));  // the Kaypro II's size, and the Osborne 1's
    write_file(directory / "small.img", std::string(1000, '\xE5'));
    shell("gzip -k " + quoted(image));
    fs::copy_file(image, directory / "locked.img");
    fs::permissions(directory / "locked.img", fs::perms::owner_read);
    const std::string before = read_file(image);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"--drive", "A=odd.img", "A:PIP"}, 2, "the formats that fit are kpii osborne1"},
        {{"--drive", "A=small.img", "A:PIP"}, 2, "no format of diskdefs has its size"},
        {{"--drive", "A=disk.img:no-such-format", "A:PIP"}, 2, "no format 'no-such-format'"},
        {{"--drive", "A=disk.img.gz:ibm-3740", "A:PIP"}, 1, "compressed with gzip"},
        {{"--drive", "A=disk.img:ro", "A:PIP", "COPY.COM=PIP.COM"}, 1, "Bdos Err On A: R/O"},
        {{"--drive", "A=disk.img:ibm-3740:ro", "A:PIP", "COPY.COM=PIP.COM"}, 1, "read-only image disk.img"},
        {{"--drive", "A=disk.img", "A:NOSUCH"}, 1, "A:NOSUCH.COM: no such file on disk.img"},
    };
    for (const Case& c : cases) {
        const ResultWithErrors result = run_kavo_keeping_errors(directory.path(), c.arguments);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_TRUE(contains(result.output + result.errors, c.message)) << result.output << result.errors;
    }
    const ResultWithErrors locked =
        run_kavo_keeping_errors(directory.path(), {"--drive", "A=locked.img:ibm-3740", "A:PIP", "COPY.COM=PIP.COM"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_TRUE(contains(locked.errors, "Bdos Err On A: R/O")) << locked.errors;
    EXPECT_EQ(read_file(directory / "locked.img"), before);
    EXPECT_EQ(read_file(image), before);
}

// A directory made hostile: one entry claims a block past the disk, another
// claims a block of PIP.COM's. Listing and reading never crash; a write
// into the shared block ends the run with a message naming the image and
// leaves the image as it was.
TEST(ImageDrives, HostileDirectoryIsReadButNeverCorrupted) {
    REQUIRE_CPMTOOLS();
    KAVO_REQUIRE_SHARED("cpm/programs", programs);
    TemporaryDirectory directory;
    write_file(directory / "ONE.DAT", std::string(128, 'a'));
    write_file(directory / "TWO.DAT", std::string(128, 'b'));
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740",
               {programs / "PIP.COM", programs / "STAT.COM", directory / "ONE.DAT", directory / "TWO.DAT"});
    std::string bytes = read_file(image);
    const std::size_t directory_start = 2 * 26 * 128;  // the first sector of track 2 is not skewed
    ASSERT_EQ(bytes.substr(directory_start + 2 * 32 + 1, 8), "ONE     ");
    bytes[directory_start + 2 * 32 + 16] = char(250);                    // ONE.DAT: past the 243 blocks
    bytes[directory_start + 3 * 32 + 16] = bytes[directory_start + 16];  // TWO.DAT: PIP.COM's first block
    write_file(image, bytes);

    const Result listed = run_kavo(directory.path(), {"--drive", "A=disk.img:ibm-3740", "A:STAT", "*.*"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, "A:TWO.DAT")) << listed.output;
    const Result read = run_kavo(directory.path(), {"--drive", "A=disk.img:ibm-3740", "A:PIP", "CON:=ONE.DAT"});
    EXPECT_LT(read.status, 128) << read.output;

    Assembler program;
    program.lxi(DE, 0x005C)
        .bdos(open_file)
        .lxi(HL, std::uint16_t(0))
        .shld(0x005C + 33)
        .lxi(DE, 0x005C)
        .bdos(write_random);
    program.exit();
    program.write(directory / "POKE.COM");
    const ResultWithErrors poked =
        run_kavo_keeping_errors(directory.path(), {"--drive", "B=disk.img:ibm-3740", "POKE", "B:TWO.DAT"});
    EXPECT_EQ(poked.status, 1);
    EXPECT_TRUE(contains(poked.errors, "Bdos Err On B: Bad Sector")) << poked.errors;
    EXPECT_TRUE(contains(poked.errors, "disk.img: block")) << poked.errors;
    EXPECT_EQ(read_file(image), bytes);
}

// SUBMIT writes $$$.SUB on an image A:, and the command processor takes
// its commands from there one by one, shortening the file as CP/M's does,
// and deletes it after the last.
TEST(ImageDrives, BatchRunsFromTheImage) {
    REQUIRE_CPMTOOLS();
    KAVO_REQUIRE_SHARED("cpm/programs/SUBMIT.COM", submit);
    TemporaryDirectory directory;
    write_file(directory / "JOB.SUB", "DIR\r\nERA X.TXT\r\nDIR\r\n\x1A");
    write_file(directory / "X.TXT", "x\r\n\x1A");
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740", {submit, directory / "JOB.SUB", directory / "X.TXT"});
    const Result session = run_kavo(directory.path(), {"--drive", "A=disk.img:ibm-3740", "--ccp", "SUBMIT JOB"});
    EXPECT_EQ(session.status, 0);
    EXPECT_TRUE(contains(session.output, "A>DIR\r\nA: SUBMIT   COM : JOB      SUB : X        TXT : $$$      SUB\r\n"
                                         "A>ERA X.TXT\r\nA>DIR\r\nA: SUBMIT   COM : JOB      SUB"))
        << session.output;
    EXPECT_EQ(shell("cpmls -f ibm-3740 " + quoted(image)).output, "0:\njob.sub\nsubmit.com\n");
    checked_blocks(image, "ibm-3740");
}

// A file a program wrote and closed is on the image even when the run then
// ends by SIGKILL, which no handler sees: the sectors reached the file as
// the close returned, the directory's after the data's.
TEST(ImageDrives, ClosedFilesAreOnTheImageWhateverEndsTheRun) {
    REQUIRE_CPMTOOLS();
    TemporaryDirectory directory;
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740", {});
    Assembler program;
    program.lxi(DE, 0x005C).bdos(make_file);
    program.lxi(DE, 0x005C).bdos(write_sequential).lxi(DE, 0x005C).bdos(write_sequential);
    program.lxi(DE, 0x005C).bdos(close_file);
    program.label("spin").jmp("spin");
    program.write(directory / "WRITE.COM");
    const Result result = run_kavo(directory.path(), {"--drive", "B=disk.img:ibm-3740", "WRITE", "B:KEPT.DAT"}, "",
                                   std::chrono::seconds(2));
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(shell("cpmls -f ibm-3740 " + quoted(image)).output, "0:\nkept.dat\n");
    EXPECT_EQ(copied_out(image, "ibm-3740", "kept.dat", directory.path()).size(), 256u);
    checked_blocks(image, "ibm-3740");
}

// A full image answers as CP/M 2.2's BDOS does: a write that finds no free
// block returns 2 (ibm-3740's 241 data blocks all BIG.DAT's, in 16
// directory entries), a make with the directory full 0xFF (after the 48
// entries left); cpmtools then finds the image clean and BIG.DAT of 241 KiB.
TEST(ImageDrives, FullDiskAndFullDirectoryGiveCpmResults) {
    REQUIRE_CPMTOOLS();
    TemporaryDirectory directory;
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740", {});
    Assembler program;
    program.lxi(DE, 0x005C).bdos(make_file);
    program.label("fill").lxi(DE, 0x005C).bdos(write_sequential).ora(A).jz("fill").call("hex");
    program.lxi(DE, 0x005C).bdos(close_file).call("hex");
    program.label("make").lxi(DE, "file").bdos(make_file).inr(A).jz("full");
    program.lda("count").inr(A).sta("count");
    program.lxi(HL, "ones").inr(M).mov(A, M).cpi(':').jnz("make").mvi(M, '0').dcx(HL).inr(M).jmp("make");
    program.label("full").dcr(A).call("hex").lda("count").call("hex").exit().hex_routine();
    program.label("count").db({0});
    program.label("file").db({2}).db("FILE").label("tens").db("0").label("ones").db("0").db("  DAT").ds(24);
    program.write(directory / "FILL.COM");
    const Result result = run_kavo(directory.path(), {"--drive", "B=disk.img:ibm-3740", "FILL", "B:BIG.DAT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "02 00 FF 30 ");
    // (cpmcp cannot read the last blocks of this format back, even its own.)
    EXPECT_TRUE(contains(shell("cpmls -l -f ibm-3740 " + quoted(image)).output, " 246784 ")) << "241 KiB";
    EXPECT_EQ(checked_blocks(image, "ibm-3740"), std::pair(243u, 243u));
}

// The BIOS reaches the image's sectors: SELDSK's header carries the skew
// table, SECTRAN translates logical sector 16 of track 2 (the first record
// of block 2) through it, and READ returns the first record of the file
// cpmtools put there.
TEST(ImageDrives, BiosReadsTheSectorsCpmtoolsWrote) {
    REQUIRE_CPMTOOLS();
    TemporaryDirectory directory;
    std::string text;
    for (unsigned index = 0; index < 128; ++index)
        text += char('A' + index % 26);
    write_file(directory / "DATA.TXT", text);
    const fs::path image = directory / "disk.img";
    make_image(image, "ibm-3740", {directory / "DATA.TXT"});
    const auto entry = [](unsigned offset) { return Word(std::uint16_t(kavo::address::bios_vector + offset)); };
    Assembler program;
    program.mvi(C, 1).call(entry(0x1B));                                          // SELDSK B:
    program.mov(E, M).inx(HL).mov(D, M);                                          // DE: the translation table
    program.lxi(BC, 2).push(DE).call(entry(0x1E)).pop(DE);                        // SETTRK 2
    program.lxi(BC, 16).call(entry(0x30)).mov(B, H).mov(C, L).call(entry(0x21));  // SECTRAN, SETSEC
    program.lxi(BC, 0x0200).call(entry(0x24)).call(entry(0x27));                  // SETDMA, READ
    program.call("hex").dump(0x0200, 128).exit().hex_routine();
    program.write(directory / "SECTOR.COM");
    const Result result = run_kavo(directory.path(), {"--drive", "B=disk.img:ibm-3740", "SECTOR"});
    std::string expected = "00 ";
    for (const char byte : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", unsigned(std::uint8_t(byte)));
        expected += hex;
    }
    EXPECT_EQ(result.output, expected);
}

}  // namespace
