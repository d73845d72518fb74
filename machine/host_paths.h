// Host paths in a program's arguments as CP/M names: each directory mapped onto a drive, each file named on it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kavo {

// Rewrites the host paths of command lines into drive names for a run, with
// the drives the options map: a piece of a word (split at blanks, '=', ','
// and '[') that holds '/' and whose directory exists becomes X:NAME.TYP (or
// X: for a directory ending in '/'), its directory mapped onto a drive. A
// directory that is A:'s or a mapped drive's keeps that drive's letter; any
// other gets the next free letter from P: down, the same for the same
// directory however it is named.
class HostPaths {
public:
    explicit HostPaths(std::array<std::string, 16>& drives) : drives(drives) {}

    // The word with its paths rewritten; nothing, with error set ("kavo:
    // ..."), for a name that does not fit CP/M or a directory that finds no
    // free drive.
    std::optional<std::string> rewrite(const std::string& word);

    std::string error;
    // One line for each directory mapped: "drive P: is src (for src/hello.mac)".
    std::vector<std::string> mappings;

private:
    std::optional<std::string> rewrite_piece(const std::string& piece);
    std::optional<char> drive_of(const std::string& directory, const std::string& piece);

    std::array<std::string, 16>& drives;
};

}  // namespace kavo
