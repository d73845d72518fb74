// How a run stands as its requests leave it: ending or not, the exit status they chose, CP/M 3's return code.
#pragma once

#include <cstdint>
#include <optional>

namespace kavo {

struct RunEnd {
    // Ends the run after the request being served, as a warm boot does, with
    // status as its exit status unless one was chosen already.
    void end(int status) {
        ending = true;
        if (exit_status == 0)
            exit_status = status;
    }
    // A failure the program goes on after: the run has failed, unless the
    // program chose its own status with function 108.
    void fail() {
        if (!return_code && exit_status == 0)
            exit_status = 1;
    }

    bool ending = false;
    // Function 10 took ^C on an empty line: its caller returns to a warm boot.
    bool control_c_typed = false;
    int exit_status = 0;                       // 0 for success
    std::optional<std::uint16_t> return_code;  // as function 108 set it
};

}  // namespace kavo
