// vantrelix-shardgen on the test overlay (OVL.BIN: four C functions and ovl_ops, which holds every
// instruction of the translated subset the C code does not): a capture document written by the
// runtime's own store writer goes in, a shard and its manifest come out where the loader looks,
// and every function it compiled, run through the loader's shadow comparison, matches the
// interpreter field for field (registers, HI/LO, the load scoreboard, memory and cycles). The two
// functions that use the multiplier are left to the interpreter, with the reason.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/traps.h"
#include "core/host_state.h"
#include "interp/guest_machine.h"
#include "overlay/overlay_capture.h"
#include "platform/child_process.h"
#include "shard_cache.h"

namespace {

namespace fs = std::filesystem;
using vxtest::GuestMachine;
using vxtest::ShardCache;

// Masked with 0x1FFFFF this is 0x100000, so the overlay begins page 256 of the 2 MiB of RAM.
constexpr uint32_t OVL = 0x80100000u;
constexpr uint32_t CHECKSUM = 0x80100000u, FILL = 0x80100100u, SPAN = 0x80100200u, DIVSUM = 0x80100300u,
                   OPS = 0x80100400u;
// Data, return address and stack all lie outside the captured page 0x80100000..0x80100FFF, so a
// call's arguments never point at the code under test.
constexpr uint32_t DATA = 0x80120000u, RET = 0x80130000u, SP = 0x801FFF00u;

struct GenRun {
    // Stays -1 when the spawn fails, which no test accepts as an exit status.
    int status = -1;
    std::string out;
};

// Runs the generator from its argument vector; its output lines come back.
GenRun shardgen(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {VX_SHARDGEN};
    argv.insert(argv.end(), args.begin(), args.end());
    vx::platform::ChildProcess child;
    GenRun r;
    const std::vector<std::string> envp =
        vx::platform::environment_with({"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CACHE_DIR"}, env);
    if (vx::platform::spawn_piped(argv, envp, "", &child) != 0) return r;
    char buf[4096];
    // The pipe is drained to its end before the wait below. A child blocked on a full pipe would
    // never exit, and the wait would never return.
    for (ssize_t n; (n = read(child.out_fd, buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
    close(child.out_fd);
    r.status = vx::platform::wait_child_exit(child.pid);
    vx::platform::reap_child(child.pid);
    return r;
}

struct Shardgen : ::testing::Test {
    GuestMachine m;
    // Must be declared before toml and store: members are initialized in order, and both paths are
    // built from its scratch folder.
    ShardCache cache;
    std::string toml = cache.scratch.path() + "/game.toml";
    std::string store = cache.scratch.path() + "/overlay_captures.json";

    void SetUp() override {
        const std::vector<uint8_t> ovl = vxtest::read_file(vxtest::fixture("overlay/OVL.BIN"));
        // The file has to reach beyond offset 0x400, where OPS begins, or the last function would
        // have no code.
        ASSERT_GT(ovl.size(), OPS - OVL);
        // Rounds up to whole words, the spare bytes staying zero: 1025 bytes would take 257 words.
        std::vector<uint32_t> words((ovl.size() + 3) / 4);
        std::memcpy(words.data(), ovl.data(), ovl.size());
        m.poke(OVL, words);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when load_game_config reads it below.
        std::ofstream(toml) << "[game]\nname = \"Ovltest\"\nid = \"VXTEST\"\nexe = \"OVLDEMO.EXE\"\n"
                               "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0xF0000\"\n"
                               "stack_base = \"0x801FFFF0\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n";
        // Hashed from the same file the generator gets as --game-toml, so both sides start from
        // one configuration.
        cache.config_hash = VantrelixV4::overlay_codegen_config_hash(VantrelixV4::load_game_config(toml));
        // These globals outlive a test, so each test sets them again. The floor equals the
        // overlay's own physical address.
        g_overlay_region_floor = 0x100000u;
        g_psx_call_bail = 0;
    }
    void TearDown() override { vxtest::clear_overlay_switches(); }

    // A capture document of the overlay page with the given dispatch entries (every word executed).
    void capture(const std::vector<uint32_t>& entries) {
        // The two PC bitmaps hold one bit per RAM word, the mask one bit per 4 KiB page: 16 words
        // of 32 bits cover 512 pages, or 2 MiB.
        std::vector<uint32_t> executed(CAPTURE_PC_BITMAP_WORDS), dispatched(CAPTURE_PC_BITMAP_WORDS), mask(16);
        const uint32_t page = (OVL & 0x1FFFFF) >> 12;
        // Page 256 starts at word 262144, a multiple of 32, so w alone gives the bit number. The
        // page's 1024 words fill bitmap entries 8192 to 8223.
        for (uint32_t w = 0; w < 1024; ++w) executed[(page * 1024 + w) >> 5] |= 1u << (w & 31);
        // Shifting by 7 divides the byte address by 4 for the word and by 32 for the bitmap entry.
        // FILL, at 0x100100, sets bit 0 of entry 8194.
        for (uint32_t e : entries) dispatched[(e & 0x1FFFFF) >> 7] |= 1u << (((e & 0x1FFFFF) >> 2) & 31);
        mask[page >> 5] |= 1u << (page & 31);
        // The document takes RAM as it is now, so code must be poked before the capture. A failed
        // assertion returns from this helper only; the test body goes on.
        ASSERT_EQ(write_json_snapshot(store.c_str(), 16, mask.data(), dispatched.data(), executed.data(), m.ram()), 1);
    }
    GenRun generate() {
        return shardgen({"--captures", store, "--game-toml", toml, "--runtime-include", VX_SOURCE_DIR "/src",
                         "--out-dir", cache.root, "--compiler", "gcc"});
    }
    uint32_t call(uint32_t addr, uint32_t a0, uint32_t a1, uint32_t a2 = 0) {
        return m.call(addr, RET, SP, {a0, a1, a2});
    }
};

TEST_F(Shardgen, EveryFunctionMatchesTheInterpreterFieldForField) {
    capture({CHECKSUM, FILL, SPAN, DIVSUM, OPS});
    const GenRun r = generate();
    ASSERT_EQ(r.status, 0) << r.out;
    // These are FILL and DIVSUM, the two that use the multiplier.
    for (const char* left : {"0x80100100", "0x80100300"})
        EXPECT_NE(r.out.find(std::string("shardgen: ") + left + " left to the interpreter: "), std::string::npos)
            << r.out;
    EXPECT_NE(r.out.find("holds the multiplier, whose timing a shard cannot follow"), std::string::npos) << r.out;
    // The file name begins with the physical address in eight hex digits, 0x80100000 becoming
    // 00100000.
    EXPECT_NE(r.out.find("PSX_SHARD_PUBLISHED " + cache.tag_dir() + "/00100000_"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" failed=0 skipped="), std::string::npos) << r.out;

    // Set after the generator has run and before the cache starts, so the loader has the switch
    // from its first call.
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    cache.start();
    // Covers zeros, the sign bit alone, the largest signed and unsigned values, and small everyday
    // numbers.
    const uint32_t inputs[][2] = {{0, 0}, {1, 1}, {5, 3}, {0x80000000u, 31}, {0xFFFFFFFFu, 0x7FFFFFFFu},
                                  {1234567, 89}, {0xFFFFFFF0u, 2}, {7, 0xFFFF8000u}};
    for (const auto& in : inputs) {
        // The masks keep the second argument small and above zero however large the input: 64..127
        // here, 16..31 for CHECKSUM and 1..32 for SPAN. The pair {5, 3} gives 69, 19 and 6.
        call(FILL, DATA, 64 + (in[0] & 63), in[1]);
        call(CHECKSUM, DATA, 16 + (in[1] & 15));
        call(SPAN, DATA, 1 + (in[0] & 31));
        call(DIVSUM, in[0], in[1]);
        call(OPS, in[0], in[1], DATA + 0x100);
    }
    uint64_t comparisons = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, nullptr);
    // Eight input pairs times three compiled functions make 24. FILL and DIVSUM add nothing,
    // because no shard holds them.
    EXPECT_EQ(comparisons, 3u * std::size(inputs)) << "checksum, span and ops ran compiled";
    char buf[8192];
    overlay_loader_dump_shadow(buf, sizeof buf);
    EXPECT_EQ(divergences, 0u) << buf;
}

TEST_F(Shardgen, ANameThatExistsIsNotCompiledAgainAndUntranslatableCodeIsSkipped) {
    capture({CHECKSUM});
    const GenRun first = generate();
    ASSERT_EQ(first.status, 0);
    const size_t ok_at = first.out.find("ok=");
    ASSERT_NE(ok_at, std::string::npos) << first.out;
    // stoul stops at the first character that is not a digit, so the rest of the result line does
    // no harm.
    const unsigned compiled = unsigned(std::stoul(first.out.substr(ok_at + 3)));
    EXPECT_GE(compiled, 1u);
    // Same capture, same cache: skipping everything still counts as success, with status 0 and
    // nothing published.
    const GenRun again = generate();
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("PSX_SHARD_RESULT ok=0 failed=0 skipped="), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("PSX_SHARD_PUBLISHED"), std::string::npos) << again.out;

    // A JAL inside a function leaves it to the interpreter.
    m.poke(DIVSUM, {0x0C040000u, 0x00000000u, 0x03E00008u, 0x00000000u});
    // Captured again because the document holds the RAM contents of its own moment. The first word
    // poked, 0x0C040000, is a JAL to 0x80100000. It is also the function's entry, which is why the
    // message below names 0x80100300 twice.
    capture({DIVSUM});
    const GenRun call_inside = generate();
    EXPECT_EQ(call_inside.status, 0);
    EXPECT_NE(call_inside.out.find("shardgen: 0x80100300 left to the interpreter: 0x80100300 holds a call (0x0C040000)\n"),
              std::string::npos)
        << call_inside.out;
}

TEST_F(Shardgen, TheStoreAndCacheComeFromTheEnvironmentWhenNotGiven) {
    capture({SPAN});
    // Neither --captures nor --out-dir is given, so a shard in the cache's folder proves that both
    // variables were read.
    const GenRun r = shardgen({"--game-toml", toml, "--runtime-include", VX_SOURCE_DIR "/src", "--compiler", "gcc"},
                           {"PSX_OVERLAY_CAPTURES=" + store, "PSX_OVERLAY_CACHE_DIR=" + cache.root});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("PSX_SHARD_PUBLISHED " + cache.tag_dir() + "/"), std::string::npos) << r.out;
    EXPECT_EQ(shardgen({"--captures", store}).status, 2) << "no cache root";
    // The settings file stands in for the capture document: it exists and can be read, so the
    // failure comes from parsing. Status 1 sets this apart from the incomplete arguments above,
    // which give 2.
    const GenRun broken = shardgen({"--captures", toml, "--game-toml", toml, "--out-dir", cache.root});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("malformed JSON"), std::string::npos) << broken.out;
}

}  // namespace
