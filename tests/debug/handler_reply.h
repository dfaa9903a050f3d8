// Debug replies made in the test process without a connection: appends run on this thread between
// the reply buffer's begin and end, as the server's poll runs a command.
#pragma once
#include <cstddef>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_request.h"

namespace dbgtest {

// The reply that the appends of `f` produce, as one command's.
template <class F> std::string reply_of(F f) {
    vx::debug::reply_begin();
    f();
    vx::debug::reply_end();
    size_t n = 0;
    const char* text = vx::debug::reply_text(&n);
    return std::string(text, n);
}

// The reply of one request line: its command's handler called as the server calls it (nothing for
// a name the table does not hold).
inline std::string handled(const std::string& line) {
    return reply_of([&] {
        char name[64] = "";
        json_get_str(line.c_str(), "cmd", name, sizeof name);
        if (const debug_command_fn handler = debug_command_find(name))
            handler(json_get_int(line.c_str(), "id", 0), line.c_str());
    });
}

}  // namespace dbgtest
