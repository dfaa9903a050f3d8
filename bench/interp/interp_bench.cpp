// The interpreter's speed on five kinds of guest loop (tests/fixtures/interp/bench_loops.h), each
// run wholly in the interpreter: guest instructions per host second and their multiple of the
// console's CPU clock (33.8688 MHz, about one instruction per cycle), the multiple of real time
// (guest cycles per host second over the clock), and the time the same C loop takes compiled for
// the host in this process, so that the ratio of the two holds on a busy machine where wall time
// does not.
// Every figure is the median of several runs; the guest's checksum must equal the native one.
//
// Usage: bench_interp [runs [loop]]   (9 runs of every loop by default)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "gte/gte.h"
#include "interp/dirty_ram_interp.h"
#include "platform/host_paths.h"

namespace {
CPUState* s_gte_ctx = nullptr;  // the native GTE loop's context
}

// The native GTE loop calls the runtime's GTE entry points, as translated code does.
#define GTE_PUT(r, v) gte_write_data(s_gte_ctx, (r), (v))
#define GTE_CTC(r, v) gte_write_ctrl(s_gte_ctx, (r), (v))
// No wait for the command before: a wait would move the guest clock the interpreted runs are measured
// by, by an amount that depends on how many native repetitions fit in the timing window.
#define GTE_CMD(c) (s_gte_ctx->gte_ready_cycle = 0, gte_execute(s_gte_ctx, (c)))
#define GTE_GET(r) gte_read_data(s_gte_ctx, (r))
#include "bench_loops.h"

namespace {

constexpr double kConsoleHz = 33.8688e6;
constexpr uint32_t kMailbox = 0x1F0000u;  // guest RAM offset of the test mailbox (vxtest.h)
const char* const kLoopNames[LOOP_COUNT] = {"alu", "load", "store", "branch", "gte"};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct GuestRun {
    double seconds;
    uint64_t insns, cycles;
    uint32_t checksum;
};

// One run of the guest program with the given loop, from a freshly loaded image and context (the
// interpreter's caches stay warm between runs, as they would in a game).
GuestRun run_guest(const std::vector<uint8_t>& exe, int loop) {
    static CPUState ctx;
    board_connect();
    psx_cpu_state_init(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t load = rd32(exe, 0x18) & 0x1FFFFF, size = rd32(exe, 0x1C);
    std::memcpy(ram + load, exe.data() + 2048, size);
    dirty_ram_mark_executable_range(load, size);
    const uint32_t selector[2] = {uint32_t(loop), 0};
    std::memcpy(ram + kMailbox + 12, selector, sizeof selector);
    const uint64_t insns = g_dirty_ram_insns_run, cycles = psx_get_cycle_count();
    const Clock::time_point t0 = Clock::now();
    psx_dispatch(&ctx, rd32(exe, 0x10));
    const double s = seconds_since(t0);
    uint32_t checksum;
    std::memcpy(&checksum, ram + kMailbox + 8, 4);
    return {s, g_dirty_ram_insns_run - insns, psx_get_cycle_count() - cycles, checksum};
}

// The same loop natively: data filled, then the loop, as the guest program does.
volatile uint32_t s_branch_offset = 0;  // keeps the compiler from running the branch loop itself
uint32_t run_native_once(int loop) {
    static loop_data d;
    static CPUState gte_ctx;
    loop_fill(&d);
    benchmark::ClobberMemory();
    switch (loop) {
        case LOOP_ALU: return loop_alu(&d);
        case LOOP_LOAD: return loop_load(&d);
        case LOOP_STORE: return loop_store(&d);
        case LOOP_BRANCH: return loop_branch(LOOP_BRANCH_START + s_branch_offset);
        default:
            board_connect();
            psx_cpu_state_init(&gte_ctx);
            s_gte_ctx = &gte_ctx;
            return loop_gte(&d);
    }
}

// Seconds per native run, timed over enough repetitions to last about a millisecond.
double time_native(int loop, uint32_t* checksum) {
    const Clock::time_point t0 = Clock::now();
    *checksum = run_native_once(loop);
    const double once = std::max(seconds_since(t0), 1e-7);
    const int reps = std::clamp(int(1e-3 / once), 1, 1000);
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(run_native_once(loop));
    return seconds_since(t1) / reps;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const vx::platform::FileRead file = vx::platform::read_regular_file(VX_BENCH_GUEST, PSX_RAM_SIZE);
    const std::vector<uint8_t>& exe = file.bytes;
    if (file.status != vx::platform::ReadStatus::ok || exe.size() < 2048) {
        std::fprintf(stderr, "bench_interp: guest program %s missing or short\n", VX_BENCH_GUEST);
        return 1;
    }
    board_connect();  // the BIOS registry is the board's to attach
    psx_bios_activate(psx_bios_bundled());
    memory_init(VX_FIXTURE_DIR "/testbios.rom");

    std::printf("Interpreter on guest loops, median of %d runs (x console: guest instructions per second over "
                "33.8688 MHz;\nx real time: guest cycles per second over the same; native: the same C loop "
                "compiled for the host)\n",
                runs);
    std::printf("%-8s %11s %11s %10s %9s %10s %12s %10s %14s\n", "loop", "guest insns", "guest cycles",
                "interp ms", "Minsn/s", "x console", "x real time", "native ms", "interp/native");
    int status = 0;
    for (int loop = 0; loop < LOOP_COUNT; ++loop) {
        if (only && std::strcmp(only, kLoopNames[loop]) != 0) continue;
        run_guest(exe, loop);  // warm-up: the interpreter's caches as a game would have them
        std::vector<double> interp_s, native_s;
        GuestRun g{};
        uint32_t native_sum = 0;
        for (int i = 0; i < runs; ++i) {
            g = run_guest(exe, loop);
            interp_s.push_back(g.seconds);
            native_s.push_back(time_native(loop, &native_sum));
        }
        const double is = median(interp_s), ns = median(native_s);
        std::printf("%-8s %11llu %12llu %10.3f %9.1f %10.2f %12.2f %10.4f %14.1f\n", kLoopNames[loop],
                    static_cast<unsigned long long>(g.insns), static_cast<unsigned long long>(g.cycles), is * 1e3,
                    double(g.insns) / is / 1e6, double(g.insns) / is / kConsoleHz,
                    double(g.cycles) / is / kConsoleHz, ns * 1e3, is / ns);
        if (g.checksum != native_sum) {
            std::fprintf(stderr, "bench_interp: %s: guest checksum 0x%08X, native 0x%08X\n", kLoopNames[loop],
                         g.checksum, native_sum);
            status = 1;
        }
    }
    return status;
}
