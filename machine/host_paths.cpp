// Host paths in a program's arguments as CP/M names, so that builds from Makefiles need no copies or mapped drives.
#include "machine/host_paths.h"

#include <string_view>

#include "host/ascii.h"
#include "host/files.h"

namespace kavo {

namespace {

// Where a word splits into pieces: CP/M's separators of names in a command.
constexpr std::string_view separators = " =,[";
// Characters no CP/M name holds (the command processor ends a name at most
// of them); '*' and '?' are wildcards and stay.
constexpr std::string_view refused = "<>.,;:=[]|_/\\";

// Why name ("HELLO.ASM", upper case) is no CP/M name; empty when it is one.
std::string name_fault(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty())
        return "has no name before its type";
    if (base.size() > 8 || type.size() > 3)
        return "is longer than a CP/M name (8 characters, a dot and 3)";
    for (const std::string& part : {base, type}) {
        for (char character : part) {
            if (std::uint8_t(character) <= ' ' || std::uint8_t(character) >= 0x7F)
                return "holds a character that a CP/M name cannot";
            if (refused.find(character) != std::string_view::npos)
                return std::string("holds '") + character + "', which a CP/M name cannot";
        }
    }
    return {};
}

}  // namespace

std::optional<std::string> HostPaths::rewrite(const std::string& word) {
    std::string result;
    std::size_t start = 0;
    while (start <= word.size()) {
        const std::size_t end = std::min(word.find_first_of(separators, start), word.size());
        const std::optional<std::string> piece = rewrite_piece(word.substr(start, end - start));
        if (!piece)
            return std::nullopt;
        result += *piece;
        if (end == word.size())
            break;
        result += word[end];
        start = end + 1;
    }
    return result;
}

std::optional<std::string> HostPaths::rewrite_piece(const std::string& piece) {
    const std::size_t slash = piece.rfind('/');
    if (slash == std::string::npos)
        return piece;
    const std::string directory = slash == 0 ? "/" : piece.substr(0, slash);
    if (!host::directory_identity(directory))
        return piece;  // no directory of the host: the program's own syntax ($R/O, /P)
    std::string name = piece.substr(slash + 1);
    for (char& character : name)
        character = host::ascii_upper(character);
    if (!name.empty()) {
        if (const std::string fault = name_fault(name); !fault.empty()) {
            error = "kavo: " + piece + ": " + name + " " + fault;
            return std::nullopt;
        }
    }
    const std::optional<char> drive = drive_of(directory, piece);
    if (!drive)
        return std::nullopt;
    return std::string(1, *drive) + ":" + name;
}

std::optional<char> HostPaths::drive_of(const std::string& directory, const std::string& piece) {
    const std::optional<host::DirectoryIdentity> identity = host::directory_identity(directory);
    for (unsigned drive = 0; drive < drives.size(); ++drive) {
        // A: without a directory of its own is the current directory.
        const std::string& mapped = drive == 0 && drives[0].empty() ? std::string(".") : drives[drive];
        if (!mapped.empty() && host::directory_identity(mapped) == identity)
            return char('A' + drive);
    }
    for (unsigned drive = unsigned(drives.size()) - 1; drive > 0; --drive) {
        if (drives[drive].empty()) {
            drives[drive] = directory;
            mappings.push_back(std::string("drive ") + char('A' + drive) + ": is " + directory + " (for " + piece +
                               ")");
            return char('A' + drive);
        }
    }
    error = "kavo: " + piece + ": no drive is left for " + directory + ": all 16 are mapped";
    return std::nullopt;
}

}  // namespace kavo
