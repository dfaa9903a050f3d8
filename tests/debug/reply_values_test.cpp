// The values of debug replies, not just their shape: the test drives a machine through its registers
// into a state it knows (CD-ROM commands and two sectors moved by DMA at chosen frames, the
// interrupt controller, root counters, an MDEC decode, records in the trace stores and the
// interpreter's tables), then one table lists for each command row the members that state fixes:
// interrupt bits, counts, windows, filters and clamps. Handlers run as the server's poll runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/trace_stores.h"
#include "diag_test_util.h"
#include "fixture_machine.h"
#include "handler_reply.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_probes.h"
#include "test_util.h"

using nlohmann::json;

namespace {

// ---- the machine and what the test did to it ----

constexpr uint32_t CD_REG0 = 0x1F801800, CD_REG1 = 0x1F801801, CD_REG2 = 0x1F801802, CD_REG3 = 0x1F801803;
constexpr uint32_t I_STAT = 0x1F801070, I_MASK = 0x1F801074, GP0 = 0x1F801810;
constexpr uint32_t MADR3 = 0x1F8010B0, BCR3 = 0x1F8010B4, CHCR3 = 0x1F8010B8, DPCR = 0x1F8010F0, DICR = 0x1F8010F4;
constexpr uint32_t MDEC_DATA = 0x1F801820, MDEC_CTRL = 0x1F801824;
constexpr uint32_t TIMER0 = 0x1F801100;  // counter, mode and target; the next counter 0x10 further

// CD-ROM controller: commands, interrupt types, register bits.
constexpr uint8_t GETSTAT = 0x01, SETLOC = 0x02, READN = 0x06, PAUSE = 0x09, SETMODE = 0x0E;
constexpr int INT1 = 1, INT3 = 3;
constexpr uint8_t k_cd_all_irqs = 0x1F;        // interrupt enable and acknowledge: every type
constexpr uint8_t k_cd_response_ready = 0x20;  // status: the response FIFO holds a byte
constexpr uint8_t k_cd_want_data = 0x80;       // request register: the sector to the data port
constexpr uint8_t k_cd_double_speed = 0x80;    // mode
// Interrupt controller lines and COP0 status bits.
constexpr uint32_t k_irq_vblank = 1u << 0, k_irq_cdrom = 1u << 2, k_irq_dma = 1u << 3, k_irq_timer0 = 1u << 4;
constexpr uint32_t k_sr_im2 = 1u << 10, k_sr_bev = 1u << 22;
constexpr uint32_t k_imask = k_irq_vblank | k_irq_cdrom | k_irq_dma | k_irq_timer0;  // what the test unmasks
constexpr uint32_t k_sr = k_sr_bev | k_sr_im2;                                       // IEc clear
// DMA: DPCR after a reset and channel 3's enable in it; DICR's enables and flags; CHCR's start and busy.
constexpr uint32_t k_dpcr_reset = 0x07654321u, k_dpcr_ch3 = 1u << 15;
constexpr uint32_t k_dicr_ch3_enable = 1u << 19, k_dicr_master_enable = 1u << 23, k_dicr_ch3_flag = 1u << 27,
                   k_dicr_master_flag = 1u << 31;
constexpr uint32_t k_chcr_busy = 1u << 24, k_chcr_trigger = 1u << 28;
// MDEC control (reset, both DMA requests) and a decode command: 15-bit output with bit 15 set.
constexpr uint32_t k_mdec_reset = 1u << 31, k_mdec_dma_in = 1u << 30, k_mdec_dma_out = 1u << 29;
constexpr uint32_t k_mdec_decode = 1u << 29, k_mdec_depth15 = 3u << 27, k_mdec_bit15 = 1u << 25;
constexpr uint32_t k_mdec_block_end = 0xFE00;  // the end-of-block code
constexpr uint32_t k_mdec_command = k_mdec_decode | k_mdec_depth15 | k_mdec_bit15 | 6;  // six parameter words
// The dirty-page bitmap the test sets: word 0 and word 15 hold a page each, the rest none.
constexpr uint32_t k_dirty_word0 = 0x11, k_dirty_word15 = 0x80000000u;
constexpr uint32_t k_dest = 0x80100000u;  // the two sectors land here, one after the other
constexpr uint32_t k_sector = 2048;

CPUState s_ctx;
uint64_t s_vblanks = 0;  // vblanks the GPU raised; frames move only when the test sets them
uint32_t s_mdec_status = 0;  // the MDEC status word as the bus returned it
uint32_t s_decodes_before = 0;  // MDEC decodes the process ran before the test's one
std::vector<uint8_t> s_lba16, s_lba17;  // user data of the two sectors, from the disc image

void count_vblank() { ++s_vblanks; }

void cd_write(uint32_t reg, uint8_t v) { psx_write_byte(reg, v); }
uint8_t cd_read(uint32_t reg) { return uint8_t(psx_read_byte(reg)); }
void cd_bank(int i) { cd_write(CD_REG0, uint8_t(i)); }
void cd_command(uint8_t cmd, const std::vector<uint8_t>& params = {}) {
    cd_bank(0);
    for (uint8_t p : params) cd_write(CD_REG2, p);
    cd_write(CD_REG1, cmd);
}
void cd_ack() {
    cd_bank(1);
    cd_write(CD_REG3, k_cd_all_irqs);
}
void run(uint32_t cycles) { psx_advance_cycles(cycles); }
bool cd_irq() { return i_stat & k_irq_cdrom; }
// Advances the machine until the controller raises IRQ 2; false when it never does.
bool run_to_cd_irq() {
    for (int i = 0; i < 100000 && !cd_irq(); ++i) {
        psx_devices_mmio_sync();
        const uint32_t s = cdrom_cycles_to_irq(0xFFFFFFFFu);
        run(std::clamp<uint32_t>(s, 1, 65536));
    }
    return cd_irq();
}
// The next interrupt as a handler takes it: its type, the response read out, acknowledged.
int cd_await() {
    if (!run_to_cd_irq()) return -1;
    i_stat &= ~k_irq_cdrom;
    cd_bank(1);
    const int type = cd_read(CD_REG3) & 7;
    cd_bank(0);
    while (cd_read(CD_REG0) & k_cd_response_ready) cd_read(CD_REG1);
    cd_ack();
    return type;
}
// The buffered sector into RAM through DMA channel 3 (block size 0: the whole sector), started at
// the current frame and run to its end at frame `end_frame`.
void cd_dma(uint32_t dest, uint64_t end_frame) {
    cd_bank(0);
    cd_write(CD_REG3, k_cd_want_data);
    psx_write_word(MADR3, dest);
    psx_write_word(BCR3, 0);
    psx_write_word(CHCR3, k_chcr_trigger | k_chcr_busy);
    host_frame_count_set(end_frame);
    for (int i = 0; i < 100 && (psx_read_word(CHCR3) & k_chcr_busy); ++i) run(256);
}

std::vector<uint8_t> user_data(const std::vector<uint8_t>& bin, int lba) {
    const size_t at = size_t(lba) * 2352 + 24;  // mode 2 form 1: sync, header and subheader first
    return bin.size() >= at + k_sector ? std::vector<uint8_t>(bin.begin() + at, bin.begin() + at + k_sector)
                                       : std::vector<uint8_t>(k_sector, 0);
}

std::string hex_of(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = from; i < from + n && i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// `n` little-endian words of `bytes` from byte `from`, as the replies print them.
json words_of(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    json out = json::array();
    for (size_t i = 0; i < n; ++i) out.push_back(hex32(vxtest::rd32(&bytes[from + 4 * i])));
    return out;
}

class ReplyValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(vxtest::boot_fixture_machine(s_ctx, vxtest::fixture("testbios.rom"), error,
                                                 psx_bios_find("TESTBIOS"), vxtest::fixture("disc/demo/demo.cue")))
            << error;
        const std::vector<uint8_t> bin = vxtest::read_file(vxtest::fixture("disc/demo/demo.bin"));
        s_lba16 = user_data(bin, 16);
        s_lba17 = user_data(bin, 17);
        gpu_set_vblank_callback(count_vblank);
        vx::debug::trace_stores_start();
        psx_advance_cycles(0);  // the first addition services every device and plans the next service
        drive_devices();
        if (HasFatalFailure()) return;
        fill_stores();
    }

    // Frames 9 to 16, each step at the frame it names.
    static void drive_devices() {
        host_frame_count_set(9);  // DMA: channel 3 enabled, its completion flag enabled under the master bit
        psx_write_word(DICR, k_dicr_master_enable | k_dicr_ch3_enable);
        psx_write_word(DPCR, psx_read_word(DPCR) | k_dpcr_ch3);

        host_frame_count_set(10);  // CD-ROM: every interrupt enabled, a status request
        cd_bank(1);
        cd_write(CD_REG2, k_cd_all_irqs);
        cd_command(GETSTAT);
        ASSERT_EQ(cd_await(), INT3);
        host_frame_count_set(11);  // double speed, then the position of LBA 16 (00:02:16)
        cd_command(SETMODE, {k_cd_double_speed});
        ASSERT_EQ(cd_await(), INT3);
        cd_command(SETLOC, {0x00, 0x02, 0x16});
        ASSERT_EQ(cd_await(), INT3);
        host_frame_count_set(12);  // ReadN; LBA 16 arrives, its transfer to RAM starts and ends at frame 13
        cd_command(READN);
        ASSERT_EQ(cd_await(), INT3);
        ASSERT_EQ(cd_await(), INT1);
        cd_dma(k_dest, 13);
        ASSERT_EQ(cd_await(), INT1);  // LBA 17, moved within frame 13
        cd_dma(k_dest + k_sector, 13);
        host_frame_count_set(14);  // Pause, and a status request while its answer is unacknowledged: queued
        cd_command(PAUSE);
        cd_command(GETSTAT);
        cd_ack();  // runs the queued request, which drops the pause's second answer
        ASSERT_EQ(cd_await(), INT3);

        host_frame_count_set(15);  // three draw offsets, latched by the next vblank
        for (int y : {5, -8, 120}) psx_write_word(GP0, 0xE5000000u | (uint32_t(y) & 0x7FF) << 11);
        const uint64_t vblanks = s_vblanks;
        for (int i = 0; i < 4096 && s_vblanks == vblanks; ++i) run(1024);
        ASSERT_EQ(s_vblanks, vblanks + 1);
        // Right after that vblank: I_STAT cleared, a mask, and a status request whose interrupt stays
        // raised and unacknowledged (it comes long before the next vblank).
        psx_write_word(I_STAT, 0);
        psx_write_word(I_MASK, k_imask);
        cd_command(GETSTAT);
        ASSERT_TRUE(run_to_cd_irq());
        ASSERT_EQ(s_vblanks, vblanks + 1) << "a vblank came before the status answer";

        host_frame_count_set(16);  // nothing below advances the clock
        // Counter 0 interrupts at its target (mode bits 4 and 6: at target, repeatedly); counter 2
        // runs on the system clock / 8 (bit 9). Each mode write comes first, as it zeroes the counter.
        const struct {
            uint32_t mode, target, counter;
        } timers[] = {{0x0050, 1000, 400}, {0x0000, 0xBEEF, 5}, {0x0200, 77, 9}};
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t base = TIMER0 + 0x10 * i;
            psx_write_word(base + 4, timers[i].mode);
            psx_write_word(base + 8, timers[i].target);
            psx_write_word(base, timers[i].counter);
        }
        // MDEC: reset, both DMA requests on; a decode of six parameter words, each a block of a DC
        // value 0 and the end code (six blocks: one macroblock, 512 bytes of 15-bit pixels out);
        // three output words read; the status read.
        s_decodes_before = mdec_get_decode_count();
        psx_write_word(MDEC_CTRL, k_mdec_reset);
        psx_write_word(MDEC_CTRL, k_mdec_dma_in | k_mdec_dma_out);
        psx_write_word(MDEC_DATA, k_mdec_command);
        for (int i = 0; i < 6; ++i) psx_write_word(MDEC_DATA, k_mdec_block_end << 16);
        for (int i = 0; i < 3; ++i) psx_read_word(MDEC_DATA);
        s_mdec_status = psx_read_word(MDEC_CTRL);
        s_ctx.cop0[PSX_COP0_SR] = k_sr;
        // The last CD-ROM register accesses: three at frame 16.
        cd_bank(1);
        cd_read(CD_REG0);
        cd_bank(0);
    }

    // Records the trace stores and interpreter tables hold (nothing in the machine writes them).
    static void fill_stores() {
        for (uint32_t frame : {5u, 6u, 7u, 0x80000000u}) {  // the last is negative as a signed frame
            vx::debug::mmio_trace_entry e = {};
            e.val = 0x08000000u | frame;
            e.frame = frame;
            vx::debug::record_gp1(e);
        }
        for (uint32_t pc : {0x80010100u, 0x80010200u, 0x80010300u}) {
            vx::debug::probe_trace_entry e = {};
            e.pc = pc;
            e.frame = 16;
            vx::debug::record_probe(e);
        }

        std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
        g_dirty_ram_pc_table[5] = {0x00010000u, 3, 40, 2};
        g_dirty_ram_pc_table[6] = {0x00020000u, 0, 7, 0};  // claimed, never entered
        g_dirty_ram_pc_table[7] = {0, 4, 4, 4};            // no PC
        g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SLOTS - 1] = {0x00030000u, 1, 9, 1};
        g_dirty_ram_blocks_run = 11;
        g_dirty_ram_insns_run = 222;
        g_dirty_ram_aborts = 3;
        g_dirty_ram_guard_yields = 4;
        g_dirty_ram_native_handoffs = 5;
        uint32_t words[16] = {};
        words[0] = k_dirty_word0;
        words[15] = k_dirty_word15;
        dirty_ram_set_bitmap_words(words, 16);
        g_dirty_ram_unsupported_midblock = 6;
        g_dirty_ram_last_unsupported_entry = 0x80030000u;
        g_dirty_ram_last_unsupported_insns = 7;
        g_dirty_ram_last_unsupported_pc = 0x80030018u;
        g_dirty_ram_last_unsupported_insn = 0xEC000000u;
        g_dirty_ram_last_unsupported_reason = "opcode \"lwc3\"";

        dirty_ram_log_marker(0x80010000u, 0x1234u, 0x38);
        dirty_ram_log_marker(0x80010000u, 0x5678u, 0x39);  // the log keeps this one, record 1
        g_dirty_ram_block_log = {0, 0x80020000u, 0x80010008u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 16};
        g_dirty_ram_block_log_seq = 1;
    }
};

// ---- the table ----

// A member of a reply: a JSON pointer, where "/*/" maps the rest of the pointer over an array
// ("/entries/*/frame" is the list of the entries' frames).
json member(const json& reply, const std::string& path) {
    const size_t star = path.find("/*");
    if (star == std::string::npos) {
        const json::json_pointer p(path);
        return reply.contains(p) ? reply.at(p) : json("<absent>");
    }
    const json list = member(reply, path.substr(0, star));
    if (!list.is_array()) return json("<not a list>");
    json out = json::array();
    for (const json& e : list) out.push_back(member(e, path.substr(star + 2)));
    return out;
}

struct Want {
    std::string path;
    json value;
};
struct Row {
    std::string request;
    std::vector<Want> wants;
};

json list(std::initializer_list<json> items) { return json(std::vector<json>(items)); }

std::vector<Row> rows() {
    const json none = json::array();
    const json all_ones = 4294967295u;
    // DPCR's reset value with channel 3 enabled; DICR: the enables written, channel 3's flag set by
    // the transfers, and the master flag it computes from them.
    const std::string dpcr = hex32(k_dpcr_reset | k_dpcr_ch3);
    const std::string dicr = hex32(k_dicr_master_flag | k_dicr_ch3_flag | k_dicr_master_enable | k_dicr_ch3_enable);
    json bitmap_words = json::array();  // all 16 words of the bitmap
    for (int i = 0; i < 16; ++i)
        bitmap_words.push_back(hex32(i == 0 ? k_dirty_word0 : i == 15 ? k_dirty_word15 : 0));
    return {
        // ---- interrupts, pacing, counters ----
        // Only the drive's interrupt is raised, and it is unmasked.
        {R"({"cmd":"irq_state","id":3})",
         {{"/id", 3}, {"/i_stat", hex32(k_irq_cdrom)}, {"/i_mask", hex32(k_imask)},
          {"/pending", hex32(k_irq_cdrom)}, {"/cop0_sr", hex32(k_sr)}, {"/IEc", 0}, {"/IM2", 1}, {"/BEV", 1},
          {"/dpcr", dpcr}, {"/dicr", dicr}}},
        // Counted by this test's vblank callback; nothing delivers interrupts without a CPU running.
        {R"({"cmd":"vblank_rate"})",
         {{"/cycle_paced_raise", s_vblanks}, {"/delivered", 0}, {"/doff_min", -8}, {"/doff_max", 120},
          {"/doff_cnt", 3}}},
        // Counter 0 wants its IRQ (mask bit 4) in 1000 - 400 cycles; the drive's raised interrupt waits
        // for its acknowledge; DMA is idle and the SIO bit is masked off.
        {R"({"cmd":"cycles_to_next_event"})",
         {{"/i_stat", hex32(k_irq_cdrom)}, {"/i_mask", hex32(k_imask)}, {"/timers", 600}, {"/cdrom", all_ones},
          {"/dma", all_ones}, {"/sio", all_ones}}},
        // A mode write restarts a counter with bit 10 (no request) set and its line low.
        {R"({"cmd":"timers_state"})",
         {{"/timers", json::parse(R"([{"ch":0,"counter":400,"mode":"0x0450","target":1000,"irq_line":0,"frac":0},
                                      {"ch":1,"counter":5,"mode":"0x0400","target":48879,"irq_line":0,"frac":0},
                                      {"ch":2,"counter":9,"mode":"0x0600","target":77,"irq_line":0,"frac":0}])")}}},

        // ---- CD-ROM controller ----
        // Paused after LBA 17, so the read position is LBA 18 (00:02:18); the last status request's
        // one-byte answer is unread and its INT3 unacknowledged.
        {R"({"cmd":"cdrom_state"})",
         {{"/has_disc", 1}, {"/index", "0x00"}, {"/stat", "0x02"}, {"/request", "0x80"}, {"/irq_enable", "0x1F"},
          {"/irq_flag", "0x03"}, {"/mode", "0x80"}, {"/param_count", 0}, {"/response_read", 0},
          {"/response_count", 1}, {"/sector_available", 0}, {"/sector_read_pos", 2048}, {"/sector_size", 2048},
          {"/reading", 0}, {"/read_msf", list({0, 2, 18})}, {"/seek_msf", list({0, 2, 16})},
          {"/pending/cmd", "0x09"}, {"/pending/active", 0}, {"/last_sector/lba", 17},
          {"/last_sector/size", 2048}, {"/last_sector/frame", 13}, {"/last_sector/mode", "0x80"},
          {"/i_stat", hex32(k_irq_cdrom)}}},
        {R"({"cmd":"cdrom_sector_dump","len":6})",
         {{"/last/lba", 17}, {"/last/frame", 13}, {"/offset", 0}, {"/len", 6}, {"/hex", hex_of(s_lba17, 0, 6)}}},
        {R"({"cmd":"cdrom_sector_dump","offset":-4,"len":2})", {{"/offset", 0}, {"/len", 2}}},
        {R"({"cmd":"cdrom_sector_dump","len":0})", {{"/len", 1}, {"/hex", hex_of(s_lba17, 0, 1)}}},
        {R"({"cmd":"cdrom_sector_dump","offset":2046,"len":100})",
         {{"/offset", 2046}, {"/len", 2}, {"/hex", hex_of(s_lba17, 2046, 2)}}},
        {R"({"cmd":"cdrom_sector_dump","len":99999})", {{"/len", 2048}}},  // clamped, then the sector's end
        {R"({"cmd":"cdrom_sector_dump","offset":4000})", {{"/len", 0}, {"/hex", ""}}},
        // Newest first; "lba" is a hexadecimal field.
        {R"({"cmd":"cdrom_sector_history"})",
         {{"/total", 2}, {"/oldest", 0}, {"/emitted", 2}, {"/entries/*/lba", list({17, 16})},
          {"/entries/*/frame", list({13, 12})}, {"/entries/*/size", list({2048, 2048})},
          {"/entries/*/mode", list({"0x80", "0x80"})}, {"/entries/*/data_delivered", list({1, 1})},
          {"/entries/*/bytes_len", list({CDROM_SECTOR_CAPTURE_BYTES, CDROM_SECTOR_CAPTURE_BYTES})},
          {"/entries/1/hex", hex_of(s_lba16, 0, CDROM_SECTOR_CAPTURE_BYTES)}}},
        {R"({"cmd":"cdrom_sector_history","lba":16})", {{"/entries/*/lba", list({16})}, {"/emitted", 1}}},
        {R"({"cmd":"cdrom_sector_history","lba":"11"})", {{"/entries/*/lba", list({17})}}},
        {R"({"cmd":"cdrom_sector_history","lba":99})", {{"/entries", none}, {"/emitted", 0}}},
        {R"({"cmd":"cdrom_sector_history","count":0})", {{"/entries/*/lba", list({17})}}},
        // Commands newest first: the status request at 15; at 14 the pause, the status request
        // queued behind its answer and run at the acknowledge; ReadN; Setloc and Setmode; the first.
        {R"({"cmd":"cdrom_command_history"})",
         {{"/total", 8}, {"/oldest", 0}, {"/emitted", 8},
          {"/entries/*/cmd", list({"0x01", "0x01", "0x01", "0x09", "0x06", "0x02", "0x0E", "0x01"})},
          {"/entries/*/kind", list({"exec", "exec", "queued", "exec", "exec", "exec", "exec", "exec"})},
          {"/entries/*/frame", list({15, 14, 14, 14, 12, 11, 11, 10})},
          {"/entries/*/param_count", list({0, 0, 0, 0, 0, 3, 1, 0})},
          {"/entries/5/params", list({"0x00", "0x02", "0x16"})}, {"/entries/6/params", list({"0x80"})},
          {"/entries/2/queued", 1}, {"/entries/2/queued_cmd", "0x01"}}},
        {R"({"cmd":"cdrom_command_history","frame_hi":11})",
         {{"/entries/*/frame", list({11, 11, 10})}, {"/entries/*/cmd", list({"0x02", "0x0E", "0x01"})},
          {"/emitted", 3}}},
        {R"({"cmd":"cdrom_command_history","frame_lo":12,"frame_hi":14})",
         {{"/entries/*/frame", list({14, 14, 14, 12})}}},
        {R"({"cmd":"cdrom_command_history","frame_lo":15})", {{"/entries/*/frame", list({15})}}},
        {R"({"cmd":"cdrom_command_history","frame_lo":16})", {{"/entries", none}, {"/total", 8}}},
        {R"({"cmd":"cdrom_command_history","count":3,"frame_hi":13})", {{"/entries/*/frame", list({12, 11, 11})}}},
        {R"({"cmd":"cdrom_command_history","count":0})", {{"/entries/*/frame", list({15})}}},
        // The register trace, oldest first from the window of the last `count` records: the last
        // three are this test's accesses at frame 16 (index 1, a status read, index 0).
        {R"({"cmd":"cdrom_trace_dump","count":5,"frame_lo":16})",
         {{"/emitted", 3}, {"/entries/*/kind", list({"write", "read", "write"})},
          {"/entries/*/addr", list({"0x1F801800", "0x1F801800", "0x1F801800"})},
          {"/entries/*/w", list({1, 1, 1})}, {"/entries/0/val", "0x00000001"}, {"/entries/2/val", "0x00000000"}}},
        {R"({"cmd":"cdrom_trace_dump","count":5,"frame_hi":15})", {{"/emitted", 2}}},
        {R"({"cmd":"cdrom_trace_dump","count":5,"frame_lo":16,"frame_hi":16})", {{"/emitted", 3}}},
        {R"({"cmd":"cdrom_trace_dump","count":5})", {{"/emitted", 5}}},
        {R"({"cmd":"cdrom_trace_dump","count":2,"frame_hi":15})", {{"/emitted", 0}, {"/entries", none}}},
        {R"({"cmd":"cdrom_trace_dump","count":0})", {{"/entries/*/kind", list({"write"})}}},
        // One record per delivered sector, oldest first; "tail" 0 lists the newest.
        {R"({"cmd":"cdrom_timing_dump"})",
         {{"/total", 2}, {"/entries/*/lba", list({16, 17})}, {"/entries/*/frame", list({12, 13})},
          {"/entries/*/data", list({1, 1})}, {"/entries/*/lost", list({0, 0})}}},
        {R"({"cmd":"cdrom_timing_dump","lba_lo":17})", {{"/entries/*/lba", list({17})}}},
        {R"({"cmd":"cdrom_timing_dump","lba_hi":16})", {{"/entries/*/lba", list({16})}}},
        {R"({"cmd":"cdrom_timing_dump","tail":0})", {{"/entries/*/lba", list({17})}}},

        // ---- DMA ----
        // A completed transfer clears the channel's busy and trigger bits.
        {R"({"cmd":"dma_state"})",
         {{"/dpcr", dpcr}, {"/dicr", dicr}, {"/channels/*/ch", list({0, 1, 2, 3, 4, 5, 6})},
          {"/channels/*/active", list({0, 0, 0, 0, 0, 0, 0})}, {"/channels/3/chcr", "0x00000000"}}},
        // The DICR write at frame 9, then start and completion of each transfer; the first completion
        // sets channel 3's flag and raises IRQ 3.
        {R"({"cmd":"dma_trace_dump"})",
         {{"/total", 5}, {"/oldest", 0}, {"/emitted", 5},
          {"/entries/*/kind", list({"write", "start", "complete", "start", "complete"})},
          {"/entries/*/frame", list({9, 12, 13, 13, 13})}, {"/entries/*/ch", list({all_ones, 3, 3, 3, 3})},
          {"/entries/*/words", list({0, 512, 0, 512, 0})},
          {"/entries/0/dicr_after", hex32(k_dicr_master_enable | k_dicr_ch3_enable)},
          {"/entries/2/dicr_after", dicr}, {"/entries/2/i_stat_after", hex32(k_irq_dma)},
          {"/entries/1/madr", "0x80100000"}}},
        {R"({"cmd":"dma_trace_dump","count":2})",
         {{"/entries/*/kind", list({"start", "complete"})}, {"/entries/*/frame", list({13, 13})}}},
        {R"({"cmd":"dma_trace_dump","count":0})", {{"/entries/*/seq", list({4})}}},
        // The window starts at the oldest record, or with "newest" at the last `count`; the frame
        // filter, on the frame a transfer started in, applies inside it.
        {R"({"cmd":"dma_cdrom_history"})",
         {{"/total", 2}, {"/oldest", 0}, {"/emitted", 2}, {"/entries/*/frame_start", list({12, 13})},
          {"/entries/*/frame_end", list({13, 13})}, {"/entries/*/lba", list({16, 17})},
          {"/entries/*/start_addr", list({"0x00100000", "0x00100800"})},
          {"/entries/*/final_addr", list({"0x00100800", "0x00101000"})},
          {"/entries/*/requested_words", list({512, 512})}, {"/entries/*/moved_words", list({512, 512})},
          {"/entries/*/sector_size", list({2048, 2048})}, {"/entries/*/completed", list({1, 1})},
          {"/entries/*/mode", list({"0x80", "0x80"})}, {"/entries/0/first_words", words_of(s_lba16, 0, 16)},
          {"/entries/0/last_words", words_of(s_lba16, k_sector - 64, 16)},
          {"/entries/1/first_words", words_of(s_lba17, 0, 16)}}},
        {R"({"cmd":"dma_cdrom_history","frame_hi":12})", {{"/entries/*/frame_start", list({12})}}},
        {R"({"cmd":"dma_cdrom_history","frame_lo":13})", {{"/entries/*/frame_start", list({13})}}},
        {R"({"cmd":"dma_cdrom_history","frame_hi":11})", {{"/entries", none}, {"/emitted", 0}}},
        {R"({"cmd":"dma_cdrom_history","count":1})", {{"/entries/*/frame_start", list({12})}}},
        {R"({"cmd":"dma_cdrom_history","newest":1,"count":1})", {{"/entries/*/frame_start", list({13})}}},
        {R"({"cmd":"dma_cdrom_history","newest":1,"count":1,"frame_hi":12})", {{"/entries", none}}},

        // ---- GP1 trace, MDEC, movie state ----
        // Frames are compared signed: the record at frame 0x80000000 is below frame_lo 0.
        {R"({"cmd":"gp1_dump"})",
         {{"/total", 4}, {"/available", 4}, {"/emitted", 3}, {"/entries/*/frame", list({5, 6, 7})},
          {"/entries/*/val", list({"0x08000005", "0x08000006", "0x08000007"})}}},
        {R"({"cmd":"gp1_dump","frame_hi":6})", {{"/entries/*/frame", list({5, 6})}}},
        {R"({"cmd":"gp1_dump","frame_lo":6,"frame_hi":6})", {{"/entries/*/frame", list({6})}}},
        {R"({"cmd":"gp1_dump","frame_lo":-2147483648})", {{"/entries/*/frame", list({5, 6, 7, 2147483648u})}}},
        {R"({"cmd":"gp1_dump","newest":1,"count":2})", {{"/entries/*/frame", list({7, 6})}}},
        {R"({"cmd":"gp1_dump","count":0})", {{"/entries/*/frame", list({5})}}},
        // Twelve halfwords taken, the decode done (stop reason 1: the input ended after a whole
        // macroblock), 12 of its 512 bytes read.
        {R"({"cmd":"mdec_state"})",
         {{"/command", hex32(k_mdec_command)}, {"/expected_halfwords", 0}, {"/input_count", 0}, {"/output_size", 512},
          {"/output_pos", 12}, {"/output_depth", 3}, {"/output_signed", 0}, {"/output_bit15", 1}, {"/busy", 0},
          {"/enable_dma_in", 1}, {"/enable_dma_out", 1}, {"/last_status", hex32(s_mdec_status)},
          {"/decode_macroblocks", 1}, {"/decode_blocks", 6}, {"/decode_stop_reason", 1}, {"/decode_input_pos", 12},
          {"/decode_input_end", 12},
          {"/dma_in_words", 0}, {"/dma_out_words", 3}, {"/dma_read_underflows", 0}, {"/trace_total", 0}}},
        // The test's decode; one data-ready interrupt per sector; no CPU took any.
        {R"({"cmd":"fmv_state"})",
         {{"/config_path", "(null)"}, {"/mdec_decode_count", s_decodes_before + 1}, {"/mdec_decode_macroblocks", 1},
          {"/mdec_dma_out_words", 3}, {"/xa_stream_active", 0}, {"/cd_dataready_fires", 2},
          {"/cd_irq_delivered", 0}}},
        {R"({"cmd":"mdec_trace","seq_lo":"5","seq_hi":"99","count":0})",
         {{"/total", 0}, {"/oldest", 0}, {"/seq_lo", 5}, {"/seq_hi", 0}, {"/entries", none}, {"/emitted", 0}}},

        // ---- probe trace, interpreter statistics and logs ----
        {R"({"cmd":"probe_trace"})",
         {{"/total", 3}, {"/available", 3}, {"/entries/*/pc", list({"0x80010100", "0x80010200", "0x80010300"})},
          {"/entries/*/seq", list({0, 1, 2})}}},
        {R"({"cmd":"probe_trace","count":2})", {{"/entries/*/pc", list({"0x80010200", "0x80010300"})}}},
        {R"({"cmd":"probe_trace","count":0})", {{"/entries", none}, {"/total", 3}}},
        {R"({"cmd":"probe_trace","count":-5})", {{"/entries", none}}},
        // Rows with a PC and hits, in table order; the claimed row never entered and the row without
        // a PC are left out.
        {R"({"cmd":"dirty_ram_stats"})",
         {{"/blocks_run", 11}, {"/insns_run", 222}, {"/aborts", 3}, {"/guard_yields", 4}, {"/native_handoffs", 5},
          {"/dirty_bitmap", hex32(k_dirty_word0)},
          {"/per_pc", json::parse(R"([{"pc":"0x00010000","hits":3,"insns":40,"entries":2},
                                      {"pc":"0x00030000","hits":1,"insns":9,"entries":1}])")},
          {"/dirty_bitmap_words", bitmap_words}}},
        {R"({"cmd":"dirty_ram_unsupported"})",
         {{"/aborts", 3}, {"/midblock", 6}, {"/entry", "0x80030000"}, {"/entry_insns", 7},
          {"/last_pc", "0x80030018"}, {"/last_insn", "0xEC000000"}, {"/reason", "opcode \"lwc3\""}}},
        // The block log's one record, target 0x80020000, listed when the target lies in [lo, hi).
        {R"({"cmd":"dirty_block_log"})",
         {{"/total", 1}, {"/available", 1}, {"/target_lo", "0x00000000"}, {"/target_hi", "0xFFFFFFFF"},
          {"/emitted", 1}, {"/entries/*/target", list({"0x80020000"})}, {"/entries/0/sp", "0x801FFF00"},
          {"/entries/0/t2", "0x00000007"}}},
        {R"({"cmd":"dirty_block_log","target_lo":"80020001"})", {{"/target_lo", "0x80020001"}, {"/emitted", 0}}},
        {R"({"cmd":"dirty_block_log","target_hi":"80020000"})", {{"/emitted", 0}, {"/entries", none}}},
        {R"({"cmd":"dirty_block_log","target_lo":"80020000","target_hi":"80020001"})", {{"/emitted", 1}}},
        {R"({"cmd":"dirty_flow_log"})",
         {{"/total", 0}, {"/available", 0}, {"/entries", none}, {"/emitted", 0}, {"/target_hi", "0xFFFFFFFF"}}},
        // Two markers written: the log holds the second, pc 0x80010000, with equal s0 before and after.
        {R"({"cmd":"dirty_insn_log"})",
         {{"/total", 2}, {"/available", 1}, {"/emitted", 1}, {"/changed_only", 0}, {"/entries/0/seq", 1},
          {"/entries/0/pc", "0x80010000"}, {"/entries/0/insn", "0x00005678"}, {"/entries/0/frame", 16},
          {"/entries/0/transferred", 1}}},
        {R"({"cmd":"dirty_insn_log","pc_lo":"80010000","pc_hi":"80010004"})", {{"/emitted", 1}}},
        {R"({"cmd":"dirty_insn_log","pc_lo":"80010004"})", {{"/emitted", 0}, {"/pc_lo", "0x80010004"}}},
        {R"({"cmd":"dirty_insn_log","pc_hi":"80010000"})", {{"/emitted", 0}}},
        {R"({"cmd":"dirty_insn_log","changed_only":5})", {{"/changed_only", 1}, {"/emitted", 0}}},

        // ---- other families the state fixes ----
        // The sectors in RAM where DMA put them; the CPU context's status register.
        {R"({"cmd":"mem_words","addr":"80100000","count":2})", {{"/words", words_of(s_lba16, 0, 2)}}},
        {R"({"cmd":"read_ram","addr":"80100800","len":6})", {{"/hex", hex_of(s_lba17, 0, 6)}}},
        {R"({"cmd":"get_registers"})", {{"/cop0_sr", hex32(k_sr)}}},
        // The read trace as the stores start it: empty, with its two default ranges.
        {R"({"cmd":"rtrace_stats"})",
         {{"/total", 0}, {"/capacity", 262144}, {"/oldest_seq", 0}, {"/newest_seq", 0}, {"/ranges", 2}}},
        {R"({"cmd":"capture_freeze","frame":12})", {{"/freeze_frame", 12}, {"/cur_frame", 16}, {"/frozen", 1}}},
        {R"({"cmd":"capture_freeze","frame":17})", {{"/freeze_frame", 17}, {"/frozen", 0}}},
        {R"({"cmd":"capture_freeze","frame":0})", {{"/freeze_frame", 0}, {"/frozen", 0}}},

        // ---- clears: the next dump starts from the new total (last, as they empty the rings) ----
        {R"({"cmd":"cdrom_sector_history_clear","id":4})", {{"/id", 4}, {"/ok", true}}},
        {R"({"cmd":"cdrom_sector_history"})", {{"/total", 0}, {"/entries", none}, {"/emitted", 0}}},
        {R"({"cmd":"cdrom_command_history_clear"})", {{"/ok", true}}},
        {R"({"cmd":"cdrom_command_history"})", {{"/total", 0}, {"/oldest", 0}, {"/entries", none}}},
        {R"({"cmd":"cdrom_trace_clear"})", {{"/ok", true}}},
        {R"({"cmd":"cdrom_trace_dump"})", {{"/total", 0}, {"/entries", none}}},
        {R"({"cmd":"dma_trace_clear"})", {{"/ok", true}}},
        {R"({"cmd":"dma_trace_dump"})", {{"/total", 0}, {"/entries", none}}},
        {R"({"cmd":"dma_cdrom_history"})", {{"/total", 2}}},  // no clear of its own
        {R"({"cmd":"mdec_trace_clear"})", {{"/ok", true}}},
        {R"({"cmd":"mdec_trace"})", {{"/total", 0}, {"/seq_lo", 0}, {"/seq_hi", 0}}},
        {R"({"cmd":"probe_clear"})", {{"/ok", true}}},
        {R"({"cmd":"probe_trace"})", {{"/total", 0}, {"/available", 0}, {"/entries", none}}},
    };
}

// Without a CPU context the status register and its flags read 0; the rest stays.
TEST_F(ReplyValues, InterruptStateWithoutACpuContext) {
    debug_server_set_cpu(nullptr);
    const json j = json::parse(dbgtest::handled(R"({"cmd":"irq_state"})"), nullptr, false);
    debug_server_set_cpu(&s_ctx);
    EXPECT_EQ(j["cop0_sr"], "0x00000000");
    EXPECT_EQ(j["IEc"], 0);
    EXPECT_EQ(j["IM2"], 0);
    EXPECT_EQ(j["BEV"], 0);
    EXPECT_EQ(j["pending"], hex32(k_irq_cdrom));
}

// The file forms of the instruction and block logs: the record in its file order ("sp" after "t2",
// no task members), between "[" and "]".
TEST_F(ReplyValues, LogFilesHoldTheRecord) {
    vxtest::ScratchDir dir;
    diagtest::InDir in(dir.path());
    json j = json::parse(dbgtest::handled(R"({"cmd":"dirty_insn_dump_file","path":"insn.json"})"), nullptr, false);
    EXPECT_EQ(j["file"], "insn.json");
    EXPECT_EQ(j["entries"], 1);
    const json insn = diagtest::read_json("insn.json");
    ASSERT_EQ(insn.size(), 1u) << insn.dump();
    EXPECT_EQ(insn[0]["pc"], "0x80010000");
    EXPECT_EQ(insn[0]["seq"], 1);
    EXPECT_FALSE(insn[0].contains("current_tcb"));

    j = json::parse(dbgtest::handled(R"({"cmd":"dirty_block_dump_file"})"), nullptr, false);
    EXPECT_EQ(j["file"], "dirty_block_log.json");
    EXPECT_EQ(j["entries"], 1);
    const std::string text = vxtest::read_text("dirty_block_log.json");
    EXPECT_EQ(text.substr(0, 2), "[{");
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
    EXPECT_NE(text.find(R"("t2":"0x00000007","sp":"0x801FFF00","frame":16})"), std::string::npos) << text;
}

TEST_F(ReplyValues, EveryRowOfTheTable) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.request);
        const std::string text = dbgtest::handled(row.request);
        const json reply = json::parse(text, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << text.substr(0, 400);
        EXPECT_EQ(reply["ok"], true) << text.substr(0, 400);
        for (const Want& w : row.wants) EXPECT_EQ(member(reply, w.path), w.value) << w.path;
    }
}

}  // namespace
