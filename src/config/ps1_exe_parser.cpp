// The PS-X EXE reader: decodes the 2,048-byte header (normalising addresses written without a
// segment to KSEG0) and checks the header and payload against what the console can load (KSEG0
// load address and entry point, a payload that fits RAM, a BSS that does not overlap the code).
// It never throws: a check that fails writes the reason into the caller's error string.
#include "config/ps1_exe_parser.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/host_paths.h"

namespace Vantrelix {

namespace {

constexpr uint32_t kKseg0Lo = 0x80000000u;
constexpr uint32_t kKseg0Hi = 0x9FFFFFFFu;
constexpr uint32_t kRamEnd = 0x80200000u;
constexpr uint32_t kMaxPayload = 0x200000u;

bool in_kseg0(uint32_t a) { return a >= kKseg0Lo && a <= kKseg0Hi; }

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A RAM address written without a segment becomes its KSEG0 view.
uint32_t normalise(uint32_t v) { return (v >= 1 && v <= 0x1FFFFF) ? (v | 0x80000000u) : v; }

PS1ExeHeader decode_header(const uint8_t* p) {
    PS1ExeHeader h;
    std::memcpy(h.magic, p, 8);
    h.text_off = le32(p + 0x08);
    h.data_off = le32(p + 0x0C);
    h.pc0 = normalise(le32(p + 0x10));
    h.gp0 = normalise(le32(p + 0x14));
    h.t_addr = normalise(le32(p + 0x18));
    h.t_size = le32(p + 0x1C);
    h.d_addr = le32(p + 0x20);
    h.d_size = le32(p + 0x24);
    h.b_addr = normalise(le32(p + 0x28));
    h.b_size = le32(p + 0x2C);
    h.s_addr = normalise(le32(p + 0x30));
    h.s_size = normalise(le32(p + 0x34));
    h.sp = normalise(le32(p + 0x38));
    std::memcpy(h.rest, p + 0x3C, sizeof h.rest);
    return h;
}

// Checks shared by the header and the whole-executable validation. The entry-point warning
// leaves a message with a true result.
bool check_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        const std::string got(h.magic, strnlen(h.magic, 8));
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", got);
        return false;
    }
    if (!in_kseg0(h.t_addr)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", h.t_addr);
        return false;
    }
    if (h.t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.t_size > kMaxPayload) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.t_size);
        return false;
    }
    const uint32_t end = h.t_addr + h.t_size;  // KSEG0 plus at most 2 MiB: no wrap
    if (end > kRamEnd) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", h.t_addr, end);
        return false;
    }
    if (!in_kseg0(h.pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.pc0);
        return false;
    }
    if (h.pc0 < h.t_addr || h.pc0 >= end)
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
            "This may indicate overlay-based loading.",
            h.pc0, h.t_addr, end);
    return true;
}

std::string size_mismatch(uint32_t t_size, uint64_t got) {
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                       uint64_t(PS1ExeParser::kHeaderSize) + t_size, t_size, got);
}

std::string path_text(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error) {
    return check_header(header, error);
}

bool PS1Executable::validate(std::string& error) const {
    const PS1ExeHeader& h = header;
    if (!check_header(h, error)) return false;
    if (code.size() != h.t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", h.t_size, code.size());
        return false;
    }
    if (h.b_size == 0) return true;
    const uint32_t t_end = h.t_addr + h.t_size;
    if (h.b_addr >= t_end) return true;
    const uint32_t b_end = h.b_addr + h.b_size;
    if (h.b_addr < h.t_addr) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                            h.b_addr, b_end, h.t_addr, t_end);
        return false;
    }
    // A BSS starting inside the image must find zeros there, up to the end of the payload.
    const auto first = code.begin() + (h.b_addr - h.t_addr);
    if (std::any_of(first, code.end(), [](uint8_t b) { return b != 0; })) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            h.b_addr, b_end, h.t_addr, t_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& data, std::string& error) {
    if (data.size() < kMinFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", data.size());
        return std::nullopt;
    }
    PS1Executable exe;
    exe.header = decode_header(data.data());
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint32_t t_size = exe.header.t_size;
    if (data.size() != kHeaderSize + t_size) {  // trailing bytes are as wrong as missing ones
        error = size_mismatch(t_size, data.size());
        return std::nullopt;
    }
    exe.code.assign(data.begin() + kHeaderSize, data.end());
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    // Directories, pipes and devices are not files to read: reported as unopenable, without
    // waiting on them. No valid executable is larger than a header and the largest payload.
    vx::platform::FileRead f = vx::platform::read_regular_file(path.string(), kHeaderSize + kMaxPayload);
    if (f.status != vx::platform::ReadStatus::ok) {
        error = fmt::format("Failed to open file: {}: {}", path_text(path), vx::platform::read_failure_reason(f));
        return std::nullopt;
    }
    if (f.size < kMinFileSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", f.size);
        return std::nullopt;
    }
    if (f.truncated) {
        // Judged by its header, as parse_buffer would, without reading the whole file.
        const PS1ExeHeader h = decode_header(f.bytes.data());
        if (validate_header(h, error)) error = size_mismatch(h.t_size, f.size);
        return std::nullopt;
    }
    return parse_buffer(f.bytes, error);
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t n, std::string& error) {
    PS1ExeHeader& h = exe.header;
    if (n == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (n % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", n);
        return false;
    }
    if (uint64_t(h.t_addr) + n > kRamEnd) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", n);
        return false;
    }
    if (h.pc0 < h.t_addr || uint64_t(h.pc0) >= uint64_t(h.t_addr) + std::min(n, h.t_size)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", n, h.pc0);
        return false;
    }
    if (n > h.t_size) {
        const uint64_t page_rounded = (uint64_t(h.t_size) + 4095) & ~uint64_t(4095);
        if (n == page_rounded) return true;  // the canonical page-rounded reservation
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            n, h.t_size);
        return false;
    }
    if (n == h.t_size) return true;
    if (n % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", n);
        return false;
    }
    if (exe.code.size() != h.t_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.code.size(), h.t_size);
        return false;
    }
    h.t_size = n;
    exe.code.resize(n);
    return true;
}

}  // namespace Vantrelix
