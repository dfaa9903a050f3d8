// Data shards on a fake bus: a "guest function" here is test code that reports its accesses as
// the memory bus would. Capture, the file it leaves, loading it into a fresh process state, the
// replay, the poisoning causes, and the file checks against damaged and planted files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/cpu_state.h"
#include "diagnostics/data_shard_file.h"
#include "diagnostics/data_shards.h"
#include "test_util.h"

namespace {

using json = nlohmann::json;
using vx::debug::DataShard;
using vx::debug::DsRange;
using vx::debug::ShardParse;

// ---- the fake bus ----

struct FakeMachine {
    // Sizes match the console: 2 MB of RAM and 1 KB of scratchpad.
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);
    std::vector<uint8_t> scratch = std::vector<uint8_t>(0x400);
    uint64_t cycles = 0;
    std::vector<uint32_t> steps;                          // cycles of each advance
    std::vector<std::pair<uint32_t, uint32_t>> marked;    // executable ranges
    uint32_t interrupt_pc = 0;
};
// The bus callbacks capture nothing, so they reach the current test's machine through this
// pointer. The fixture must set it before the first access.
FakeMachine* g_m = nullptr;

// Masking the top three bits makes 0x80050000 and 0x00050000 the same byte, and the 2 MB of RAM
// repeats up to 8 MB, so 0x80250000 is that byte as well. Device registers and ROM have no storage
// here and give null.
uint8_t* host(uint32_t addr) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p < 0x800000) return &g_m->ram[p & 0x1FFFFF];
    if (p >= 0x1F800000 && p < 0x1F800400) return &g_m->scratch[p - 0x1F800000];
    return nullptr;
}

// The byte store does not check for null, so a replay may only write RAM or scratchpad through it.
// The advance callback logs each step and the resume address, letting tests see how replayed time
// was split up.
const vx::debug::DsBus kFakeBus = {
    [] { return g_m->ram.data(); },
    [] { return g_m->scratch.data(); },
    [](uint32_t addr, uint8_t v) { *host(addr) = v; },
    [] { return g_m->cycles; },
    [](CPUState*, uint32_t n, uint32_t resume) {
        g_m->cycles += n;
        g_m->steps.push_back(n);
        g_m->interrupt_pc = resume;
    },
    [](uint32_t phys, uint32_t len) { g_m->marked.push_back({phys, len}); },
};

// Guest accesses as the bus reports them while recording (words and halfwords).
uint32_t read32(uint32_t addr) {
    // The access is reported even when nothing backs the address; that is how a device register
    // read reaches the recorder. The value is then 0.
    if (g_ds_recording) ds_note_read(addr, 4);
    uint32_t v = 0;
    if (uint8_t* p = host(addr)) std::memcpy(&v, p, 4);
    return v;
}
void write32(uint32_t addr, uint32_t v) {
    if (g_ds_recording) ds_note_write(addr, 4);
    if (uint8_t* p = host(addr)) std::memcpy(p, &v, 4);
}
void write16(uint32_t addr, uint16_t v) {
    if (g_ds_recording) ds_note_write(addr, 2);
    if (uint8_t* p = host(addr)) std::memcpy(p, &v, 2);
}

constexpr uint32_t kKey = 0x80041230u;
constexpr uint32_t kRa = 0x80010100u;
// A capture belongs to the stack pointer it was entered with; a return at any other value does not
// close it.
constexpr uint32_t kSp = 0x801FFF00u;

class Shards : public ::testing::Test {
protected:
    // The machine and the bus come before any capture. The ra and sp set here are what a replay
    // returns to and what ends a capture, and the default arguments ask sum_body for four words at
    // 0x80050000.
    void SetUp() override {
        g_m = &m_;
        vx::debug::ds_reset();
        vx::debug::ds_set_bus(&kFakeBus);
        ds_init(dir_.path().c_str(), "SLUS_000.00");
        ds_set_enabled(1);
        ctx_.gpr[PSX_REG_RA] = kRa;
        ctx_.gpr[PSX_REG_SP] = kSp;
        set_args(0x80050000u, 4, 0, 0);
    }
    // The module outlives the fixture, so its state and the bus are dropped before the machine
    // they point to goes away.
    void TearDown() override {
        vx::debug::ds_reset();
        vx::debug::ds_set_bus(nullptr);
        g_m = nullptr;
    }

    // Registers 4 to 7 are a0 to a3. They are stored with a shard and must match before its inputs
    // are even compared.
    void set_args(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
        ctx_.gpr[4] = a0, ctx_.gpr[5] = a1, ctx_.gpr[6] = a2, ctx_.gpr[7] = a3;
    }

    // One call of the function `key` whose body is `body`: 1 when it was replayed instead of run.
    int call(uint32_t key, const std::function<void()>& body) {
        // Does what a guest function's entry and exit do. A nonzero enter means the results are
        // already in place, so neither the body nor the return hook may run. Otherwise the body
        // runs under capture and the return hook, seeing the same sp, closes it.
        if (psx_datashard_enter(&ctx_, key)) return 1;
        body();
        psx_datashard_ret(&ctx_);
        return 0;
    }

    // Sums `a1` words from `a0` into a scratchpad word, stores a halfword flag; v0 = the sum.
    void sum_body() {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < ctx_.gpr[5]; ++i) sum += read32(ctx_.gpr[4] + 4 * i);
        // The scratchpad is written before RAM, and the capture test relies on that order for its
        // output ranges.
        write32(0x1F800010u, sum);
        write16(0x80060000u, 0xBEEF);
        ctx_.gpr[2] = sum;
        ctx_.gpr[3] = 7;
        ctx_.hi = 0x11;
        ctx_.lo = 0x22;
        m_.cycles += 5000;
    }

    json stats() {
        char buf[1024];
        const int n = ds_stats_json(buf, sizeof(buf));
        // The module writes only the members of an object, so the braces are added here. Text that
        // does not parse gives a discarded value instead of an exception.
        return json::parse("{" + std::string(buf, size_t(n)) + "}", nullptr, false);
    }

    std::vector<std::string> shard_files() {
        std::vector<std::string> out;
        const std::string dir = ds_dir();
        // Iterating a missing directory would throw; it counts as holding no files.
        if (!std::filesystem::exists(dir)) return out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().string());
        return out;
    }

    FakeMachine m_;
    CPUState ctx_{};
    vxtest::ScratchDir dir_;
};

TEST_F(Shards, DisabledCountsNothing) {
    ds_set_enabled(0);
    EXPECT_EQ(psx_datashard_enter(&ctx_, kKey), 0);
    EXPECT_EQ(g_ds_recording, 0);
    json s = stats();
    EXPECT_EQ(s["enabled"], 0);
    EXPECT_EQ(s["enters"], 0);
}

// Follows one call through its whole life: run and captured, written to disk, loaded after a
// reset, replayed, then rejected when its inputs or arguments differ. The inputs are 100 to 103,
// so the sum is 406 throughout the first half.
TEST_F(Shards, CapturePersistLoadAndReplay) {
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t v = 100 + i;
        std::memcpy(&m_.ram[0x50000 + 4 * i], &v, 4);
    }
    EXPECT_EQ(call(kKey, [this] { sum_body(); }), 0);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(ctx_.gpr[2], 406u);

    // The file: inputs are the 16 bytes read, outputs the 4 + 2 bytes written.
    const auto files = shard_files();
    ASSERT_EQ(files.size(), 1u);
    const auto bytes = vxtest::read_file(files[0]);
    DataShard s;
    ASSERT_EQ(vx::debug::parse_shard(bytes.data(), bytes.size(), &s), ShardParse::ok);
    char expected_name[64];
    // A shard's name is its key and its checksum, each as eight hex digits, so captures of one
    // function with different contents can lie side by side.
    std::snprintf(expected_name, sizeof(expected_name), "%08X_%08X.dss", kKey, s.checksum);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), expected_name);
    // The four word reads touch each other and come out as a single 16-byte range.
    ASSERT_EQ(s.in_ranges.size(), 1u);
    EXPECT_EQ(s.in_ranges[0].offset, 0x50000u);
    EXPECT_EQ(s.in_ranges[0].length, 16u);
    ASSERT_EQ(s.out_ranges.size(), 2u);
    // Offsets are in one flat space with the scratchpad right after RAM, so 0x1F800010 becomes
    // 0x200000 + 0x10.
    EXPECT_EQ(s.out_ranges[0].offset, 0x200010u);  // the scratchpad page was touched first
    EXPECT_EQ(s.out_ranges[1].offset, 0x60000u);
    EXPECT_EQ(s.out_ranges[1].length, 2u);
    EXPECT_EQ(s.cycles, 5000u);
    EXPECT_EQ(s.regs[1], 406u);  // v0 is r2, the second result register
    EXPECT_EQ(s.args[0], 0x80050000u);

    // A fresh state (as after a restart) finds the file, and replays instead of running.
    vx::debug::ds_reset();
    // A reset keeps the bus, so only the directory and the enable flag are set again.
    ds_init(dir_.path().c_str(), "SLUS_000.00");
    ds_set_enabled(1);
    // Outputs and result registers are wiped so that the values checked below can only come from
    // the replay.
    std::memset(&m_.scratch[0x10], 0, 4);
    m_.ram[0x60000] = 0;
    ctx_.gpr[2] = ctx_.gpr[3] = ctx_.hi = ctx_.lo = 0;
    const uint64_t before = m_.cycles;
    m_.steps.clear();
    EXPECT_EQ(call(kKey, [] { FAIL() << "a replayed call must not run"; }), 1);
    uint32_t out = 0;
    std::memcpy(&out, &m_.scratch[0x10], 4);
    EXPECT_EQ(out, 406u);
    // The low byte of 0xBEEF, stored first.
    EXPECT_EQ(m_.ram[0x60000], 0xEF);
    EXPECT_EQ(ctx_.gpr[2], 406u);
    EXPECT_EQ(ctx_.gpr[3], 7u);
    EXPECT_EQ(ctx_.hi, 0x11u);
    EXPECT_EQ(ctx_.lo, 0x22u);
    EXPECT_EQ(ctx_.pc, kRa);
    EXPECT_EQ(m_.cycles - before, 5000u);
    // The 5000 recorded cycles are credited in steps of at most 2048: 2048 + 2048 + 904. The last
    // resume address is the caller's ra.
    EXPECT_EQ(m_.steps, (std::vector<uint32_t>{2048, 2048, 904}));
    EXPECT_EQ(m_.interrupt_pc, kRa);
    // Only the two bytes written to RAM are marked; the scratchpad output is not.
    EXPECT_EQ(m_.marked, (std::vector<std::pair<uint32_t, uint32_t>>{{0x60000, 2}}));
    json st = stats();
    EXPECT_EQ(st["replays"], 1);
    EXPECT_EQ(st["bytes_replayed"], 6);
    EXPECT_EQ(st["cyc_credited"], 5000);
    EXPECT_EQ(st["shards"], 1);
    EXPECT_EQ(st["last_key"], "0x80041230");

    // Other inputs: the shard does not verify, and the call is captured again.
    m_.ram[0x50000] = 1;
    EXPECT_EQ(call(kKey, [this] { sum_body(); }), 0);
    EXPECT_EQ(stats()["verify_fail"], 1);
    // The counters restarted with the reset, so this is the new capture alone, while the directory
    // still holds the earlier file as well.
    EXPECT_EQ(stats()["captures_ok"], 1);
    EXPECT_EQ(shard_files().size(), 2u);
    // Other arguments: no shard matches, nothing to verify.
    set_args(0x80050000u, 2, 0, 0);
    EXPECT_EQ(call(kKey, [this] { sum_body(); }), 0);
    // Unchanged: a shard with other arguments is passed over before its input bytes are looked at.
    EXPECT_EQ(stats()["verify_fail"], 1);
}

// A byte the function wrote itself does not depend on the caller's memory, so reading it back adds
// no input. Of the two words read, only the untouched one at 0x80070004 becomes an input range.
TEST_F(Shards, ByteReadAfterItsWriteIsOnlyAnOutput) {
    call(kKey, [this] {
        write32(0x80070000u, 5);
        ctx_.gpr[2] = read32(0x80070000u) + read32(0x80070004u);
    });
    const auto files = shard_files();
    ASSERT_EQ(files.size(), 1u);
    const auto bytes = vxtest::read_file(files[0]);
    DataShard s;
    ASSERT_EQ(vx::debug::parse_shard(bytes.data(), bytes.size(), &s), ShardParse::ok);
    ASSERT_EQ(s.in_ranges.size(), 1u);
    EXPECT_EQ(s.in_ranges[0].offset, 0x70004u);
    EXPECT_EQ(s.in_ranges[0].length, 4u);
    ASSERT_EQ(s.out_ranges.size(), 1u);
    EXPECT_EQ(s.out_ranges[0].offset, 0x70000u);
}

TEST_F(Shards, PoisonedCapturesLeaveNoShard) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* counter;
    };
    // Each body does one thing that a replay from memory contents could not reproduce, and names
    // the counter that must rise. Entering the same key again, or entering from another CPU
    // context, means the open capture can no longer be trusted to end properly.
    const Case cases[] = {
        {"device register", [] { read32(0x1F801070u); }, "poison_mmio"},
        {"dma", [] { ds_note_dma_write(); }, "poison_dma"},
        {"thread switch", [] { ds_note_thread_switch(); }, "poison_thread"},
        {"re-entry", [this] { psx_datashard_enter(&ctx_, kKey); }, "poison_stale"},
        {"other context", [] { CPUState other{}; psx_datashard_enter(&other, 0x80099990u); }, "poison_stale"},
    };
    for (const Case& c : cases) {
        // The reset brings the counters back to zero, so each cause is expected to count exactly
        // 1.
        vx::debug::ds_reset();
        ds_init(dir_.path().c_str(), "SLUS_000.00");
        ds_set_enabled(1);
        call(kKey, [&] {
            write32(0x80070000u, 1);
            c.body();
            write32(0x80070010u, 2);  // ignored once poisoned
        });
        json s = stats();
        EXPECT_EQ(s[c.counter], 1) << c.name;
        EXPECT_EQ(s["captures_poisoned"], 1) << c.name;
        EXPECT_EQ(s["captures_ok"], 0) << c.name;
        EXPECT_EQ(s["last_poison_key"], "0x80041230") << c.name;
        EXPECT_EQ(g_ds_recording, 0) << c.name;
    }
    EXPECT_TRUE(shard_files().empty());

    // A nested call of another function from the same context runs inside the capture; BIOS ROM
    // reads are ignored.
    call(kKey, [this] {
        // Same context but another key: enter returns 0 and the outer capture stays open. No
        // return hook is called for it, so the outer return closes the capture.
        EXPECT_EQ(psx_datashard_enter(&ctx_, 0x80042000u), 0);
        read32(0xBFC00100u);
        write32(0x80070000u, 3);
    });
    EXPECT_EQ(stats()["captures_ok"], 1);
    EXPECT_EQ(shard_files().size(), 1u);
}

TEST_F(Shards, ReturnOfAnotherFrameDoesNotEndTheCapture) {
    psx_datashard_enter(&ctx_, kKey);
    ctx_.gpr[PSX_REG_SP] = kSp - 32;  // an inner frame returns
    psx_datashard_ret(&ctx_);
    EXPECT_EQ(g_ds_recording, 1);
    ctx_.gpr[PSX_REG_SP] = kSp;
    psx_datashard_ret(&ctx_);
    EXPECT_EQ(g_ds_recording, 0);
}

// A capture does not need a directory: the shard is kept in memory and counted, and only the file
// is left out.
TEST_F(Shards, WithoutADirectoryNothingIsWrittenOrLoaded) {
    vx::debug::ds_reset();
    ds_set_enabled(1);
    ds_init("", "x");  // refused
    EXPECT_STREQ(ds_dir(), "");
    call(kKey, [] { write32(0x80070000u, 1); });
    EXPECT_EQ(stats()["captures_ok"], 1);
    EXPECT_EQ(stats()["shards"], 1);
    EXPECT_EQ(ds_persist(nullptr), 0);
}

// ---- files ----

DataShard small_shard() {
    DataShard s;
    s.key = kKey;
    // The lengths add up to the five input bytes. The second range ends at 0x200400, exactly the
    // end of the flat space, which makes it the last one allowed.
    s.in_ranges = {{0x1000, 3}, {0x2003FE, 2}};
    s.in_bytes = {1, 2, 3, 4, 5};
    s.out_ranges = {{0x1FFFFF, 2}};  // across the end of RAM into the scratchpad
    s.out_bytes = {9, 8};
    // More than 32 bits, so a cycle count cut short on disk would fail the round trip.
    s.cycles = 0x123456789ull;
    s.regs[18] = 0xABCD;
    return s;
}

// Takes the bytes by value: the good file stays intact for the next case.
std::vector<uint8_t> with_word(std::vector<uint8_t> b, size_t at, uint32_t v) {
    vxtest::put32(b, at, v);
    return b;
}

TEST(ShardFile, RoundTripAndDamagedFiles) {
    const std::vector<uint8_t> good = vx::debug::serialize_shard(small_shard());
    // A 124-byte header, two input ranges of 8 bytes each, 5 input bytes, one output range of 8
    // bytes and 2 output bytes.
    ASSERT_EQ(good.size(), 124u + 16 + 5 + 8 + 2);
    DataShard s;
    ASSERT_EQ(vx::debug::parse_shard(good.data(), good.size(), &s), ShardParse::ok);
    EXPECT_EQ(vx::debug::serialize_shard(s), good);
    EXPECT_EQ(s.cycles, 0x123456789ull);

    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[3] = '2';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ShardParse expect;
    };
    // Each case patches one field. 0x40000000 ranges of 8 bytes would come to 0 in 32-bit
    // arithmetic, so a wrapped size must not pass as small. Offset 0x2003FF with length 3 ends two
    // bytes past the flat space. An offset of 0xFFFFFFFF wraps round to 2. Shortening the first
    // range to 2 gives 2 + 2 = 4 against five stored bytes.
    const Case cases[] = {
        {"empty", {}, ShardParse::short_file},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100), ShardParse::short_file},
        {"body cut", std::vector<uint8_t>(good.begin(), good.end() - 1), ShardParse::short_file},
        {"trailing byte", longer, ShardParse::bad_counts},
        {"magic", bad_magic, ShardParse::bad_magic},
        {"huge input count", with_word(good, 24, 0xFFFFFFF0u), ShardParse::bad_counts},
        {"huge range count", with_word(good, 16, 0x40000000u), ShardParse::bad_counts},
        {"more ranges than bytes", with_word(good, 20, 3), ShardParse::bad_counts},
        {"range past the flat space", with_word(good, 124, 0x2003FFu), ShardParse::bad_range},
        {"offset wraps", with_word(good, 124, 0xFFFFFFFFu), ShardParse::bad_range},
        {"empty range", with_word(good, 128, 0), ShardParse::bad_range},
        {"lengths do not add up", with_word(good, 128, 2), ShardParse::bad_total},
        {"output range wraps", with_word(good, 124 + 16 + 5 + 4, 0xFFFFFFFFu), ShardParse::bad_range},
    };
    for (const Case& c : cases) {
        DataShard out;
        EXPECT_EQ(vx::debug::parse_shard(c.bytes.data(), c.bytes.size(), &out), c.expect) << c.name;
    }
}

TEST_F(Shards, LoaderSkipsDamagedAndMisnamedFiles) {
    // No capture ran in this test, so the directory is made by hand before files are planted.
    std::filesystem::create_directories(ds_dir());
    const std::string dir = ds_dir();
    // Built to match a call with the fixture's defaults: the same arguments, and four zero bytes
    // as input where the fake RAM is still zero. Were it found, it would replay, so a count of
    // zero means the file was refused.
    DataShard s = small_shard();
    s.in_ranges = {{0x50000, 4}};
    s.in_bytes = {0, 0, 0, 0};
    s.out_ranges = {{0x60000, 1}};
    s.out_bytes = {0x77};
    s.args[0] = 0x80050000u;
    s.args[1] = 4;
    const auto good = vx::debug::serialize_shard(s);
    char name[64];
    // The header names another key than the file name.
    std::snprintf(name, sizeof(name), "/%08X_00000001.dss", kKey);
    vxtest::write_file(dir + name, with_word(good, 4, kKey + 4));
    std::snprintf(name, sizeof(name), "/%08X_00000002.dss", kKey);
    vxtest::write_file(dir + name, std::vector<uint8_t>(good.begin(), good.end() - 1));
    std::snprintf(name, sizeof(name), "/%08X_00000003.dss", kKey);
    std::filesystem::create_directory(dir + name);  // not a file
    std::snprintf(name, sizeof(name), "/%08X_00000004.bin", kKey);
    vxtest::write_file(dir + name, good);  // not a shard name
    ds_load_key(kKey);
    EXPECT_EQ(stats()["shards"], 0);
    // A good file is found, but only on the first look for the key.
    std::snprintf(name, sizeof(name), "/%08X_00000005.dss", kKey);
    vxtest::write_file(dir + name, good);
    // The earlier look is remembered even though it found nothing, so the directory is not read
    // again for this key. The reset below forgets it.
    ds_load_key(kKey);
    EXPECT_EQ(stats()["shards"], 0);
    vx::debug::ds_reset();
    ds_init(dir_.path().c_str(), "SLUS_000.00");
    ds_set_enabled(1);
    // Enter loads the key's files by itself, with no ds_load_key before it, and the 0x77 output
    // proves that this file was used.
    EXPECT_EQ(call(kKey, [] {}), 1);
    EXPECT_EQ(m_.ram[0x60000], 0x77);
    EXPECT_EQ(stats()["shards"], 1);
}

}  // namespace
