// Lines of text on an unbuffered descriptor: standard error or a file created for them.
#include "host/line_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace host {

LineOutput::LineOutput() : LineOutput(Descriptor()) {}

// The terminal test is made on whichever descriptor the lines use, so a created file normally gets
// plain LF. If either fstat fails, shares_output stays false.
LineOutput::LineOutput(Descriptor opened) : file(std::move(opened)) {
    terminal = isatty(descriptor());
    struct stat lines {};
    struct stat output {};
    shares_output = fstat(descriptor(), &lines) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
                    lines.st_dev == output.st_dev && lines.st_ino == output.st_ino;
}

std::optional<LineOutput> LineOutput::create(const std::string& path, std::string& reason) {
    // O_CLOEXEC keeps the descriptor from passing to child programs. The mode 0666 is narrowed by
    // the umask.
    Descriptor opened(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!opened.is_open()) {
        // The reason is read straight after open, while errno still holds the failure of open.
        reason = std::strerror(errno);
        return std::nullopt;
    }
    return LineOutput(std::move(opened));
}

int LineOutput::descriptor() const { return file.is_open() ? file.get() : STDERR_FILENO; }

void LineOutput::write_line(std::string_view text) {
    if (error != 0)
        return;
    // Text and line end are joined in one reused buffer so that they go out in a single write.
    buffer.assign(text);
    buffer += terminal ? "\r\n" : "\n";
    error = write_all(descriptor(), buffer);
}

std::string LineOutput::failure() const {
    // EPIPE reads as empty, the same as success.
    return error == 0 || error == EPIPE ? std::string() : std::string(std::strerror(error));
}

}  // namespace host
