// kavo's own options: help, version, refusals, and where the program's command line begins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/assembler.h"
#include "tests/run.h"

namespace {

using namespace test;

// The three results of one kavo run that each test compares: what it printed, what it wrote as
// errors, and its exit status.
struct Outcome {
    std::string output;  // standard output
    std::string errors;  // standard error
    int status = -1;
};

// Runs kavo with arguments in a directory that holds TAIL.COM, a program that
// prints its command tail between angle brackets.
Outcome run_with_options(const std::vector<std::string>& arguments) {
    // The errors file is kept in a directory of its own, so the directory given to run_kavo holds
    // only TAIL.COM.
    TemporaryDirectory directory, errors_directory;
    Assembler tail;
    // The byte at 0x0080 is the tail's length. Adding it to HL and stepping once lands just past
    // the tail's last character, where the '$' ends the string that BDOS function 9 prints. For
    // example, a tail of length 2 at 0x0081 gets its '$' at 0x0083.
    tail.lxi(HL, 0x0080).mov(E, M).mvi(D, 0).dad(DE).inx(HL).mvi(M, '$');  // '$' after the tail
    // The program prints '<' and '>' through function 2 with the character in E, and the tail from
    // 0x0081 between them. So an empty tail gives "<>".
    tail.mvi(E, '<').bdos(2).lxi(DE, 0x0081).bdos(9).mvi(E, '>').bdos(2).exit();
    tail.write(directory / "TAIL.COM");
    const std::string errors_path = errors_directory / "errors";
    // The callback opens the errors file, truncating it, and puts it on standard error with dup2.
    // It returns false if either call fails.
    const Result result = run_kavo(directory.path(), arguments, "", std::chrono::seconds(60), [&] {
        const int descriptor = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return descriptor >= 0 && dup2(descriptor, STDERR_FILENO) >= 0;
    });
    // Standard error is read back from the file only after run_kavo has returned.
    return {result.output, read_file(errors_path), result.status};
}

// Both spellings must behave the same. TAIL is passed to show that help does not go on to run the
// program.
TEST(Options, HelpListsEveryOptionAndRunsNothing) {
    for (const char* help : {"--help", "-h"}) {
        const Outcome outcome = run_with_options({help, "TAIL"});
        // rfind with position 0 can only match at the start, so this checks that the output begins
        // with the usage line.
        EXPECT_EQ(outcome.output.rfind("Usage: kavo [OPTION...] PROGRAM [ARGUMENT...]\n", 0), 0u) << help;
        for (const char* option :
             {"--ccp", "--drive X=DIR", "-h, --help", "--keys NAME", "--mhz N", "--printer FILE", "--punch FILE",
              "--reader FILE", "--stats", "--trace LIST", "--trace-file FILE", "--version", "EXIT"})
            EXPECT_NE(outcome.output.find(option), std::string::npos) << option;
        std::istringstream lines(outcome.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << "wider than a terminal: " << line;
        // TAIL prints '<' before anything else, so no '<' in the output means the program never
        // ran.
        EXPECT_EQ(outcome.output.find('<'), std::string::npos) << "the program ran";
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(outcome.status, 0);
    }
}

// The help of a long option wraps onto lines indented to the help column
// instead of running past the terminal's edge, and loses no word.
TEST(Options, HelpLinesFitEightyColumns) {
    const std::string help = run_with_options({"--help"}).output;
    std::string joined;  // the help with each line break and indentation as one space
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = help.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        const std::size_t text = line.find_first_not_of(' ');
        // An indented line that starts with neither '-' nor "or:" continues the help of the line
        // above, and its text must start at column 25.
        if (text != std::string::npos && text > 0 && line[text] != '-' && line.compare(text, 3, "or:") != 0) {
            EXPECT_EQ(text, 25u) << "a continuation line: " << line;
        }
        joined += ' ';
        // A blank line adds just one space. Each other line adds its text without indentation, so
        // a phrase split across lines can be found again in joined.
        joined += line.substr(text == std::string::npos ? line.size() : text);
    }
    for (const char* words : {"adm3a (also kaypro)", "ansi, the default"})
        EXPECT_NE(joined.find(words), std::string::npos) << words << " in:\n" << help;
}

TEST(Options, VersionIsTheBuildVersion) {
    const Outcome outcome = run_with_options({"--version", "TAIL"});
    // KAVO_VERSION has to be a string literal, since it is joined to the surrounding literals at
    // compile time.
    EXPECT_EQ(outcome.output, "kavo " KAVO_VERSION "\n");
    EXPECT_EQ(outcome.status, 0);
}

// Each refused command line prints one line on standard error that names what
// was wrong and points to --help, runs nothing and ends with status 2.
TEST(Options, RefusedCommandLinesRunNothing) {
    // The field named is a piece of text that the one error line must contain.
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--bogus", "TAIL"}, "'--bogus'"},
        {{"-x", "TAIL"}, "'-x'"},
        {{"--version=2", "TAIL"}, "--version takes no value"},
        {{"--drive"}, "--drive needs a value"},
        {{"--drive", "Q=.", "TAIL"}, "--drive"},
        {{"--drive", "B", "TAIL"}, "--drive"},
        {{"--drive", "B=no-such-directory", "TAIL"}, "'no-such-directory' is neither a directory nor a disk image"},
        {{"--drive", "B=no-such-image:ibm-3740:ro", "TAIL"}, "'no-such-image:ibm-3740:ro' is neither"},
        {{"--drive", "B=TAIL.COM", "--drive", "C=./TAIL.COM:ibm-3740", "TAIL"}, "is mapped to drive B: already"},
        {{"--drive=B=."}, "no PROGRAM"},
        {{"--drive", "B=.", "--drive", "b=.", "TAIL"}, "drive B: is mapped twice"},
        {{"--trace=foo", "TAIL"}, "'foo' is none of bdos, cpu"},
        {{"--trace=bdos,", "TAIL"}, "'' is none of bdos, cpu"},
        {{"--trace=cpu", "--trace-from=XYZ", "TAIL"}, "'XYZ' is not an address"},
        {{"--trace=cpu", "--trace-from=10000", "TAIL"}, "'10000' is not an address"},
        {{"--trace=cpu", "--trace-count=-1", "TAIL"}, "'-1' is not a count"},
        {{"--trace=cpu", "--trace-count=0", "TAIL"}, "'0' is not a count"},
        {{"--trace=bdos", "--trace-file", "no-such-directory/trace.log", "TAIL"},
         "'no-such-directory' is not a directory"},
        {{"--trace-file=trace.log", "TAIL"}, "--trace-file needs --trace"},
        {{"--trace=bdos", "--trace-from=100", "TAIL"}, "need --trace=cpu"},
        {{"--keys", "emacs", "TAIL"}, "'emacs' is none of terminal, wordstar"},
        {{"--printer=", "TAIL"}, "--printer: expected a file name"},
        {{"--reader"}, "--reader needs a value"},
        {{"--mhz", "0", "TAIL"}, "'0' is not a clock from 0.1 to 1000 MHz"},
        {{"--mhz=2000", "TAIL"}, "'2000' is not a clock"},
        {{"--mhz=fast", "TAIL"}, "'fast' is not a clock"},
        {{"--mhz=2MHz", "TAIL"}, "'2MHz' is not a clock"},
        {{"--mhz=-4", "TAIL"}, "'-4' is not a clock"},
        {{"--stats=yes", "TAIL"}, "--stats takes no value"},
        {{"--stats", "--trace=bdos", "TAIL"}, "--mhz and --stats do not go with --trace"},
        {{"--mhz=4", "--trace=cpu", "TAIL"}, "--mhz and --stats do not go with --trace"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run_with_options(c.arguments);
        EXPECT_EQ(outcome.output, "") << c.named;
        EXPECT_NE(outcome.errors.find(c.named), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.errors.find("--help"), std::string::npos) << outcome.errors;
        // For a single line, the only newline must be the last character. On empty errors both
        // sides are npos, but the find of named above already fails in that case.
        EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << "one line: " << outcome.errors;
        // Status 2 marks a refused command line, unlike status 1 for a program that cannot be
        // loaded, checked at the end of the next test.
        EXPECT_EQ(outcome.status, 2) << c.named;
    }
}

// Options end at the program's name or at "--"; what follows belongs to the
// program, options of kavo's included.
TEST(Options, EverythingFromTheProgramOnIsTheProgramsCommandLine) {
    // The expected output is the tail as the program sees it: a leading space, and the words in
    // upper case.
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"TAIL", "--help", "-x"}, "< --HELP -X>"},
        {{"--", "TAIL", "--version"}, "< --VERSION>"},
        {{"--drive=B=.", "--drive", "c=.", "TAIL", "--", "a"}, "< -- A>"},
    };
    // Each of these runs TAIL normally, so nothing is written as errors and the status is 0.
    for (const auto& c : cases) {
        const Outcome outcome = run_with_options(c.arguments);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(outcome.status, 0);
    }
    // After "--" even "--help" is taken as the program's name. kavo adds ".com" to it, fails to
    // find the file, and exits with status 1.
    const Outcome program_named_like_an_option = run_with_options({"--", "--help"});
    EXPECT_EQ(program_named_like_an_option.errors, "kavo: --help.com: No such file or directory\n");
    EXPECT_EQ(program_named_like_an_option.status, 1);
}

}  // namespace
