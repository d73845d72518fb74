// Tests of the host file layer: names, patterns and file behaviour in a fresh directory.
#include "host/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// The outcome expected both when a name finds no file and when the layer refuses a name outright.
// Several tests below compare returned outcomes against it with ==.
const host::Outcome missing{host::Outcome::missing};

// One row of the pattern table: a search pattern, a host name and whether the search should accept
// that name.
struct PatternCase {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

TEST(HostPattern, MatchesLikeTheCpmDirectorySearch) {
    const PatternCase cases[] = {
        {"????????.???", "README", true},
        {"????????.???", "A.B", true},
        {"????????.???", "ABCDEFGH.XYZ", true},
        {"????????.COM", "x.com", true},
        {"????????.COM", "x.cmd", false},
        {"A?.C", "A.C", true},
        {"A?.C", "AB.C", true},
        {"A?.C", "ABC.C", false},
        {"A?B.C", "AB.C", false},
        {"?.COM", "XY.COM", false},
        {"FOO.???", "FOO", true},
        {"FOO.?", "FOO.AB", false},
        {"readme.txt", "README.TXT", true},
        {"README.TXT", "README.TX", false},
        {"README.", "readme", true},
        {"README.", "README.TXT", false},
        {"README", "readme", true},
        {"README", "README.TXT", false},
        {"*.ASM", "hello.asm", true},
        {"*.ASM", "hello.asx", false},
        {"*.*", "x", true},
        {"H*O.A*", "HELLO.ASM", true},
        {"*X.*", "HELLO.X", false},
        {".COM", "X.COM", false},
        {"A$.$$$", "a$.$$$", true},
    };
    // The streamed pattern and name label only the failing row; they do not affect the check.
    for (const auto& [pattern, name, matches] : cases)
        EXPECT_EQ(host::pattern_matches(pattern, name), matches) << pattern << " against " << name;
}

// host_spelling returns the host file name for a CP/M-style name, or nullopt when the name must
// not reach the host. The rows expect that to happen for empty and all-dot names, either slash,
// control bytes, DEL, an embedded NUL and wildcards. Spaces and a leading dot are allowed.
TEST(HostNames, SpellingDropsTheTrailingDotAndRefusesEscapes) {
    // The embedded-NUL row is built with an explicit length of 4, so the NUL stays inside the name
    // instead of ending the literal.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"README.", "README"},
        {"A.B", "A.B"},
        {".COM", ".COM"},
        {"A B.C", "A B.C"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"...", std::nullopt},
        {"../X", std::nullopt},
        {"A/B", std::nullopt},
        {"/ETC/PASSWD", std::nullopt},
        {"..\\X", std::nullopt},
        {"A\x01.B", std::nullopt},
        {"A\x7F", std::nullopt},
        {std::string("A\0.B", 4), std::nullopt},
        {"A?.B", std::nullopt},
        {"*.B", std::nullopt},
    };
    for (const auto& [name, spelling] : cases)
        EXPECT_EQ(host::host_spelling(name), spelling) << '"' << name << '"';
}

// is_visible_name decides which host names count as CP/M files. The rows accept a name part of one
// to eight characters, optionally followed by one dot and one to three type characters. They
// refuse a leading or trailing dot, a second dot, spaces, control bytes, DEL, bytes above 0x7F
// (the UTF-8 row) and the listed punctuation.
TEST(HostNames, VisibleNamesFitEightPlusThree) {
    const std::pair<std::string, bool> cases[] = {
        {"A", true},
        {"ABCDEFGH", true},
        {"A.B", true},
        {"ABCDEFGH.XYZ", true},
        {"a~!#$%&'.()", true},
        {"", false},
        {".", false},
        {"..", false},
        {".PROFILE", false},
        {"ABCDEFGHI", false},
        {"A.BCDE", false},
        {"A.", false},
        {"A.B.C", false},
        {"A B", false},
        {"A\x01", false},
        {"A\x7F", false},
        {"\xC3\xA9T\xC3\xA9", false},
        {"A*", false},
        {"A?", false},
        {"A:B", false},
        {"A<B", false},
        {"A>B", false},
        {"A|B", false},
        {"A\"B", false},
        {"A;B", false},
        {"A,B", false},
        {"A=B", false},
        {"A[B", false},
        {"A]B", false},
        {"A\\B", false},
        {"A/B", false},
    };
    for (const auto& [name, visible] : cases)
        EXPECT_EQ(host::is_visible_name(name), visible) << '"' << name << '"';
}

// The stream is a temporary, so the file is closed and flushed at the end of this statement,
// before the layer reads it. Binary mode writes the bytes unchanged, and an existing file is
// truncated first.
void write_file(const fs::path& path, std::string_view contents) { std::ofstream(path, std::ios::binary) << contents; }

// This reads the whole file as raw bytes. A file that cannot be opened yields an empty string,
// because the iterator pair is already at its end.
std::string read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The directory iterator's order is unspecified, so the names are sorted to make listings
// comparable. Dot files are included, since the iterator skips only "." and "..".
std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The buffer is sized from file.size() and then shrunk to the count that read_at returns, so a
// short read shows up as a shorter string, not as trailing zeros.
std::string contents_of(host::File& file) {
    std::vector<std::uint8_t> buffer(file.size());
    buffer.resize(file.read_at(0, buffer));
    return {buffer.begin(), buffer.end()};
}

// This keeps the order find_files returned, so the tests also check its sorting.
std::vector<std::string> names_of(const std::vector<host::DirectoryEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Each test runs inside work/, a fresh directory whose parent holds a sentinel
// file that no name handed to the layer may reach.
class HostFiles : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable data. If it
    // fails, ASSERT stops the test before any path is used. The sentinel "x" sits beside work/, so
    // a name like "../x" would reach it. The working directory moves into work/ because the
    // default-constructed directory member operates on the current directory.
    void SetUp() override {
        std::string base_template = (fs::temp_directory_path() / "kavo-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(base_template.data()), nullptr);
        base = base_template;
        work = base / "work";
        fs::create_directory(work);
        write_file(base / "x", "sentinel");
        previous = fs::current_path();
        fs::current_path(work);
    }

    // The old working directory is restored before base is removed, so the process never keeps a
    // deleted directory as its current one.
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(base);
    }

    fs::path previous;
    // This is the temporary parent that holds work/ and the sentinel. Removing it deletes
    // everything a test made.
    fs::path base;
    fs::path work;
    host::Directory directory;  // the current directory: work/
};

// "Readme.txt" and "readme.txt" both exist but neither is upper-case, so the one that sorts first
// by byte wins: 'R' is 0x52 and 'r' is 0x72, hence "mixed". "DUP.DAT" exists, so it is chosen for
// every spelling of dup.dat.
TEST_F(HostFiles, OpenFindsTheNameWithoutRegardToCase) {
    write_file("Readme.txt", "mixed");
    write_file("readme.txt", "lower");
    write_file("notes", "no type");
    write_file("notes.txt", "typed");
    write_file("dup.dat", "lower");
    write_file("DUP.DAT", "upper");
    write_file("Dup.dat", "mixed");
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"readme.txt", "mixed"},                         // without an upper-case name, the first in byte order
        {"README.TXT", "mixed"},                         // whatever the spelling asked for
        {"dup.dat", "upper"},                            // the upper-case name stands for all its variants
        {"Dup.Dat", "upper"},    {"NOTES.", "no type"},  // a trailing dot means no type
        {"Notes.Txt", "typed"},  {"NOTES.T", std::nullopt}, {"MISSING.", std::nullopt},
    };
    // The presence of a file is asserted first, so the contents are dereferenced only when both
    // sides have a value. The first mismatch in presence ends the test.
    for (const auto& [name, contents] : cases) {
        auto file = directory.open_existing(name).file;
        ASSERT_EQ(file.has_value(), contents.has_value()) << name;
        if (file) {
            EXPECT_EQ(contents_of(*file), *contents) << name;
        }
    }
}

// make upper-cases the name and drops a trailing dot: "old.txt." reaches the existing OLD.TXT and
// empties it to 0 bytes.
TEST_F(HostFiles, MakeTruncatesTheUpperCaseFileOrCreatesOne) {
    write_file("OLD.TXT", "old contents");
    auto truncated = directory.make("old.txt.").file;
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->size(), 0u);
    EXPECT_EQ(read_file("OLD.TXT"), "");

    // A file in another case is never emptied: the new upper-case one hides it.
    write_file("readme", "old contents");
    auto made = directory.make("README.").file;
    ASSERT_TRUE(made);
    EXPECT_EQ(read_file("readme"), "old contents");
    // The final listing shows that made files are always spelled in upper case: "new.txt" becomes
    // NEW.TXT and "NOTYPE." becomes NOTYPE.
    EXPECT_TRUE(directory.make("new.txt").file);
    EXPECT_TRUE(directory.make("NOTYPE.").file);
    EXPECT_EQ(listing(work), (std::vector<std::string>{"NEW.TXT", "NOTYPE", "OLD.TXT", "README", "readme"}));
}

// "sub" is a directory, "dirlink" links to it, "dangle" points at a missing file outside work/,
// and "filelink" links to a regular file.
TEST_F(HostFiles, OpenAndMakeReachOnlyRegularFiles) {
    fs::create_directory("sub");
    fs::create_directory_symlink("sub", "dirlink");
    fs::create_symlink("../outside", "dangle");
    write_file("target", "through the link");
    fs::create_symlink("target", "filelink");

    // No CP/M file to open; the host's reason why none can be made.
    const std::pair<std::string_view, int> cases[] = {{"SUB.", EISDIR}, {"DIRLINK.", EISDIR}, {"DANGLE.", ENOENT}};
    // open_existing reports only that the file is missing. make also reports the host errno:
    // EISDIR for a directory or a link to one, ENOENT for the dangling link.
    for (const auto& [name, error] : cases) {
        EXPECT_EQ(directory.open_existing(name).outcome, missing) << name;
        EXPECT_EQ(directory.make(name).outcome, (host::Outcome{host::Outcome::host_error, error})) << name;
    }
    EXPECT_TRUE(fs::is_directory("sub"));
    // make did not create the dangling link's target outside work/.
    EXPECT_FALSE(fs::exists(base / "outside"));

    // A symlink to a regular file is followed, and the target's contents are read.
    auto linked = directory.open_existing("FILELINK.").file;
    ASSERT_TRUE(linked);
    EXPECT_EQ(contents_of(*linked), "through the link");
}

// Each refused name is tried through every operation, including as the source and as the target of
// a rename. Afterwards the listings and contents of both work/ and base/ must be unchanged.
TEST_F(HostFiles, RefusedNamesTouchNothing) {
    write_file("KEEP.TXT", "kept");
    const std::string sentinel = (base / "x").string();
    // The sentinel's absolute path, a NUL hidden inside a nine-byte name, and names with control
    // bytes or DEL are all refused like the traversal names.
    const std::string refused[] = {
        "../x",         "../X.", "..\\x", "A/B", sentinel, "/", "", ".", "..", "...", std::string("KEEP.TXT\0", 9),
        "KEEP\x01.TXT", "\x7F",
    };
    for (const auto& name : refused) {
        EXPECT_EQ(directory.open_existing(name).outcome, missing) << name;
        EXPECT_EQ(directory.make(name).outcome, missing) << name;
        EXPECT_TRUE(directory.find_files(name).empty()) << name;
        EXPECT_EQ(directory.rename_file(name, "STOLEN.TXT"), missing) << name;
        EXPECT_EQ(directory.rename_file("KEEP.TXT", name), missing) << name;
        EXPECT_EQ(directory.delete_file(name), missing) << name;
    }
    EXPECT_EQ(listing(work), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(read_file("KEEP.TXT"), "kept");
    EXPECT_EQ(listing(base), (std::vector<std::string>{"work", "x"}));
    EXPECT_EQ(read_file(sentinel), "sentinel");
}

// User areas are subdirectories: one component, never through a link; one not
// made yet is a directory that finds nothing and takes nothing.
TEST_F(HostFiles, SubdirectoriesStayInsideAndAnAbsentOneTakesNothing) {
    // "5" is a directory link pointing back to base, and "6" is a regular file. Neither may be
    // treated as a user area.
    fs::create_directory_symlink("..", "5");
    write_file("6", "a file");
    // Names with separators, dot components or a trailing dot are refused for both making and
    // opening. The base listing afterwards proves nothing was made through the link.
    for (const std::string_view name : {"5", "6", "..", ".", "", "3/..", "../work", "3."}) {
        EXPECT_FALSE(directory.make_subdirectory(name)) << name;
        EXPECT_FALSE(directory.open_subdirectory(name)) << name;
    }
    EXPECT_EQ(listing(base), (std::vector<std::string>{"work", "x"}));

    // Before it is made, "3" does not open. After make_subdirectory, files made through the
    // returned directory land in work/3.
    EXPECT_FALSE(directory.open_subdirectory("3"));
    const auto made = directory.make_subdirectory("3");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->make("IN.TXT").file);
    EXPECT_TRUE(fs::exists(work / "3" / "IN.TXT"));
    const auto opened = directory.open_subdirectory("3");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->files().size(), 1u);

    // An absent directory lists nothing and refuses to open, make, or make subdirectories. Nothing
    // appears in work/ because of it.
    const host::Directory absent = host::Directory::absent();
    EXPECT_TRUE(absent.files().empty());
    EXPECT_FALSE(absent.open_existing("IN.TXT").file);
    EXPECT_FALSE(absent.make("NEW.TXT").file);
    EXPECT_FALSE(absent.make_subdirectory("4"));
    EXPECT_EQ(listing(work), (std::vector<std::string>{"3", "5", "6"}));
}

// The hidden names break the eight-plus-three rule, and the directories, the directory link and
// the dangling GONE.COM are not regular files. None of them should be reported.
TEST_F(HostFiles, FindFilesReportsVisibleRegularFilesInSortedOrder) {
    write_file("b.com", "bbb");
    write_file("A.COM", "aaaaa");
    write_file("B1.X", "");
    write_file("a2.x", "");
    write_file("a1.x", "");
    write_file("c1", "c");
    for (const char* hidden : {".hidden", "TOOLONGNAME", "TWO.DOTS.X", "LONG.TYPE", "BAD NAME"})
        write_file(hidden, "");
    fs::create_directory("SUBDIR");
    fs::create_directory("DIR.COM");
    fs::create_symlink("A.COM", "LINK.COM");
    fs::create_directory_symlink("SUBDIR", "DLINK.COM");
    fs::create_symlink("missing", "GONE.COM");
    write_file("BIG.DAT", "");
    // The sparse size 2^32 + 5 checks that sizes above 32 bits survive, not wrapped down to 5.
    fs::resize_file("BIG.DAT", (std::uintmax_t{1} << 32) + 5);

    const auto everything = directory.find_files("????????.???");
    // The order ignores case: "b.com" comes before "B1.X" because '.' sorts below '1'. LINK.COM
    // appears because it resolves to a regular file.
    EXPECT_EQ(names_of(everything),
              (std::vector<std::string>{"A.COM", "a1.x", "a2.x", "b.com", "B1.X", "BIG.DAT", "c1", "LINK.COM"}));
    const std::pair<std::string_view, std::vector<std::string>> searches[] = {
        {"*.COM", {"A.COM", "b.com", "LINK.COM"}},
        {"C1.", {"c1"}},
        {"A?.X", {"a1.x", "a2.x"}},
        {".COM", {}},
        {"SUBDIR.", {}},
        {"NONE.X", {}},
    };
    for (const auto& [pattern, names] : searches)
        EXPECT_EQ(names_of(directory.find_files(pattern)), names) << pattern;

    // The sizes follow the *.COM order: A.COM has 5 bytes, b.com has 3, and LINK.COM reports its
    // target's 5 bytes.
    const auto sizes = directory.find_files("*.COM");
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0].size, 5u);
    EXPECT_EQ(sizes[1].size, 3u);
    EXPECT_EQ(sizes[2].size, 5u);  // the link's target
    EXPECT_EQ(directory.find_files("BIG.DAT").at(0).size, (std::uintmax_t{1} << 32) + 5);
}

// Deletion succeeds only once, and it refuses names that are not visible even though those files
// exist.
TEST_F(HostFiles, DeleteRemovesOnlyVisibleNames) {
    write_file("GONE.TXT", "");
    write_file(".hidden", "");
    write_file("TOOLONGNAME", "");
    EXPECT_TRUE(directory.delete_file("GONE.TXT"));
    EXPECT_FALSE(directory.delete_file("GONE.TXT"));
    EXPECT_FALSE(directory.delete_file(".hidden"));
    EXPECT_FALSE(directory.delete_file("TOOLONGNAME"));
    EXPECT_EQ(listing(work), (std::vector<std::string>{".hidden", "TOOLONGNAME"}));
}

// Renaming onto an existing name fails as name_taken whatever its case (OTHER.TXT versus
// other.txt), and so does renaming onto a directory. A directory as the source is reported
// missing.
TEST_F(HostFiles, RenameNeverReplacesAnotherFile) {
    write_file("OLD.TXT", "old");
    write_file("other.txt", "other");
    write_file("lower.txt", "lower");
    fs::create_directory("sub");

    const host::Outcome taken{host::Outcome::name_taken};
    EXPECT_EQ(directory.rename_file("OLD.TXT", "OTHER.TXT"), taken);
    EXPECT_EQ(directory.rename_file("MISSING.TXT", "NEW.TXT"), missing);
    EXPECT_EQ(directory.rename_file("OLD.TXT", "SUB."), taken);
    EXPECT_EQ(directory.rename_file("SUB.", "MOVED."), missing);
    EXPECT_EQ(read_file("OLD.TXT"), "old");
    EXPECT_EQ(read_file("other.txt"), "other");

    // A rename to the same name in another case is allowed and respells lower.txt as LOWER.TXT.
    // "NEW." becomes NEW with no type.
    EXPECT_TRUE(directory.rename_file("LOWER.TXT", "LOWER.TXT"));  // only the case changes
    EXPECT_TRUE(directory.rename_file("old.txt", "NEW."));
    EXPECT_EQ(listing(work), (std::vector<std::string>{"LOWER.TXT", "NEW", "other.txt", "sub"}));
    EXPECT_EQ(read_file("LOWER.TXT"), "lower");
    EXPECT_EQ(read_file("NEW"), "old");
}

// Writing 10 bytes at offset 300 after 128 bytes leaves a 172-byte gap, so the size is 300 + 10 =
// 310.
TEST_F(HostFiles, ReadsAndWritesAtOffsets) {
    auto file = directory.make("DATA.BIN").file;
    ASSERT_TRUE(file);
    const std::vector<std::uint8_t> ones(128, 1);
    const std::vector<std::uint8_t> twos(10, 2);
    EXPECT_TRUE(file->write_at(0, ones));
    EXPECT_TRUE(file->write_at(300, twos));  // past the end: the gap reads as zeros
    EXPECT_EQ(file->size(), 310u);

    // Another descriptor sees the data at once: nothing waits in a buffer.
    auto reader = directory.open_existing("data.bin").file;
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> buffer(200, 0xEE);
    // Reading 200 bytes from offset 128 returns only 310 − 128 = 182 bytes: 172 zeros, then the 10
    // twos. buffer[182] keeps its 0xEE, showing that nothing was written past the count.
    ASSERT_EQ(reader->read_at(128, buffer), 182u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 172, [](auto byte) { return byte == 0; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + 172, buffer.begin() + 182, [](auto byte) { return byte == 2; }));
    EXPECT_EQ(buffer[182], 0xEE);
    // A read at or beyond the end returns 0 instead of failing.
    EXPECT_EQ(reader->read_at(310, buffer), 0u);
    EXPECT_EQ(reader->read_at(100000, buffer), 0u);

    // The moved-from file reports itself closed. After close, reads return 0 and writes fail.
    host::File moved = std::move(*reader);
    EXPECT_FALSE(reader->is_open());
    EXPECT_EQ(moved.read_at(0, buffer), 200u);
    moved.close();
    EXPECT_EQ(moved.read_at(0, buffer), 0u);
    EXPECT_FALSE(moved.write_at(0, ones));
}

// A file no one may write: it opens for reading only and takes no write;
// make, delete and rename say it is read-only and leave it as it was, while
// its attribute may still be changed.
TEST_F(HostFiles, ReadOnlyFilesRefuseEveryChangeButTheirAttribute) {
    write_file("RO.TXT", "kept");
    // All write permission bits are cleared, leaving the file readable by owner, group and others.
    fs::permissions("RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const host::Outcome read_only{host::Outcome::read_only};
    auto file = directory.open_existing("ro.txt").file;
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->is_read_only());
    // The file still opens, but writes through it return read_only instead of a host errno.
    EXPECT_EQ(file->write_at(0, std::vector<std::uint8_t>(128, 1)), read_only);
    EXPECT_EQ(directory.make("RO.TXT").outcome, read_only);
    EXPECT_EQ(directory.delete_file("RO.TXT"), read_only);
    EXPECT_EQ(directory.rename_file("RO.TXT", "NEW.TXT"), read_only);
    EXPECT_EQ(listing(work), std::vector<std::string>{"RO.TXT"});
    EXPECT_EQ(read_file("RO.TXT"), "kept");

    // Clearing the attribute is the one change allowed, and it lets the delete that failed above
    // succeed.
    EXPECT_TRUE(directory.set_read_only("RO.TXT", false));
    EXPECT_TRUE(directory.delete_file("RO.TXT"));
}

// Run in a child process, so that the limit and the ignored SIGXFSZ stay there.
bool writes_fail_beyond_a_size_limit() {
    // With SIGXFSZ ignored, a write beyond the limit returns EFBIG instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // This sets both the soft and hard file-size limits to 100 bytes.
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto file = host::Directory().make("FULL.BIN").file;
    const std::vector<std::uint8_t> record(128, 7);
    const host::Outcome too_large{host::Outcome::host_error, EFBIG};
    // The 128-byte record crosses the 100-byte limit. It must report EFBIG, not count as a partial
    // write.
    const bool partly_written = file->write_at(0, record) != too_large;
    const bool written_past_limit = file->write_at(200, std::span(record).first(1)) != too_large;
    // Fifty bytes at offset 0 stay within the limit and must succeed.
    const bool written_within_limit = bool(file->write_at(0, std::span(record).first(50)));
    return !partly_written && !written_past_limit && written_within_limit;
}

TEST_F(HostFiles, WriteBeyondTheFileSizeLimitFails) {
    // The death test runs the check in a child process. The child exits with 0 only when all three
    // expectations held, and the empty pattern accepts any stderr.
    EXPECT_EXIT(std::exit(writes_fail_beyond_a_size_limit() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(HostFiles, ReadProgramFindsTheFileWithoutRegardToCase) {
    // The program's bytes are 0 through 299 truncated to char, so a misplaced byte shows up as a
    // wrong value.
    std::string program(300, '\0');
    for (std::size_t index = 0; index < program.size(); ++index)
        program[index] = static_cast<char>(index);
    write_file("HELLO.COM", program);
    fs::create_directory("bin");
    write_file("bin/Tool.com", "tool");

    // The contents read, or the reason there is no program; a file larger
    // than the room is not read at all.
    const std::string absolute = (work / "HELLO.COM").string();
    // Each row gives a path, the room available, the expected bytes and the expected errno. 300
    // bytes fit exactly, 299 and 0 give EFBIG, and a directory in any case gives EISDIR.
    const std::tuple<std::string, std::size_t, std::string, int> cases[] = {
        {"HELLO.COM", 1000, program, 0},   {"hello.com", 1000, program, 0},     {absolute, 1000, program, 0},
        {"HELLO.COM", 300, program, 0},    {"HELLO.COM", 299, "", EFBIG},       {"HELLO.COM", 0, "", EFBIG},
        {"bin/TOOL.COM", 1000, "tool", 0}, {"./bin/tool.COM", 1000, "tool", 0}, {"MISSING.COM", 1000, "", ENOENT},
        {"bin", 1000, "", EISDIR},         {"BIN", 1000, "", EISDIR},           {"nowhere/HELLO.COM", 1000, "", ENOENT},
    };
    for (const auto& [path, limit, expected, error] : cases) {
        SCOPED_TRACE(path + " in " + std::to_string(limit) + " bytes");
        // One extra 0xEE byte lies past the room handed over, so an overrun of the limit is
        // caught.
        std::vector<std::uint8_t> memory(limit + 1, 0xEE);
        const host::ProgramRead read = host::read_program(path, std::span(memory).first(limit));
        EXPECT_EQ(read.error, error);
        // On EFBIG the size still reports the file's full 300 bytes, although nothing was copied.
        EXPECT_EQ(read.size, error == EFBIG ? program.size() : expected.size());
        EXPECT_EQ(std::string(memory.begin(), memory.begin() + std::ptrdiff_t(expected.size())), expected);
        // Every byte after the expected contents, including the extra guard byte, must still be
        // 0xEE.
        EXPECT_TRUE(std::all_of(memory.begin() + std::ptrdiff_t(expected.size()), memory.end(), [](std::uint8_t byte) {
            return byte == 0xEE;
        })) << "bytes past the program changed";
    }
}

}  // namespace
