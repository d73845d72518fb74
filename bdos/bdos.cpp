// BDOS dispatch over the function number in C, and the system functions: reset, version, return code and warm boot.
#include <array>
#include <utility>

#include "bdos/bdos.h"
#include "bdos/fcb.h"
#include "bdos/functions.h"
#include "bdos/memory_map.h"

namespace kavo {

// One row of the list as the dispatch reads it; a friend of Bdos, so that
// its rows reach the handlers.
struct BdosFunction {
    std::uint8_t number;
    const char* name;
    Reply (Bdos::*function)(Request request);
    Takes takes;
    Gives gives;
    static const BdosFunction rows[];
    // Every number outside the list reaches this row, whose name is none.
    static const BdosFunction unknown;
};

// CP/M 2.2 returns a byte and a word at once: L = A and H = B = 0 after a
// byte, A = L and B = H after a word, and programs read whichever their
// compiler chose.
constexpr BdosFunction BdosFunction::rows[] = {
#define KAVO_BDOS_ROW(number, handler, name, takes, gives) {number, name, &Bdos::handler, Takes::takes, Gives::gives},
    KAVO_BDOS_FUNCTIONS(KAVO_BDOS_ROW)
#undef KAVO_BDOS_ROW
};
constexpr BdosFunction BdosFunction::unknown{0, nullptr, &Bdos::unknown_function, Takes::nothing, Gives::code};

namespace {

constexpr auto dispatch_table = [] {
    std::array<const BdosFunction*, 256> table{};
    table.fill(&BdosFunction::unknown);
    for (const BdosFunction& function : BdosFunction::rows)
        table[function.number] = &function;
    return table;
}();

}  // namespace

// Only the functions given an FCB look up its file slot (output comes one
// call per character, and needs none), and they log in the FCB's drive, as
// CP/M 2.2 selects it for them. The registers are written here alone, once
// the handler has returned its result.
void Bdos::bdos_call() {
    // A local reference: stores of register bytes cannot then change where
    // the registers are, and the compiler need not reload it after each.
    RegisterFile& r = registers;
    error_code = 0;
    const BdosFunction& function = *dispatch_table[r.c];
    Request request{r.de(), r.c};
    if (takes_fcb(function.takes)) {
        drives.log_in(drives.named_by(memory[request.de]));
        request.slot = find_file_slot(request.de);
    }
    const Reply reply = (this->*function.function)(request);
    std::uint16_t result = reply.value();
    if (reply.unusual()) [[unlikely]] {
        if (reply.moves_de())
            r.set_de(reply.de());
        if (reply.leaves_for_warm_boot()) {  // A stays as it was
            processor.push_word(0x0000);
            run.control_c_typed = true;
            result = r.a;
        }
    }
    const std::uint8_t low = std::uint8_t(result);
    const std::uint8_t high = function.gives == Gives::word ? std::uint8_t(result >> 8) : error_code;
    r.a = r.l = low;
    r.b = r.h = high;
}

// A number outside the list answers 0xFF, with one line on standard error
// the first time it comes.
Reply Bdos::unknown_function(Request request) {
    if (!reported_functions.test(request.number))
        console.error("kavo: BDOS function %u is not a CP/M 2.2 function; it returned 0xFF\n", request.number);
    reported_functions.set(request.number);
    return 0xFF;
}

const char* bdos_function_name(std::uint8_t number) { return dispatch_table[number]->name; }

std::optional<std::pair<Takes, Gives>> bdos_function_kind(std::uint8_t number) {
    const BdosFunction* function = dispatch_table[number];
    if (!function->name)
        return std::nullopt;
    return std::pair{function->takes, function->gives};
}

// The run ends after the request, as after a warm boot.
Reply Bdos::system_reset(Request) {
    run.end(0);
    return 0x00;
}

Reply Bdos::return_version_number(Request) { return 0x0022; }

// CP/M 3's program return code, 0 until the program sets it: DE = 0xFFFF
// reads it into HL, any other DE sets it. 0x0000-0xFEFF is success, exit
// status 0; 0xFF00-0xFFFE is failure, exit status 1, or the low byte when
// that is not zero.
Reply Bdos::get_set_return_code(Request request) {
    if (request.de == 0xFFFF)
        return run.return_code.value_or(0);
    run.return_code = request.de;
    const std::uint8_t low = std::uint8_t(*run.return_code);
    run.exit_status = *run.return_code < 0xFF00 ? 0 : low != 0 ? low : 1;
    return 0x0000;
}

// SUBMIT leaves its batch in $$$.SUB for the command processor, and a CP/M
// compiler deletes that file to stop the batch after an error: here the
// deletion says that the program failed.
void Bdos::note_batch_deletion(std::uint16_t fcb_address) {
    if (!run.return_code && host::equal_ignoring_case(fcb_to_host_name(fcb_address + 1), fcb_format::batch_file))
        run.exit_status = 1;
}

// CP/M's warm boot logs the drives in again: on an image the blocks of files
// never closed are free again.
void Bdos::warm_boot() {
    drives.reset(0xFFFF);
    drives.log_in(0);
    drives.log_in(drives.current);
    written_files.clear();
    for (const auto& image : drives.images)
        if (image)
            image->log_in();
    open_files.close_all();
    search_handle.reset();
    dma_address = 0x0080;
    run.ending = false;
    error_mode = ErrorMode::end_run;
}

}  // namespace kavo
