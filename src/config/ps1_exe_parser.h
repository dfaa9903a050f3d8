// PS-X EXE reader and checker: the 2,048-byte header and the payload the console copies to RAM.
// Stateless; every problem is reported through a caller-owned error string (assigned, never
// appended; left alone on success apart from the entry-point warning).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Vantrelix {

// The header, little-endian words decoded, in file order. Address words written without a
// segment (1..0x1FFFFF) are normalised to KSEG0: pc0, gp0, t_addr, b_addr, s_addr, s_size, sp.
struct PS1ExeHeader {
    char magic[8];      // "PS-X EXE", no terminator
    uint32_t text_off;  // not interpreted
    uint32_t data_off;  // not interpreted
    uint32_t pc0;       // entry point
    uint32_t gp0;       // initial GP
    uint32_t t_addr;    // load address of the payload
    uint32_t t_size;    // payload size; the file holds exactly this many bytes after the header
    uint32_t d_addr;    // stored as read
    uint32_t d_size;
    uint32_t b_addr;    // BSS start
    uint32_t b_size;    // BSS size, 0 for none
    uint32_t s_addr;
    uint32_t s_size;
    uint32_t sp;        // initial stack pointer
    uint8_t rest[0x7C4];
};
static_assert(sizeof(PS1ExeHeader) == 2048, "PS-X EXE header is 2,048 bytes");

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> code;  // the payload; header.t_size bytes once parsed

    // Header checks plus payload length and BSS placement.
    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    static constexpr size_t kHeaderSize = 2048;
    static constexpr size_t kMinFileSize = kHeaderSize + 4;  // the header and one instruction

    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& data, std::string& error);
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Narrows the executable to the text size a configuration asks for (a page-aligned truncation,
// the exact size or its page-rounded reservation). False with a message when refused.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Vantrelix
