// Host paths in a program's arguments: rewritten into drive names before the run, for builds from Makefiles.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/host_paths.h"
#include "tests/run.h"

namespace {

namespace fs = std::filesystem;

// The words are rewritten in a directory holding src/ and build/, with
// drives the options mapped: B: to build/.
TEST(HostPaths, WordsBecomeDriveNames) {
    test::TemporaryDirectory directory;
    fs::create_directories(directory / "src" / "deep");
    fs::create_directory(directory / "build");
    const fs::path previous = fs::current_path();
    fs::current_path(directory.path());
    struct Case {
        std::string word, rewritten;
    };
    const Case cases[] = {
        {"src/hello.asm", "P:HELLO.ASM"},
        {"build/HELLO.HEX=src/HELLO.ASM", "B:HELLO.HEX=P:HELLO.ASM"},
        {"src/a.c,src/b.c", "P:A.C,P:B.C"},
        {"src/deep/", "O:"},
        {"./src/deep/x", "O:X"},
        {"src/x.txt[v]", "P:X.TXT[v]"},
        {"./here.txt", "A:HERE.TXT"},
        {"src/*.asm", "P:*.ASM"},
        {"plain.txt", "plain.txt"},
        {"NOTES.TXT $R/O", "NOTES.TXT $R/O"},
        {"nowhere/x.txt", "nowhere/x.txt"},
        {"=src/M.MAC", "=P:M.MAC"},
    };
    std::array<std::string, 16> drives{};
    drives[1] = "build";
    kavo::HostPaths paths(drives);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(paths.rewrite(c.word), c.rewritten);
    }
    EXPECT_EQ(drives[15], "src");
    EXPECT_EQ(drives[14], "src/deep");
    EXPECT_EQ(paths.mappings, (std::vector<std::string>{"drive P: is src (for src/hello.asm)",
                                                        "drive O: is src/deep (for src/deep/)"}));

    const std::pair<std::string, std::string> refused[] = {
        {"src/averyverylongname.asm", "kavo: src/averyverylongname.asm: AVERYVERYLONGNAME.ASM is longer than a CP/M "
                                      "name (8 characters, a dot and 3)"},
        {"src/a.b.c", "kavo: src/a.b.c: A.B.C holds '.', which a CP/M name cannot"},
        {"src/a_b", "kavo: src/a_b: A_B holds '_', which a CP/M name cannot"},
        {"src/.hidden", "kavo: src/.hidden: .HIDDEN has no name before its type"},
    };
    for (const auto& [word, error] : refused) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(paths.rewrite(word));
        EXPECT_EQ(paths.error, error);
    }
    // Every drive taken: a new directory finds none.
    std::array<std::string, 16> full;
    full.fill("build");
    kavo::HostPaths no_room(full);
    EXPECT_FALSE(no_room.rewrite("src/x"));
    EXPECT_EQ(no_room.error, "kavo: src/x: no drive is left for src: all 16 are mapped");
    fs::current_path(previous);
}

// A build as a Makefile runs it, from a directory of its own: PIP copies the
// source from src/ into build/, ASM and LOAD make the program there, PIP
// copies a listing back, each in one command with host paths; a name that
// does not fit CP/M stops the run before the program starts.
TEST(HostPaths, BuildFromSrcIntoBuildFromAnotherDirectory) {
    KAVO_REQUIRE_SHARED("cpm/programs/PIP.COM", pip);
    KAVO_REQUIRE_SHARED("cpm/programs/ASM.COM", assembler);
    KAVO_REQUIRE_SHARED("cpm/programs/LOAD.COM", loader);
    KAVO_REQUIRE_SHARED("cpm/programs/HELLO.ASM", source);
    test::TemporaryDirectory project;
    for (const char* part : {"src", "build", "work"})
        fs::create_directory(project / part);
    fs::copy_file(source, project / "src" / "hello.asm");
    const fs::path work = project / "work";
    const auto run = [&](std::vector<std::string> arguments) {
        const test::ResultWithErrors result = test::run_kavo_keeping_errors(work, arguments);
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        return result;
    };
    run({pip.string(), "../build/HELLO.ASM=../src/hello.asm"});
    run({assembler.string(), "../build/HELLO"});
    run({loader.string(), "../build/HELLO"});
    EXPECT_EQ(run({(project / "build" / "HELLO").string(), "world"}).output, "HELLO FROM ASM: WORLD\r\n");
    run({pip.string(), "../src/=../build/HELLO.PRN"});
    EXPECT_EQ(test::read_file(project / "src" / "HELLO.PRN"), test::read_file(project / "build" / "HELLO.PRN"));
    // The command processor's commands given on the command line too, the
    // program's own path among them.
    run({"--ccp", pip.parent_path().string() + "/PIP ../src/COPY.HEX=../build/HELLO.HEX", "ERA ../build/*.PRN"});
    EXPECT_EQ(test::read_file(project / "src" / "COPY.HEX"), test::read_file(project / "build" / "HELLO.HEX"));
    EXPECT_FALSE(fs::exists(project / "build" / "HELLO.PRN"));
    EXPECT_TRUE(fs::is_empty(work));

    const test::ResultWithErrors refused =
        test::run_kavo_keeping_errors(work, {pip.string(), "../build/averyverylongname.asm=../src/hello.asm"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors, "kavo: ../build/averyverylongname.asm: AVERYVERYLONGNAME.ASM is longer than a CP/M "
                              "name (8 characters, a dot and 3)\n");
}

}  // namespace
