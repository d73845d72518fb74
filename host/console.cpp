// The console device and its system messages, over the host terminal.
#include "host/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

// What the program wrote before it asks is out by then.
std::uint8_t ConsoleDevice::console_status() {
    // The flush has to come before the poll, so that output is already out when a program polls
    // for a key.
    terminal.flush();
    // A key already kept counts as ready even when the terminal has none waiting; the result is
    // 0xFF for ready and 0x00 otherwise.
    return kept_key || terminal.look_for_key() ? 0xFF : 0x00;
}

namespace {

// Measures first on a copy of the arguments, because a va_list that vsnprintf has read cannot be
// read again, and then formats into a string of exactly that length.
std::string formatted(const char* format, std::va_list arguments) {
    std::va_list copy;
    va_copy(copy, arguments);
    std::string text(std::size_t(std::vsnprintf(nullptr, 0, format, copy)), '\0');
    va_end(copy);
    // The extra byte gives vsnprintf room for its terminating NUL in the slot the string keeps
    // past its end.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

}  // namespace

// The translation is out of line, so that the pass-through path stays as
// short as it was without it.
void ConsoleDevice::console_out(std::uint8_t byte) {
    // A translating terminal gets every byte, BEL included.
    if (terminal.translates()) [[unlikely]]
        return terminal.write_translated(byte);
    if (byte != 0x07)  // BEL is dropped
        terminal.write_byte(byte);
}

bool ConsoleDevice::open_devices(const std::string& printer_path, const std::string& punch_path,
                                 const std::string& reader_path) {
    struct Opening {
        std::optional<DeviceFile>& device;
        const std::string& path;
        const char* name;
        std::optional<DeviceFile> (*open)(const std::string&);
    };
    const Opening openings[] = {
        {printer, printer_path, "printer", &DeviceFile::open_for_appending},
        {punch, punch_path, "punch", &DeviceFile::open_for_appending},
        {reader, reader_path, "reader", &DeviceFile::open_for_reading},
    };
    // An empty path leaves that device unset. The first file that fails to open stops the loop
    // with false, and devices opened before it stay open.
    for (const Opening& opening : openings) {
        if (opening.path.empty())
            continue;
        opening.device = opening.open(opening.path);
        if (!opening.device) {
            error("kavo: the %s file %s cannot be opened: %s\n", opening.name, opening.path.c_str(),
                  std::strerror(errno));
            return false;
        }
    }
    return true;
}

void ConsoleDevice::write_device(DeviceFile& device, const char* name, std::uint8_t byte) {
    // A failed write is reported but not returned, so the byte is lost and the caller carries on.
    if (!device.write_byte(byte))
        error("kavo: %s output cannot be written: %s\n", name, std::strerror(errno));
}

void ConsoleDevice::list_out(std::uint8_t byte) {
    if (printer)
        write_device(*printer, "printer", byte);
}

void ConsoleDevice::punch_out(std::uint8_t byte) {
    if (punch)
        write_device(*punch, "punch", byte);
    else
        console_out(byte);
}

std::uint8_t ConsoleDevice::reader_in(std::uint8_t end_of_file) {
    // With no reader file, input comes from the console; at the end of the file, the caller's
    // end_of_file byte stands in.
    if (!reader)
        return console_in();
    return reader->read_byte().value_or(end_of_file);
}

void ConsoleDevice::message(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = formatted(format, arguments);
    va_end(arguments);
    terminal.write_message(text);
}

void ConsoleDevice::error(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = formatted(format, arguments);
    va_end(arguments);
    terminal.write_error(text);
}

}  // namespace host
