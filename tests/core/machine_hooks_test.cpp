// The machine's tables of the parts above it (core/machine_hooks.h, core/ws_hooks.h): a table is
// whole by construction, a machine with no part installed answers through the off tables as it
// does without the parts, and an event several parts listen to calls them in its fixed order
// whatever order they install in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "core/cpu_state.h"
#include "core/machine_hooks.h"
#include "core/ws_hooks.h"
#include "diagnostics/debug_hooks.h"

namespace {

// ---- Whole by construction ----

// A table type can be built from these entries (in brace order).
template <typename T, typename... A>
concept BuildsFrom = requires(A... a) { T{a...}; };

using Listener = void (*)(CPUState*, uint32_t);
using Capture = void (*)(CPUState*);

// BuildsFrom relies on this: brace initialisation fills a missing trailing entry from empty
// braces, and with no default constructor that is ill-formed. Give psx_op a default constructor
// and the "one entry short" checks below stop holding.
static_assert(!std::is_default_constructible_v<psx_op<void()>>, "an entry cannot be left out");
// This stops only the literal nullptr, whose type is its own. A function pointer variable that
// happens to hold null has the right type and still compiles, which is why the death test below
// covers it at run time.
static_assert(!std::is_constructible_v<psx_op<void()>, std::nullptr_t>, "nor filled with null");
// Listener and Capture stand for the types of this table's two entries in declaration order. An
// entry added to the table makes this check fail until its type is added here too.
static_assert(BuildsFrom<psx_savestate_ops, Listener, Capture>, "both entries: a whole table");
static_assert(!BuildsFrom<psx_savestate_ops, Listener>, "one entry short: no table");
static_assert(!BuildsFrom<psx_savestate_ops>, "no entry: no table");
static_assert(!BuildsFrom<psx_renderer_ops>, "the smallest table needs its entry too");

// A table built at run time with a null entry stops at its construction, long before a call.
TEST(MachineHookTablesDeathTest, ANullEntryBuiltAtRunTimeStopsAtOnce) {
    // The volatile belongs to the pointer itself, so its value has to be read at run time and the
    // compiler cannot treat the null as a known constant.
    void (*volatile none)() = nullptr;
    // The statement runs in a child process that has to die with this text on its stderr, so the
    // test process itself goes on.
    EXPECT_DEATH({ psx_op<void()> entry(none); }, "no null entry");
}

// ---- A machine with no part installed ----

class MachineHooks : public ::testing::Test {
protected:
    // The current tables are globals shared by the whole test program. Clearing them before each
    // test drops what an earlier test left behind, and clearing them afterwards keeps this
    // fixture's listeners from being called by later tests.
    void SetUp() override { uninstall_all(); }
    void TearDown() override { uninstall_all(); }
    // Null puts a part's off table back rather than leaving a null pointer, so calls through the
    // g_psx_ pointers stay valid afterwards. A new part needs its line here, or its table would
    // leak from one test into the next.
    static void uninstall_all() {
        psx_debug_install(nullptr);
        psx_overlay_install(nullptr);
        psx_netplay_install(nullptr);
        psx_savestate_install(nullptr);
        psx_selfcheck_install(nullptr);
        psx_mod_install(nullptr);
        psx_renderer_install(nullptr);
        psx_ws_install(nullptr);
    }
};

// Every entry of every table answers as the machine does without the part: nothing ran, nothing
// is there, every value passes unchanged.
TEST_F(MachineHooks, NoPartInstalledAnswersAsWithoutIt) {
    CPUState ctx{};
    ctx.pc = 0x80010000u;
    ctx.gpr[4] = 0x1234;
    // Copied once pc and a register hold non-zero values, so that the comparison at the end also
    // notices an entry that clears them.
    const CPUState before = ctx;
    // Starting at -1 shows that status really writes its three results: the zeros expected below
    // cannot be leftovers.
    int listening = -1, port = -1, error = -1;
    g_psx_debug->status(&listening, &port, &error);
    // Each result pointer may be null; the call only has to return.
    g_psx_debug->status(nullptr, nullptr, nullptr);
    psx_overlay_report report;
    // The junk fill makes a field that report leaves unwritten show up as non-zero in the
    // "overlay.report" row, which ORs the fields together and so is 0 only when each of them is.
    std::memset(&report, 0xA5, sizeof report);
    g_psx_overlay->report(&report);
    psx_reg_snapshot snap{};
    // The opposite kind of marker: recover_null_pc gets the address of pc and has to leave it
    // alone, so 0xDEAD must survive. The 0x5A bytes of sector and the 77 in out serve the same
    // purpose for the sector filter and the three site calls.
    uint32_t pc = 0xDEAD;
    uint8_t sector[2048];
    std::memset(sector, 0x5A, sizeof sector);
    int32_t out = 77;
    // Set so that the row after "ws.backdrop_value" can see that call clear it. Were it 0 from the
    // start, that row would prove nothing.
    g_ws_bd_from_interp = 1;
    const uint32_t words[2] = {0x04000000u, 0x28000000u};

    // 64-bit signed fields hold both kinds of answer unchanged: 0xCAFEF00D stays a large positive
    // number and -4096 stays negative.
    struct Answer {
        const char* entry;
        int64_t got, want;
    };
    // The order of rows matters. A braced list is evaluated from left to right, so the rows that
    // read pc, sector, out and g_ws_bd_from_interp must follow the calls that could change them.
    // In the compare rows the immediate 0xFFFF counts as -1: -1 < -1 gives 0 and -2 < -1 gives 1.
    // cull_sltiu looks at the low half of its value: 0x10005 becomes 5, below 320, so 1, while
    // 0xFFFF is 65535, so 0. backdrop_x(0x10140) likewise keeps 0x140, which is 320.
    const Answer answers[] = {
        {"debug.status listening", listening, 0},
        {"debug.status port", port, 0},
        {"debug.status error", error, 0},
        {"debug.tcp_stall_ms", int64_t(g_psx_debug->tcp_stall_ms()), 0},
        {"debug.tcp_drops", g_psx_debug->tcp_drops(), 0},
        {"debug_server_serves", debug_server_serves(), 0},
        {"overlay.report", report.active | report.valid_count | report.loads | int(report.last_crc) |
                               int(report.disp_native) | (report.autocompile_degraded != nullptr), 0},
        {"overlay.dispatch", g_psx_overlay->dispatch(&ctx, ctx.pc), 0},
        {"overlay.call_native", g_psx_overlay->call_native(&ctx, ctx.pc), 0},
        {"overlay.is_candidate", g_psx_overlay->is_candidate(0x10000), 0},
        {"overlay.has_candidates", g_psx_overlay->has_candidates(), 0},
        {"overlay.fp_enabled", g_psx_overlay->fp_enabled(), 0},
        {"overlay.fp_log", g_psx_overlay->fp_log(ctx.pc, &snap, &ctx, 1), 0},
        {"overlay.thread_switch_bail", g_psx_overlay->thread_switch_bail(), 0},
        {"overlay.inprogress", g_psx_overlay->inprogress(), 0},
        {"netplay.recover_null_pc", g_psx_netplay->recover_null_pc(&ctx, &pc), 0},
        {"netplay.recover_null_pc pc", pc, 0xDEAD},
        {"netplay.resimulating", g_psx_netplay->resimulating(), 0},
        {"netplay.sim_tick", g_psx_netplay->sim_tick(), 0},
        {"netplay.cd_bisect", g_psx_netplay->cd_bisect(), 0},
        {"psx_replay_locked", psx_replay_locked(), 0},
        {"mods.vram_upload", g_psx_mods->vram_upload(0, 0, 16, 16), 0},
        {"mods.disc_sector_filter", g_psx_mods->disc_sector_filter(16, 0, sector, sizeof sector), 0},
        {"mods.disc_sector_filter buffer", sector[0] == 0x5A && sector[2047] == 0x5A, 1},
        {"mods.game_options_store", g_psx_mods->game_options_store(0x100, 4, 0xCAFEF00Du), 0xCAFEF00D},
        {"renderer.gl_backend", g_psx_renderer->gl_backend() != nullptr, 0},
        {"ws.present_native_43", g_psx_ws->present_native_43(), 0},
        {"ws.precise_nclip_enabled", g_psx_ws->precise_nclip_enabled(), 0},
        {"ws.prim_in_backdrop", g_psx_ws->prim_in_backdrop(), 0},
        {"ws.is_cull_bias_site", g_psx_ws->is_cull_bias_site(ctx.pc), 0},
        {"ws.is_cull_slti_site", g_psx_ws->is_cull_slti_site(ctx.pc), 0},
        {"ws.is_cull_slti_lower_site", g_psx_ws->is_cull_slti_lower_site(ctx.pc), 0},
        {"ws.is_cull_negsub_site", g_psx_ws->is_cull_negsub_site(ctx.pc), 0},
        {"ws.is_cull_vxrange_site", g_psx_ws->is_cull_vxrange_site(ctx.pc), 0},
        {"ws.is_cull_depth_site", g_psx_ws->is_cull_depth_site(ctx.pc), 0},
        {"ws.is_cull_range_site", g_psx_ws->is_cull_range_site(ctx.pc), 0},
        {"ws.is_cull_plane_nx_site", g_psx_ws->is_cull_plane_nx_site(ctx.pc), 0},
        {"ws.is_cull_xclip_load_site", g_psx_ws->is_cull_xclip_load_site(ctx.pc), 0},
        {"ws.is_backdrop_site", g_psx_ws->is_backdrop_site(ctx.pc), 0},
        {"ws.is_signed_x_bound_site", g_psx_ws->is_signed_x_bound_site(ctx.pc, 0), 0},
        {"ws.is_cull_w_imm", g_psx_ws->is_cull_w_imm(320), 0},
        {"ws.auto_cull_on", g_psx_ws->auto_cull_on(), 0},
        {"ws.angle_site", g_psx_ws->angle_site(ctx.pc, 0, &out), 0},
        {"ws.aspect_cone_site", g_psx_ws->aspect_cone_site(&ctx, ctx.pc, 0, 1, &out), 0},
        {"ws.cull_keep_site", g_psx_ws->cull_keep_site(ctx.pc, 0, 1, &out), 0},
        {"ws.site out", out, 77},
        {"ws.x_margin", g_psx_ws->x_margin(), 0},
        {"ws.activation_margin", g_psx_ws->activation_margin(), 0},
        {"ws.depth_bound", g_psx_ws->depth_bound(900), 900},
        {"ws.cull_slti below", g_psx_ws->cull_slti(-1, 0xFFFF), 0},  // SLTI -1 < -1
        {"ws.cull_slti", g_psx_ws->cull_slti(319, 320), 1},
        {"ws.cull_slti_lower", g_psx_ws->cull_slti_lower(-2, 0xFFFF), 1},
        {"ws.cull_sltiu", g_psx_ws->cull_sltiu(319, 320), 1},
        {"ws.cull_sltiu low half", g_psx_ws->cull_sltiu(0x10005, 320), 1},
        {"ws.cull_sltiu negative", g_psx_ws->cull_sltiu(0xFFFF, 320), 0},
        {"ws.cull_vxrange", g_psx_ws->cull_vxrange(0x10140, 320), 0},
        {"ws.cull_bltz", g_psx_ws->cull_bltz(-1), 1},
        {"ws.player_x_bound", g_psx_ws->player_x_bound(160), 160},
        {"ws.plane_nx", g_psx_ws->plane_nx(-4096), -4096},
        {"ws.xclip_bound", g_psx_ws->xclip_bound(320), 320},
        {"ws.func_has_screen_cull", g_psx_ws->func_has_screen_cull(words, 2), 0},
        {"ws.cull_bltz_at", g_psx_ws->cull_bltz_at(words, 2, 0), 0},
        {"ws.backdrop_preload", g_psx_ws->backdrop_preload(), 0},
        {"ws.backdrop_value", g_psx_ws->backdrop_value(-24, 1, 53), -24},
        {"ws.backdrop_value clears the interpreter's flag", g_ws_bd_from_interp, 0},
        {"ws.backdrop_x", g_psx_ws->backdrop_x(0x10140), 320},
    };
    // EXPECT rather than ASSERT, so one run reports each wrong entry by its name.
    for (const Answer& a : answers) EXPECT_EQ(a.got, a.want) << a.entry;

    // The actions run and change nothing: the listeners, the notes, the escapes and DMA entries.
    psx_safe_point_polls(&ctx, ctx.pc);
    psx_notify_dispatch(&ctx, ctx.pc);
    debug_server_poll();
    g_psx_debug->ram_read_watch(0x100, 1);
    g_psx_overlay->regs_snap(&snap, &ctx);
    g_psx_overlay->code_write(0x10000, 4);
    g_psx_overlay->ram_restored();
    g_psx_overlay->escape_fixup(1, ctx.pc);
    g_psx_overlay->scheduler_escape_fixup();
    g_psx_overlay->before_dma(0x10000, 2048);
    g_psx_overlay->on_dma(0x10000, 2048, sector);
    g_psx_savestate->game_start_capture(&ctx);
    g_psx_selfcheck->note_pad(0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1);
    g_psx_mods->vblank();
    // This entry receives the live register array, so a write to a register would show in the
    // comparison below.
    g_psx_mods->function_entry(ctx.gpr, ctx.pc);
    g_psx_ws->note_gte_project(3);
    g_psx_ws->nw_sync_target();
    g_psx_ws->prepass_linked_list(0x100000);
    g_psx_ws->backdrop_ring_note(ctx.pc, 1, 53, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "the context as it was";

    // A primitive comes back as it went: untagged, unflagged, the drawing area's bounds.
    psx_ws_prim p{};
    p.opcode = 0x2C;
    // The shape starts at x = -40, left of the drawing area's left bound of 0, so clamping or
    // moving it to fit would change xs.
    const int xs[4] = {-40, 300, -40, 300}, ys[4] = {0, 0, 240, 240};
    std::memcpy(p.xs, xs, sizeof xs);
    std::memcpy(p.ys, ys, sizeof ys);
    p.w = 320, p.h = 240, p.left = 0, p.right = 319;
    const psx_ws_prim sent = p;
    g_psx_ws->prim(&p);
    // The whole structure is compared, so a change to a field this test never set, and which is
    // therefore still zero, is caught as well.
    EXPECT_EQ(std::memcmp(&p, &sent, sizeof p), 0);
}

// ---- Events with several listeners ----

std::string g_calls;

// Joins the names with single spaces and none in front, so the calls "plan" then "xlate" read
// "plan xlate". A listener called twice appears twice. Tests clear g_calls before each round.
void note(const char* who) { g_calls += g_calls.empty() ? who : std::string(" ") + who; }

TEST_F(MachineHooks, SafePointPollsKeepTheirOrderWhateverOrderThePartsInstallIn) {
    // A copy of the off table with only the entry under test replaced, so the others stay callable
    // and silent. It is static because installing keeps the table's address, not a copy.
    static psx_selfcheck_ops selfcheck = psx_selfcheck_off;
    // The unary + turns the captureless lambda into a plain function pointer, the form an entry is
    // built from.
    selfcheck.poll = +[](CPUState*, uint32_t) { note("selfcheck"); };
    static psx_netplay_ops netplay = psx_netplay_off;
    // Netplay has two listeners on this event, and the self-check's runs between them, so calling
    // the parts one whole table after another could not give the expected order.
    netplay.snapshot_poll = +[](CPUState*, uint32_t) { note("snapshot"); };
    netplay.rewind_poll = +[](CPUState*, uint32_t) { note("rewind"); };
    static psx_savestate_ops savestates = psx_savestate_off;
    savestates.poll = +[](CPUState*, uint32_t) { note("savestate"); };

    CPUState ctx{};
    g_calls.clear();
    // Deliberately not the order of the calls: appending listeners as they install would give
    // "selfcheck snapshot rewind savestate".
    psx_selfcheck_install(&selfcheck);
    psx_netplay_install(&netplay);
    psx_savestate_install(&savestates);
    psx_safe_point_polls(&ctx, 0x80010000u);
    EXPECT_EQ(g_calls, "savestate snapshot selfcheck rewind");

    g_calls.clear();
    psx_savestate_install(nullptr);
    psx_netplay_install(nullptr);
    psx_safe_point_polls(&ctx, 0x80010000u);
    EXPECT_EQ(g_calls, "selfcheck") << "an uninstalled part's listeners leave the list";

    g_calls.clear();
    // The self-check has stayed installed all along, so returning listeners have to take their
    // places around it instead of queueing behind it.
    psx_netplay_install(&netplay);
    psx_savestate_install(&savestates);
    psx_safe_point_polls(&ctx, 0x80010000u);
    EXPECT_EQ(g_calls, "savestate snapshot selfcheck rewind") << "installed again, in their own places";
}

TEST_F(MachineHooks, DispatchListenersRunThePlanBeforeTheTranslation) {
    static psx_mod_ops mods = psx_mod_off;
    // Assigned before plan_dispatch although it must run second, so the order of assignment cannot
    // explain a pass. A wrong pc changes the noted text, which lets the one string comparison
    // below check both order and argument.
    mods.xlate_dispatch = +[](CPUState*, uint32_t pc) { note(pc == 0x80010000u ? "xlate" : "xlate at a wrong pc"); };
    mods.plan_dispatch = +[](CPUState*, uint32_t pc) { note(pc == 0x80010000u ? "plan" : "plan at a wrong pc"); };
    CPUState ctx{};
    g_calls.clear();
    psx_mod_install(&mods);
    psx_notify_dispatch(&ctx, 0x80010000u);
    EXPECT_EQ(g_calls, "plan xlate");
}

// Installing a part's table makes it the current one (again: nothing changes); null puts the off
// table back, whatever was installed.
template <typename T>
void expect_install_and_back(const char* part, void (*install)(const T*), const T* const& current, const T& off) {
    // Each table type gets its own static copy. Its entries equal those of the off table, so only
    // the address tells the two apart, and addresses are what the checks compare. The parameter
    // current is a reference to the global pointer; passed by value it would still show the table
    // from before the install.
    static const T own = off;
    install(&own);
    EXPECT_EQ(current, &own) << part;
    install(&own);
    EXPECT_EQ(current, &own) << part << ", installed twice";
    install(nullptr);
    EXPECT_EQ(current, &off) << part << ", back to off";
}

TEST_F(MachineHooks, EveryPartInstallsItsTableAndNullPutsTheOffTableBack) {
    // T is deduced from the install function, the current pointer and the off table together, so a
    // row that mixes two parts does not compile.
    expect_install_and_back("debug", psx_debug_install, g_psx_debug, psx_debug_off);
    expect_install_and_back("overlay", psx_overlay_install, g_psx_overlay, psx_overlay_off);
    expect_install_and_back("netplay", psx_netplay_install, g_psx_netplay, psx_netplay_off);
    expect_install_and_back("savestate", psx_savestate_install, g_psx_savestate, psx_savestate_off);
    expect_install_and_back("selfcheck", psx_selfcheck_install, g_psx_selfcheck, psx_selfcheck_off);
    expect_install_and_back("mods", psx_mod_install, g_psx_mods, psx_mod_off);
    expect_install_and_back("renderer", psx_renderer_install, g_psx_renderer, psx_renderer_off);
    expect_install_and_back("widescreen", psx_ws_install, g_psx_ws, psx_ws_off);
}

// A part's table answers once installed, and the machine sees the part as there.
TEST_F(MachineHooks, InstallingATableReplacesTheOffTableWhole) {
    static psx_debug_ops debug = psx_debug_off;
    debug.serve = +[] { note("serve"); };
    // 3 differs from the off table's 0, so the answer shows which table was asked.
    debug.tcp_drops = +[] { return 3u; };
    g_calls.clear();
    psx_debug_install(&debug);
    EXPECT_TRUE(debug_server_serves());
    // Goes through the machine's own poll call instead of the table, and the exact string "serve"
    // means the entry ran once.
    debug_server_poll();
    EXPECT_EQ(g_calls, "serve");
    EXPECT_EQ(g_psx_debug->tcp_drops(), 3u);
    psx_debug_install(nullptr);
    EXPECT_FALSE(debug_server_serves());
    EXPECT_EQ(g_psx_debug->tcp_drops(), 0u);
}

}  // namespace
