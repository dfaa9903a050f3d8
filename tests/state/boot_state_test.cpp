// Machine snapshot format and state digests on a booted machine that is not running: header
// refusals, compression thresholds, section presence and flags, the two-phase load that leaves
// the machine untouched when a snapshot is refused, and which digests a change moves.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <tuple>
#include <cstring>
#include <vector>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_tables.h"
#include "gpu/gpu.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "state/boot_state.h"
#include "state_test_util.h"

namespace {

// Takes snapshots of a booted machine, edits or damages their bytes, loads them back and compares
// state digests before and after. The machine behind the save and load calls is global and is
// booted once for the suite, so each test works from digests or snapshots taken at its own start
// rather than from fixed values. Snapshot turns the bytes into sections that can be dropped or
// altered and then writes them out again with matching lengths and count. Checks that change
// process-wide settings, such as file size limits and environment variables, run in death-test
// children and report through their exit code.
constexpr uint32_t kEntry = 0x80010000u;

// A snapshot taken apart into its sections and put back together.
struct Section {
    // The flag is 0 for a stored payload and 1 for a compressed one. A compressed payload is kept
    // as it stands in the file: four bytes of raw length, then the zlib stream.
    uint32_t id, flag;
    std::vector<uint8_t> payload;
};
struct Snapshot {
    std::vector<uint8_t> header;
    std::vector<Section> sections;

    // Expects a well-formed snapshot: a section's length is used without checking it against the
    // end of the buffer. Nothing is inflated here, so edits act on the bytes as stored.
    static Snapshot parse(const std::vector<uint8_t>& b) {
        Snapshot s;
        s.header.assign(b.begin(), b.begin() + BOOT_STATE_HEADER_BYTES);
        size_t off = BOOT_STATE_HEADER_BYTES;
        // Each head is 16 bytes: id, flag, then the length as two words, of which only the low one
        // is read. In a raw snapshot the CPU section's head is at 36, its 524 bytes start at 52,
        // and the next head is at 576.
        while (off + 16 <= b.size()) {
            Section sec{vxtest::rd32(b, off), vxtest::rd32(b, off + 4), {}};
            const size_t len = vxtest::rd32(b, off + 8);
            sec.payload.assign(b.begin() + long(off + 16), b.begin() + long(off + 16 + len));
            s.sections.push_back(sec);
            off += 16 + len;
        }
        return s;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = header;
        // Word 7 of the header holds the section count. Rewriting it after an edit means that a
        // snapshot with a dropped section is refused for that section and not for a wrong count.
        vxtest::put32(b, 28, uint32_t(sections.size()));
        for (const Section& s : sections) {
            const size_t o = b.size();
            b.resize(o + 16);
            vxtest::put32(b, o, s.id);
            vxtest::put32(b, o + 4, s.flag);
            vxtest::put32(b, o + 8, uint32_t(s.payload.size()));
            vxtest::put32(b, o + 12, 0);
            b.insert(b.end(), s.payload.begin(), s.payload.end());
        }
        return b;
    }
    // Returns the first section with this id, or null. The pointer is into the vector, so adding
    // or dropping sections can leave it dangling.
    Section* find(uint32_t id) {
        for (Section& s : sections)
            if (s.id == id) return &s;
        return nullptr;
    }
    void drop(uint32_t id) {
        std::erase_if(sections, [id](const Section& s) { return s.id == id; });
    }
};

// Saves the machine into a buffer that the save call allocates and the caller must free, and
// returns a copy of it. With raw set, no section is compressed.
std::vector<uint8_t> take(CPUState& ctx, bool raw) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    const int ok = raw ? boot_state_save_buffer_raw(&ctx, memory_get_bios_checksum(), kEntry, &buf, &len)
                       : boot_state_save_buffer(&ctx, memory_get_bios_checksum(), kEntry, &buf, &len);
    EXPECT_EQ(ok, 1);
    std::vector<uint8_t> out(buf, buf + len);
    std::free(buf);
    return out;
}

std::vector<uint8_t> take(CPUState& ctx, bool raw);

// Saves over `path` with files limited to half the earlier file's size, as on a full disk; exits
// 0 when the save failed and the file still holds `before`.
[[noreturn]] void save_under_size_limit(const std::string& path, const std::vector<uint8_t>& before);

// The CPU state is static, as the machine's memory and devices are global too: what one test
// changes, the next one finds. A test that needs the earlier state must put it back itself.
class BootState : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vxstate::boot(ctx_);
        // Some state of every kind, so that a restore has something to put back.
        ctx_.gpr[8] = 0x12345678u;
        ctx_.pc = kEntry;
        memory_get_ram_ptr()[0x20000] = 0x5A;
        gpu_write_gp1(0x08000001);
        // Three words make one fill: the command with its colour, the corner at 0,0, and the size
        // with height above width, here 64 by 64.
        gpu_write_gp0(0x02FF8040u), gpu_write_gp0(0), gpu_write_gp0((64u << 16) | 64u);
    }
    // Returns 1 when the snapshot was accepted and 0 when it was refused. It always expects this
    // machine's BIOS checksum and kEntry.
    int load(const std::vector<uint8_t>& b) {
        return boot_state_load_buffer(b.data(), b.size(), memory_get_bios_checksum(), kEntry, &ctx_);
    }
    // Changes the machine away from any snapshot taken before.
    void disturb() {
        // The flips cancel out when made twice, 0x12345678 to 0x12345687 and back, while the fill
        // below stays. Load a snapshot between two calls to get the same disturbed state again.
        ctx_.gpr[8] ^= 0xFFu;
        memory_get_ram_ptr()[0x20001] ^= 0x11;
        gpu_write_gp0(0x0200FF00u), gpu_write_gp0(0), gpu_write_gp0((8u << 16) | 8u);
    }
    static CPUState ctx_;
};
CPUState BootState::ctx_;

// The check works on the header alone and lists each mismatch in field order as name=found(want
// expected), separated by commas. An accepted snapshot leaves an empty reason.
TEST_F(BootState, HeaderRefusalsNameEveryMismatch) {
    const std::vector<uint8_t> good = take(ctx_, true);
    const uint32_t cs = memory_get_bios_checksum();
    char reason[256];
    EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), cs, kEntry, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "");
    // The header is nine words, 36 bytes, so 35 is the longest input that is still too short.
    EXPECT_EQ(boot_state_check_buffer(good.data(), 35, cs, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    EXPECT_EQ(boot_state_check_buffer(nullptr, 0, cs, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    // The length claimed here is far beyond the real buffer, so the size has to be refused before
    // anything is read by it.
    EXPECT_EQ(boot_state_check_buffer(good.data(), (64u << 20) + 1, cs, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "too_large");

    std::vector<uint8_t> h(good.begin(), good.begin() + 36);
    // Version 4 lies just below the accepted range and the 6 used further down just above it, so
    // both ends of 5..5 are tried.
    vxtest::put32(h, 4, 4);
    vxtest::put32(h, 8, cs ^ 1);
    EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), cs, kEntry, reason, sizeof reason), 0);
    char want[256];
    std::snprintf(want, sizeof want, "version=4(want 5..5),bios=%08X(want %08X)", cs ^ 1, cs);
    EXPECT_STREQ(reason, want);

    const uint32_t bad[7] = {0x11111111u, 6, cs + 2, 0x80020000u, k_psx_codegen_hash + 1, 20, 9};
    // Value i goes to byte 4 * i, so the entry 0x80020000 lands at offset 12. The section count at
    // offset 28 stays as it was.
    for (int i = 0; i < 7; ++i) vxtest::put32(h, size_t(4 * i), bad[i]);
    EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), cs, kEntry, reason, sizeof reason), 0);
    std::snprintf(want, sizeof want,
                  "magic=11111111(want 50535842),version=6(want 5..5),bios=%08X(want %08X),entry=80020000(want "
                  "80010000),codegen_hash=%08X(want %08X),abi_tag=20(want 21),codegen_ver=9(want 10)",
                  cs + 2, cs, k_psx_codegen_hash + 1, k_psx_codegen_hash);
    EXPECT_STREQ(reason, want);
    // A small buffer keeps what fits, cut at its end.
    char small[24];
    EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), cs, kEntry, small, sizeof small), 0);
    // 24 bytes hold 23 characters and the terminator.
    EXPECT_EQ(std::string(small), std::string(want).substr(0, sizeof small - 1));
    // And the result does not depend on a reason buffer.
    EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), cs, kEntry, nullptr, 0), 0);
}

TEST_F(BootState, CompressionThresholds) {
    std::vector<uint8_t> data(4096, 0xAB);
    // Each row is raw mode, payload length and expected flag. Compression starts at 256 bytes, an
    // empty section is stored, and raw mode stores even 4096 equal bytes that would shrink well.
    for (const auto& [raw, len, flag] : std::vector<std::tuple<int, size_t, uint32_t>>{
             {0, 255, 0}, {0, 256, 1}, {0, 0, 0}, {1, 4096, 0}}) {
        boot_state_sink sink{nullptr, nullptr, 0, 0, raw};
        ASSERT_EQ(boot_state_write_section(&sink, 7, data.data(), len), 1);
        const std::vector<uint8_t> b(sink.buf, sink.buf + sink.len);
        std::free(sink.buf);
        SCOPED_TRACE(len);
        EXPECT_EQ(vxtest::rd32(b, 4), flag);
        if (flag == 1) {
            EXPECT_EQ(vxtest::rd32(b, 16), len) << "raw length first";
            // The head's length counts everything behind the 16-byte head, including the four
            // bytes of raw length.
            EXPECT_EQ(vxtest::rd32(b, 8), b.size() - 16);
        } else {
            EXPECT_EQ(b.size(), 16 + len);
        }
    }
    // A whole snapshot: small sections stay stored, the CPU section (524 bytes) is compressed;
    // a raw snapshot compresses nothing.
    Snapshot packed = Snapshot::parse(take(ctx_, false));
    ASSERT_EQ(packed.sections.size(), 16u);
    // Section 14 is written last, after 16, so the order in the file is not the numeric order of
    // the ids.
    const uint32_t order[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(packed.sections[size_t(i)].id, order[i]);
    for (uint32_t id : {4u, 5u, 6u, 12u, 14u}) EXPECT_EQ(packed.find(id)->flag, 0u) << id;
    for (uint32_t id : {1u, 2u, 8u}) EXPECT_EQ(packed.find(id)->flag, 1u) << id;
    for (const Section& s : Snapshot::parse(take(ctx_, true)).sections) EXPECT_EQ(s.flag, 0u) << s.id;
}

// The parts of a snapshot this module lays out itself, byte for byte: the header, the section
// heads, the CPU words and the dirty-code bitmap, little-endian with nothing between them.
TEST_F(BootState, OwnSectionsLayout) {
    // The test writes marker values into the shared CPU state, so a copy is kept and put back at
    // the end.
    const CPUState kept = ctx_;
    ctx_.cop0[PSX_COP0_EPC] = 0x80012345u;
    // The last word of the CPU section, at payload offset 520. A missing or shifted word before it
    // would show up here.
    ctx_.gte_ctrl[31] = 0x80000000u;
    ctx_.hi = 0xA5A5A5A5u;
    const std::vector<uint8_t> b = take(ctx_, true);
    std::vector<uint8_t> want(BOOT_STATE_HEADER_BYTES);
    const uint32_t header[9] = {BOOT_STATE_MAGIC,   BOOT_STATE_VERSION,         memory_get_bios_checksum(),
                                kEntry,             k_psx_codegen_hash,         BOOT_STATE_ABI_TAG,
                                BOOT_STATE_CODEGEN_VERSION, BOOT_STATE_SECTION_COUNT, 0};
    for (int i = 0; i < 9; ++i) vxtest::put32(want, size_t(4 * i), header[i]);
    ASSERT_GE(b.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + BOOT_STATE_HEADER_BYTES), want);

    // The sections in order, each behind its head: id, stored flag, 64-bit length.
    std::vector<uint8_t> cpu, dirty;
    auto add = [](std::vector<uint8_t>& to, uint32_t w) {
        to.resize(to.size() + 4);
        vxtest::put32(to, to.size() - 4, w);
    };
    for (uint32_t w : ctx_.gpr) add(cpu, w);
    for (uint32_t w : {ctx_.pc, ctx_.hi, ctx_.lo}) add(cpu, w);
    for (const uint32_t* words : {ctx_.cop0, ctx_.gte_data, ctx_.gte_ctrl})
        for (int i = 0; i < 32; ++i) add(cpu, words[i]);
    // 32 general registers, pc, hi and lo, and three banks of 32 make 131 words, 524 bytes.
    ASSERT_EQ(cpu.size(), size_t(BOOT_STATE_CPU_BYTES));
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) add(dirty, dirty_ram_get_bitmap_word(i));
    size_t off = BOOT_STATE_HEADER_BYTES;
    int seen = 0;
    while (off + BOOT_STATE_SECTION_HEAD_BYTES <= b.size()) {
        const uint32_t id = vxtest::rd32(b, off), len = vxtest::rd32(b, off + 8);
        EXPECT_EQ(vxtest::rd32(b, off + 4), 0u) << id;
        EXPECT_EQ(vxtest::rd32(b, off + 12), 0u) << id << ": length's high word";
        const std::vector<uint8_t> payload(b.begin() + long(off + 16), b.begin() + long(off + 16 + len));
        if (id == BS_SEC_CPU || id == BS_SEC_DIRTY_RAM) {
            EXPECT_EQ(payload, id == BS_SEC_CPU ? cpu : dirty) << id;
            ++seen;
        }
        off += 16 + len;
    }
    // The walk must end exactly at the last byte: no trailing data and no section cut short.
    EXPECT_EQ(off, b.size());
    EXPECT_EQ(seen, 2);
    // Compressed, the CPU section starts with its stored length.
    const std::vector<uint8_t> packed = take(ctx_, false);
    EXPECT_EQ(vxtest::rd32(packed, BOOT_STATE_HEADER_BYTES), uint32_t(BS_SEC_CPU));
    EXPECT_EQ(vxtest::rd32(packed, BOOT_STATE_HEADER_BYTES + 4), 1u);
    EXPECT_EQ(vxtest::rd32(packed, BOOT_STATE_HEADER_BYTES + 16), uint32_t(BOOT_STATE_CPU_BYTES));
    ctx_ = kept;
}

// Every refusal is tried on a machine that differs from the snapshot, so a load that applied even
// some sections before refusing would move a digest.
TEST_F(BootState, RefusedSnapshotsLeaveTheMachineUntouched) {
    const std::vector<uint8_t> good = take(ctx_, false);
    const vxstate::Digests saved = vxstate::digests(&ctx_);
    disturb();
    const vxstate::Digests disturbed = vxstate::digests(&ctx_);
    ASSERT_FALSE(saved == disturbed);

    struct Case {
        const char* what;
        std::function<void(Snapshot&)> edit;
    };
    const std::vector<Case> malformed = {
        {"a required section missing", [](Snapshot& s) { s.drop(BS_SEC_SIO); }},
        {"a compressed flag of 2", [](Snapshot& s) { s.find(BS_SEC_DMA)->flag = 2; }},
        {"a raw length that does not match", [](Snapshot& s) { s.find(BS_SEC_RAM)->payload[0] ^= 1; }},
        {"a damaged zlib stream", [](Snapshot& s) { s.find(BS_SEC_VRAM)->payload[100] ^= 0xFF; }},
    };
    // Stored sections (a raw snapshot) whose contents the checks refuse.
    const std::vector<Case> refused = {
        {"a device refusing its block", [](Snapshot& s) { s.find(BS_SEC_GPU)->payload.resize(10); }},
        {"a CPU section of the wrong size", [](Snapshot& s) { s.find(BS_SEC_CPU)->payload.resize(4); }},
        {"a dirty-RAM bitmap of odd length", [](Snapshot& s) { s.find(BS_SEC_DIRTY_RAM)->payload.resize(5); }},
    };
    // A raw snapshot of the same saved state. The machine goes back to that state for the save and
    // is then disturbed again, which must give the same digests as before, since the cases below
    // compare with them.
    const std::vector<uint8_t> raw = [&] {
        const vxstate::Digests now = vxstate::digests(&ctx_);
        EXPECT_EQ(load(good), 1);
        std::vector<uint8_t> r = take(ctx_, true);
        disturb();
        EXPECT_TRUE(vxstate::digests(&ctx_) == now);
        return r;
    }();
    // The malformed cases edit compression flags and streams, so they start from the compressed
    // snapshot. The refused ones shorten plain contents, which needs stored payloads.
    for (const auto& [cases, base] : {std::pair{&malformed, &good}, std::pair{&refused, &raw}}) {
        for (const Case& c : *cases) {
            Snapshot s = Snapshot::parse(*base);
            c.edit(s);
            EXPECT_EQ(load(s.bytes()), 0) << c.what;
            EXPECT_TRUE(vxstate::digests(&ctx_) == disturbed)
                << c.what << ": " << vxstate::diff_names(disturbed, vxstate::digests(&ctx_));
        }
    }
    // A truncated file: the last section runs past the end.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    EXPECT_EQ(load(cut), 0);
    EXPECT_TRUE(vxstate::digests(&ctx_) == disturbed);

    // Accepted: a missing instruction-cache section, an unknown section, an older interrupt block.
    Snapshot s = Snapshot::parse(good);
    s.drop(BS_SEC_ICACHE);
    s.sections.push_back({20, 0, {1, 2, 3}});
    // Looked up only after the drop and the push_back, which may move the sections.
    Section* irq = s.find(BS_SEC_INTERRUPTS);
    irq->payload.resize(8);
    ASSERT_EQ(load(s.bytes()), 1);
    // The shortened block ends before the cycle count, which then loads as 0 instead of keeping
    // the machine's value.
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    disturb();
    ASSERT_EQ(load(good), 1);
    EXPECT_TRUE(vxstate::digests(&ctx_) == saved) << vxstate::diff_names(saved, vxstate::digests(&ctx_));
}

void save_under_size_limit(const std::string& path, const std::vector<uint8_t>& before) {
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{before.size() / 2, before.size() / 2};
    setrlimit(RLIMIT_FSIZE, &lim);
    static CPUState ctx;
    ctx.pc = kEntry;
    const int ok = boot_state_save(&ctx, memory_get_bios_checksum(), kEntry, path.c_str());
    // Nothing is left behind either: the folder holds the slot file alone.
    int files = 0;
    // Counts the slot file and anything without the .pst extension. Other .pst files of the test,
    // such as short.pst, are left out, while a leftover temporary file with another extension
    // would make the count 2.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        files += e.path().extension() != ".pst" || e.path() == path ? 1 : 0;
    std::exit(ok == 0 && vxtest::read_file(path) == before && files == 1 ? 0 : 1);
}

// The SPU digest with PSX_RB_SPU_DIG_REGS_ONLY set to `value`: exits 0 when a change of SPU RAM
// moves it exactly when `moves`.
[[noreturn]] void spu_ram_digest(const char* value, bool moves) {
    // Set before the boot and the first digest taken here, so that both already run with the
    // value.
    setenv("PSX_RB_SPU_DIG_REGS_ONLY", value, 1);
    static CPUState ctx;
    vxstate::boot(ctx);
    const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest();
    spu_get_ram_ptr()[0x1000] ^= 0x40;
    // Both digests must agree. If only one of them moved, moved and kept are both false and the
    // child exits 1 whichever was expected.
    const bool moved = netplay_spu_digest() != spu && netplay_aux_digest() != aux;
    const bool kept = netplay_spu_digest() == spu && netplay_aux_digest() == aux;
    std::exit((moves ? moved : kept) ? 0 : 1);
}

TEST_F(BootState, FilesAndTheirFaults) {
    vxtest::ScratchDir dir;
    const std::string path = dir.file("a.pst");
    const uint32_t cs = memory_get_bios_checksum();
    ASSERT_EQ(boot_state_save(&ctx_, cs, kEntry, path.c_str()), 1);
    const std::vector<uint8_t> first = vxtest::read_file(path);
    EXPECT_EQ(boot_state_load(path.c_str(), cs, kEntry, &ctx_), 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(dir.file("none.pst").c_str(), cs, kEntry, &ctx_), 0);
    vxtest::write_file(dir.file("short.pst"), std::vector<uint8_t>(first.begin(), first.begin() + 35));
    EXPECT_EQ(boot_state_load(dir.file("short.pst").c_str(), cs, kEntry, &ctx_), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject — missing " + dir.file("none.pst") + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject — bad size 35 for " + dir.file("short.pst") + "\n"), std::string::npos);

    // A full disk (the file size limit) fails the save and leaves the earlier file whole.
    disturb();
    // This style starts the test program anew for the child, so the lowered limit and the ignored
    // signal do not reach the tests that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(save_under_size_limit(path, first), ::testing::ExitedWithCode(0), "");
}

TEST_F(BootState, SpuDigestLeavesSpuRamOutOnlyForExactlyOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's error output must also contain the notice about the reduced digest. The empty
    // patterns below accept any output.
    EXPECT_EXIT(spu_ram_digest("1", false), ::testing::ExitedWithCode(0), "vantrelix: rb SPU digest REGS-ONLY");
    EXPECT_EXIT(spu_ram_digest("11", true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(spu_ram_digest("true", true), ::testing::ExitedWithCode(0), "");
}

TEST_F(BootState, DigestsMoveOnlyWithWhatTheyCover) {
    const vxstate::Digests a = vxstate::digests(&ctx_);
    EXPECT_TRUE(vxstate::digests(&ctx_) == a) << "an unchanged machine digests the same";
    memory_get_ram_ptr()[0x1234] ^= 0x80;
    EXPECT_EQ(vxstate::diff_names(a, vxstate::digests(&ctx_)), "ram,core");
    memory_get_ram_ptr()[0x1234] ^= 0x80;

    // A byte of the memory-card span of the SIO section moves sioM alone.
    std::vector<uint8_t> sio(sio_snapshot_bytes());
    sio_snapshot_write(sio.data());
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    const std::vector<uint8_t> keep = sio;
    bool changed = false;
    // Tries the span from its last byte down, since not every byte need survive a load. A
    // candidate counts only if the load accepts it and writing the section out again gives the
    // same bytes; otherwise the kept section is loaded and the next byte is tried. The loop ends
    // with the changed byte still in the machine.
    for (uint32_t o = ends[2] - 1; o >= ends[1] && !changed; --o) {
        sio = keep;
        sio[o] ^= 0x01;
        if (!sio_snapshot_read(sio.data(), uint32_t(sio.size()))) continue;
        std::vector<uint8_t> back(sio.size());
        sio_snapshot_write(back.data());
        changed = back == sio;
        if (!changed) sio_snapshot_read(keep.data(), uint32_t(keep.size()));
    }
    ASSERT_TRUE(changed) << "no byte of the card span round-trips";
    // The core digest must stay still here, unlike after the RAM change above.
    EXPECT_EQ(vxstate::diff_names(a, vxstate::digests(&ctx_)), "sioM");
    ASSERT_EQ(sio_snapshot_read(keep.data(), uint32_t(keep.size())), 1);
    EXPECT_TRUE(vxstate::digests(&ctx_) == a);
}

}  // namespace
