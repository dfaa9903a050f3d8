// The text image guard (see text_image_guard.h). Every failure falls through to the next source
// and finally to a warning: without a reference image the memory bus treats the game's code
// conservatively, and the start-up always goes on.
#include "frontend/text_image_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/dirty_ram.h"
#include "disc/iso_reader.h"
#include "platform/host_paths.h"

namespace {

// Both arming paths demand strictly more bytes than this, so a file that is all header never
// registers an empty image.
constexpr uint64_t kExeHeaderBytes = 2048;
constexpr size_t kSystemCnfMax = 2047;
constexpr size_t kBootNameMax = 65;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// A PS-X EXE larger than this is not one the console could load: not read whole.
constexpr size_t kExeMaxBytes = 16u << 20;

std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hands the code section to the memory bus, which keeps it for the rest of the process.
uint32_t register_image(uint32_t load_address, const uint8_t* section, size_t length) {
    // The callers pass pointers into local buffers that are gone once they return, so the bus
    // needs a heap copy of its own; nothing here frees it.
    uint8_t* image = new uint8_t[length];
    std::memcpy(image, section, length);
    // The mask drops the segment bits, so a load address of 0x80010000 registers as 0x00010000,
    // while the printed ranges keep the unmasked form.
    dirty_ram_register_text_image(load_address & kPhysMask, image, uint32_t(length));
    return uint32_t(length);
}

bool arm_from_local(const std::filesystem::path& exe, uint32_t load_address) {
    if (exe.empty()) return false;
    const vx::platform::FileRead r = vx::platform::read_regular_file(exe.string(), kExeMaxBytes);
    // A truncated read is refused instead of being registered as a shorter image, which leaves the
    // disc its turn.
    if (r.status != vx::platform::ReadStatus::ok || r.truncated || r.bytes.size() <= kExeHeaderBytes) return false;
    const uint32_t n = register_image(load_address, r.bytes.data() + kExeHeaderBytes, r.bytes.size() - kExeHeaderBytes);
    std::printf("vantrelix: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address, load_address + n);
    return true;
}

bool arm_from_disc(const std::filesystem::path& exe, uint32_t load_address, const std::filesystem::path& disc) {
    if (disc.empty()) return false;
    PS1::ISOReader reader;
    if (!reader.Open(disc.string())) return false;
    PS1::ISOFileEntry entry;
    std::string name = exe.empty() ? std::string() : last_component(exe.string());
    // An empty name skips the lookup altogether. Whichever of the two lookups succeeds leaves its
    // result in `entry`, and the size checks below rely on that.
    if (name.empty() || !reader.FindFile(name, entry)) {
        std::vector<uint8_t> cnf(kSystemCnfMax);
        const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        // Only the `n` bytes read become text, so a read that returns 0 yields an empty name and
        // ends the attempt.
        name = system_cnf_boot_name(std::string(reinterpret_cast<const char*>(cnf.data()), size_t(n)));
        if (name.empty() || !reader.FindFile(name, entry)) return false;
    }
    // The size comes from the disc's directory, so it is bounded here before it decides how much
    // memory to allocate.
    if (entry.size <= kExeHeaderBytes || entry.size > kExeMaxBytes) return false;
    std::vector<uint8_t> bytes(entry.size);
    const uint64_t got = reader.ReadFile(name, bytes.data(), bytes.size());
    // The read may return less than the directory promised. The header test is repeated on `got`
    // because the unsigned subtraction below would wrap; the image then covers just the bytes
    // read.
    if (got <= kExeHeaderBytes) return false;
    const uint32_t n = register_image(load_address, bytes.data() + kExeHeaderBytes, size_t(got - kExeHeaderBytes));
    std::printf("vantrelix: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address, load_address + n,
                name.c_str());
    return true;
}

}  // namespace

// For "BOOT = cdrom:\EXE\MAIN.EXE;1" the leading backslash is skipped, "EXE\MAIN.EXE" is collected
// up to the ";", and the last component "MAIN.EXE" is returned.
std::string system_cnf_boot_name(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The search uses the lowered copy but the name is taken from `text`; lowering goes byte by
    // byte, so positions agree in both.
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    size_t i = at + 6;
    while (i < text.size() && (text[i] == '\\' || text[i] == '/')) ++i;
    std::string name;
    // The length limit counts directory parts too, since they are cut off only after the loop.
    for (; i < text.size() && name.size() < kBootNameMax; ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name += c;
    }
    return last_component(name);
}

void arm_text_image_guard(const std::filesystem::path& exe, uint32_t load_address,
                          const std::filesystem::path& disc) {
    // The || stops at the first success, so the disc is opened only when the local file gave
    // nothing.
    if (arm_from_local(exe, load_address) || arm_from_disc(exe, load_address, disc)) return;
    std::printf("vantrelix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}
