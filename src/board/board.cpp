// board_connect: the one place that hands the ground its devices. Each step names what it wires;
// the tables themselves live beside the devices' adaptors in this folder.
#include "board/board.h"

#include <cstring>

#include "board/io_ports.h"
#include "board/recorder_sources.h"
#include "board/services.h"
#include "board/vsync_query_hle.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_icache.h"
#include "core/psx_tables.h"
#include "gte/gte.h"

extern "C" {

void board_connect(void) {
    static bool s_connected = false;
    if (s_connected) return;  // what a part installed since stays
    s_connected = true;
    // The translated code: the generated game and BIOS units, and the game's native stand-ins.
    psx_game_tables_attach(&k_psx_game_tables);
    psx_bios_registry_attach(k_psx_bios_registry, k_psx_bios_registry_count);
    psx_game_calls_attach_stand_in(psx_vsync_query_hle_try);
    // The devices' registers on the bus, their services on the clock, interrupt controller and DMA,
    // the interpreter and shadow check the ground tells about the code it runs, and what the
    // recorders read of them.
    board_attach_io_ports();
    board_attach_services();
    board_attach_recorder_sources();
}

void psx_cpu_state_init(CPUState* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->pending_load_reg = 32;
    psx_icache_reset();
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    // The GTE's derived registers as the chip shows them after reset (LZCR = 32 for LZCS = 0),
    // the form a state restore also leaves them in.
    gte_canonicalize_cpu_state(ctx);
}
}
