// A build of the runtime whose shipped BIOS is the cd_pvd fixture ROM instead of the test BIOS:
// the same reset code and kernel (so the same translated reset code serves it), with a program
// that reads the disc's primary volume descriptor and a RAM word. The whole runtime starts as
// `vantrelix` does; when the guest has stopped, what it left in RAM is printed, so a test running
// this executable in a folder of its own sees what the guest saw.
//   probe: mailbox <word 0> ... <word 10>
//   probe: sector+0x28 <16 bytes in hex>
#include <cstdio>

#include "cd_pvd_bios_image.inc"
#include "board/board.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "frontend/startup.h"

namespace {

constexpr uint32_t kMailbox = 0x1F0000u;  // physical, see tests/fixtures/guest/vxtest.h
constexpr int kMailboxWords = 11;
constexpr int kSectorWord = 2 + 7;        // the program records its sector buffer's address here
constexpr uint32_t kProbedOffset = 0x28;  // the volume identifier

uint32_t ram_word(const uint8_t* ram, uint32_t at) {
    at &= 0x1FFFFCu;
    return ram[at] | (ram[at + 1] << 8) | (ram[at + 2] << 16) | (uint32_t(ram[at + 3]) << 24);
}

}  // namespace

int main(int argc, char** argv) {
    board_connect();
    const psx_bios_backend* test_bios = psx_bios_find("TESTBIOS");
    if (!test_bios) return 2;
    static psx_bios_image_desc image = *test_bios->image;
    image.size = VX_TEST_BIOS_SIZE;
    image.crc32 = VX_TEST_BIOS_CRC32;
    image.image_wordsum = VX_TEST_BIOS_WORDSUM;
    image.sha256 = VX_TEST_BIOS_SHA256;
    static psx_bios_backend backend = *test_bios;
    backend.image = &image;
    static const psx_bios_backend* const registry[] = {&backend};
    psx_bios_registry_set(registry, 1);

    const int status = SDL_main(argc, argv);
    if (const uint8_t* ram = memory_get_ram_ptr()) {
        std::printf("probe: mailbox");
        for (int i = 0; i < kMailboxWords; ++i) std::printf(" %08X", ram_word(ram, kMailbox + 4 * i));
        std::printf("\nprobe: sector+0x%X ", kProbedOffset);
        const uint32_t sector = (ram_word(ram, kMailbox + 4 * kSectorWord) & 0x1FFFFFu) + kProbedOffset;
        for (uint32_t i = 0; i < 16 && sector + i < 0x200000u; ++i) std::printf("%02x", ram[sector + i]);
        std::printf("\n");
    }
    return status;
}
