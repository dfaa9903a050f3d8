// libFuzzer target: arbitrary bytes as a PS-X EXE, then every text-size bound a configuration
// could ask for. Nothing may read outside the buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "config/ps1_exe_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    auto exe = Vantrelix::PS1ExeParser::parse_buffer(bytes, error);
    if (!exe || size < 4) return 0;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(data[size - 4 + i]) << (8 * i);
    for (uint32_t bound : {n, n & 0x1FFFFCu, exe->header.t_size, (exe->header.t_size + 4095u) & ~4095u,
                           exe->header.t_size & ~4095u}) {
        Vantrelix::PS1Executable copy = *exe;
        std::string e;
        if (Vantrelix::apply_static_analysis_bound(copy, bound, e) && copy.code.size() != copy.header.t_size)
            __builtin_trap();  // a bound that was applied must leave header and payload in step
    }
    return 0;
}
