// game.toml: the loader, its core tables ([game]/[program], [netplay], [recompiler],
// [data_shards], [load_accel.vsync_query]) and the [widescreen] tables. Strict: every bad value
// ends the load with an exception; nothing partial is returned. Every table is read through a
// cfg::Table, so a wrong value names its file, line and key, and once the file has loaded the
// keys no reader asked about (a misspelt one) are reported rather than ignored in silence.
#include <set>

#include "config/ps1_exe_parser.h"
#include "config/toml_table.h"

namespace VantrelixV4 {

namespace {

using cfg::fail;
using cfg::Table;

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;  // KUSEG, KSEG0 and KSEG1 views of one site are one

// Fields of a MIPS instruction word. The opcode is the top six bits: 0x3C010001, a LUI, gives 15.
uint32_t opcode(uint32_t insn) { return insn >> 26; }
uint32_t rs_field(uint32_t insn) { return (insn >> 21) & 31; }
// Meaningful here only together with opcode 0, where it selects the operation (42 is SLT).
uint32_t funct(uint32_t insn) { return insn & 63; }
// Not sign-extended: an immediate of -1 reads as 65535, so the upper limits below refuse negative
// immediates too.
uint32_t imm16(uint32_t insn) { return insn & 0xFFFF; }

// Remembers the physical addresses of one site list; true when the address is new.
struct SiteSet {
    std::set<uint32_t> seen;
    // 0x80012340 and 0x00012340 both store 0x00012340, so the second one returns false. Each
    // reader makes its own set, so one address may appear in two different lists.
    bool insert(uint32_t address) { return seen.insert(address & kPhysMask).second; }
};

// Everything the reading steps share: the document, the file's path for messages, the record.
struct Loader {
    const Table& root;
    const std::string path;  // the absolute configuration path, as message text
    GameConfig& gc;

    // Needs gc.project_root, which load_game_config sets before it builds the Loader.
    std::filesystem::path project_path(const std::string& v) const { return cfg::project_path(gc.project_root, v); }

    void read_game();
    void resolve_memory_keys(bool has_load, bool has_entry, bool has_text, bool has_stack);
    void read_netplay();
    void read_recompiler();
    void read_patches(const Table& rec);
    void read_vsync_query();
    void read_widescreen(const Table& ws);
    void read_signed_x_bounds(const Table& ws);
    void read_cull(const Table& cull);
    void read_cull_keep(const Table& cull);
    void read_cull_angle(const Table& cull);
    void read_aspect_cone(const Table& cone);
    void read_bg2d(const Table& bg);
};

// Reads the identity, executable, memory layout and discs. It has to run before read_recompiler,
// because the out_stem derived at its end is a default which that step may replace.
void Loader::read_game() {
    const bool has_game = root.has("game");
    if (!has_game && !root.has("program")) fail("{}: missing [game] (or [program]) block", path);
    if (has_game) root.ignored("program", "[game] is read instead");
    const Table g = root.table(has_game ? "game" : "program");

    gc.name = g.str("name");
    g.read_if("id", gc.id);
    g.read_if("region", gc.region);
    if (g.has("players")) gc.players = g.low32("players");
    std::string exe;
    if (g.has("exe")) {
        exe = g.str("exe");
        g.ignored("rom", "exe is used instead");
    } else if (g.has("rom")) {
        exe = g.str("rom");
    } else {
        fail("{}: [game] missing 'exe' or 'rom' field", path);
    }
    gc.exe_path = project_path(exe);

    // Presence is recorded apart from the values, since a written 0 is a value and must not be
    // replaced from the executable's header.
    const bool has_load = g.has("load_address");
    const bool has_entry = g.has("entry_pc");
    const bool has_text = g.has("text_size");
    const bool has_stack = g.has("stack_base");
    if (has_load) gc.load_address = g.hex("load_address", "game.load_address");
    if (has_entry) gc.entry_pc = g.hex("entry_pc", "game.entry_pc");
    if (has_text) gc.text_size = g.hex("text_size", "game.text_size");
    if (has_stack) gc.stack_base = g.hex("stack_base", "game.stack_base");
    // Comes after exe_path is set, because filling the gaps may open that file.
    resolve_memory_keys(has_load, has_entry, has_text, has_stack);

    // The list wins over the single key; with neither, `discs` stays empty, which is no error
    // here.
    if (g.has("discs")) {
        for (const std::string& d : g.strings("discs")) gc.discs.push_back(project_path(d));
        g.ignored("disc", "discs is used instead");
    } else if (g.has("disc")) {
        gc.discs.push_back(project_path(g.str("disc")));
    }
    g.read_if("disc_serials", gc.disc_serials);
    if (g.has("disc_crc")) {
        gc.disc_crc = g.hex("disc_crc", "game.disc_crc");
        // A separate flag, because 0 is a possible CRC and cannot mean "not given".
        gc.has_disc_crc = true;
    }
    if (g.has("disc_sha1")) gc.disc_sha1 = lower_ascii(g.str("disc_sha1"));

    // Derived from the file name as written, whatever directory it sits in.
    gc.out_stem = derive_out_stem(std::filesystem::path(exe).filename().string());
}

// Fills the memory keys game.toml leaves out from the executable's header. An unreadable
// executable is fatal only when load_address or text_size is missing; the entry point and the
// stack have fallbacks.
void Loader::resolve_memory_keys(bool has_load, bool has_entry, bool has_text, bool has_stack) {
    if (has_load && has_entry && has_text && has_stack) return;  // the executable is not opened
    std::string why;
    // A failed parse does not end the load by itself; its reason goes into the two messages below
    // if a value depends on the header.
    const auto exe = Vantrelix::PS1ExeParser::parse_file(gc.exe_path, why);
    if (!has_load) {
        if (!exe) fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: {}", why);
        gc.load_address = exe->header.t_addr;
    }
    // Without a header the entry falls back to load_address, which must then have come from
    // game.toml, or the test above would have thrown.
    if (!has_entry) gc.entry_pc = exe ? exe->header.pc0 : gc.load_address;
    if (!has_text) {
        if (!exe) fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header: {}", why);
        // Rounded up to whole 4 KiB pages: 0x12345 becomes 0x13000, while 0x12000 stays as it is.
        gc.text_size = (exe->header.t_size + 4095u) & ~4095u;  // at most 2 MiB: no wrap
    }
    // A header stack pointer of 0 counts as none and takes the default as well.
    if (!has_stack) gc.stack_base = (exe && exe->header.sp != 0) ? exe->header.sp : 0x801FFFF0u;
}

// The table is optional. The checks after it run in either case, on whatever the record holds by
// then.
void Loader::read_netplay() {
    if (root.has("netplay")) {
        const Table n = root.table("netplay");
        NetplayDiscExpect& e = gc.netplay_disc;
        n.read_if("require_cue", e.require_cue);
        if (n.has("required_tracks")) e.required_tracks = n.low32("required_tracks");
        if (n.has("required_leadout_lba")) {
            // The conversion keeps the low 32 bits. check_leadout records that a value was given,
            // so that 0 can be expected too.
            e.required_leadout_lba = uint32_t(n.integer("required_leadout_lba"));
            e.check_leadout = true;
        }
        if (n.has("required_disc_fp")) e.required_disc_fp = lower_ascii(n.str("required_disc_fp"));
        if (n.has("required_disc_fps"))
            for (const std::string& fp : n.strings("required_disc_fps")) gc.required_disc_fps.push_back(lower_ascii(fp));
        if (n.has("local_viewport")) gc.local_viewport = lower_ascii(n.str("local_viewport"));
        if (n.has("local_viewport_aspect")) gc.local_viewport_aspect = lower_ascii(n.str("local_viewport_aspect"));
    }
    // Already lower-cased when read, so "Vertical_Split" in the file passes the exact comparison.
    const std::string& vp = gc.local_viewport;
    const std::string& aspect = gc.local_viewport_aspect;
    if (!vp.empty() && vp != "vertical_split")
        fail(R"([netplay] local_viewport must be "vertical_split", got '{}')", vp);
    if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
        fail(R"([netplay] local_viewport_aspect must be "16:9", "21:9", or "adaptive", got '{}')", aspect);
    if (!aspect.empty() && vp.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
}

// Reads the paths, discovery mode and patches. Other keys of the same table, such as hot_funcs,
// are read directly in load_game_config.
void Loader::read_recompiler() {
    if (!root.has("recompiler")) fail("{}: missing [recompiler] block", path);
    const Table rec = root.table("recompiler");
    if (!rec.has("seeds")) fail("{}: [recompiler] missing 'seeds' field", path);
    gc.seeds_path = project_path(rec.str("seeds"));
    if (rec.has("bios_thunks")) gc.bios_thunks_path = project_path(rec.str("bios_thunks"));
    if (rec.has("bios_config")) gc.bios_config_path = project_path(rec.str("bios_config"));
    gc.out_dir = project_path(rec.has("out_dir") ? rec.str("out_dir") : std::string("generated"));
    rec.read_if("strict", gc.strict);
    // read_if reports whether the key was there, so the default is not tested, only a value from
    // the file; letter case counts.
    if (rec.read_if("discovery", gc.discovery) && gc.discovery != "whole-image" && gc.discovery != "reachable")
        fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path);
    // Overwrites the stem read_game derived from the executable's name; without the key that one
    // stands.
    rec.read_if("out_stem", gc.out_stem);
    read_patches(rec);
}

// Each patch names the word it expects and the word that replaces it. The checks run per entry, in
// order, and the first bad one ends the load.
void Loader::read_patches(const Table& rec) {
    if (!rec.has("patch")) return;
    std::set<std::string> ids;
    SiteSet sites;
    for (const Table& e : rec.tables("patch")) {
        RecompilerPatch p;
        p.id = e.str("id");
        p.address = e.hex("address", "recompiler.patch.address");
        p.expected = e.hex("expected", "recompiler.patch.expected");
        p.replacement = e.hex("replacement", "recompiler.patch.replacement");
        e.read_if("note", p.note);
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four-byte words, so 0x80012342 cannot be the start of one.
        if (p.address % 4 != 0)
            fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, p.id, p.address);
        if (!ids.insert(p.id).second) fail("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id);
        if (!sites.insert(p.address))
            fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                 path, p.address & kPhysMask);
        gc.patches.push_back(std::move(p));
    }
}

// All or nothing: the five addresses match the arguments of psx_vsync_query_hle_configure, and the
// three event_horizon keys count only when all five are given.
void Loader::read_vsync_query() {
    if (!root.has("load_accel")) return;
    const Table la = root.table("load_accel");
    if (!la.has("vsync_query")) return;
    const Table q = la.table("vsync_query");
    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"};
    static const char* const kNeedAll[] = {"event_horizon_sites", "event_horizon_extra_sites", "event_horizon_any"};
    // None of the five means the table is inactive, one to four is an error, and five goes on to
    // be read.
    int present = 0;
    for (const char* k : kKeys) present += q.has(k) ? 1 : 0;
    if (present == 0) {  // the table contributes nothing without its five addresses
        // Not an error, but each skipped key is marked with the reason it has no effect.
        for (const char* k : kNeedAll)
            q.ignored(k, "needs func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr and timer1_cache_addr beside it");
        return;
    }
    if (present != 5)
        fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together",
             path);
    gc.vsync_query_func = q.hex("func", "load_accel.vsync_query.func");
    gc.vsync_query_counter_addr = q.hex("counter_addr", "load_accel.vsync_query.counter_addr");
    gc.vsync_query_gpustat_ptr_addr = q.hex("gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    gc.vsync_query_timer1_ptr_addr = q.hex("timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    gc.vsync_query_timer1_cache_addr = q.hex("timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    if (q.has("event_horizon_sites"))
        gc.event_horizon_sites = q.hex_list("event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (q.has("event_horizon_extra_sites"))
        gc.event_horizon_extra_sites =
            q.hex_list("event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    q.read_if("event_horizon_any", gc.event_horizon_any);
}

// Reads the top-level widescreen keys and the signed bounds. The cull, bg2d, backdrop and dome
// subtables are left to load_game_config, which opens them after this returns.
void Loader::read_widescreen(const Table& ws) {
    if (ws.has("sprite_tag_funcs")) gc.sprite_tag_funcs = ws.hex_list("sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    const bool has_anchor = ws.has("sprite_anchor_addr");
    if (has_anchor) gc.sprite_anchor_addr = ws.hex("sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // An anchor written as 0 counts as missing; with no tag functions it may be absent.
    if (!gc.sprite_tag_funcs.empty() && (!has_anchor || gc.sprite_anchor_addr == 0))
        fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path);
    ws.read_if("hud_sprt_squash", gc.hud_sprt_squash);
    ws.read_if("auto_ui_squash", gc.auto_ui_squash);
    ws.read_if("full_2d", gc.full_2d);
    ws.read_if("gte_game_mode", gc.gte_game_mode);
    ws.read_if("precise_nclip", gc.precise_nclip);

    const bool has_state_addr = ws.has("gameplay_state_addr");
    if (has_state_addr != ws.has("gameplay_state_values"))
        fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path);
    if (has_state_addr) {
        gc.gameplay_state_addr = ws.hex("gameplay_state_addr", "widescreen.gameplay_state_addr");
        gc.gameplay_state_values = ws.hex_list("gameplay_state_values", "widescreen.gameplay_state_values");
        if (gc.gameplay_state_values.empty()) fail("{}: [widescreen] gameplay_state_values must not be empty", path);
    }
    ws.read_if("native_wide", gc.native_wide);
    ws.read_if("nw_hud_corners", gc.nw_hud_corners);

    const bool has_lo = ws.has("nw_left_hud_packet_lo");
    if (has_lo != ws.has("nw_left_hud_packet_hi"))
        fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path);
    if (has_lo) {
        gc.nw_left_hud_packet_lo = ws.hex("nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        gc.nw_left_hud_packet_hi = ws.hex("nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        if (gc.nw_left_hud_packet_lo >= gc.nw_left_hud_packet_hi)
            fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path);
    }
    ws.read_if("nw_backdrop", gc.nw_backdrop);
    ws.read_if("clear_reveal", gc.clear_reveal);
    ws.read_if("nw_flat_backdrop", gc.nw_flat_backdrop);
    ws.read_if("nw_phase_backdrop", gc.nw_phase_backdrop);
    ws.read_if("nw_textured_edges", gc.nw_textured_edges);
    if (ws.has("nw_textured_edge_scale")) {
        const int32_t s = ws.low32("nw_textured_edge_scale");
        // 0 is let through beside the range, so 99 and 401 fail while 0, 100 and 400 pass.
        if (s != 0 && (s < 100 || s > 400))
            fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path);
        gc.nw_textured_edge_scale = s;
    }
    ws.read_if("nw_full_mirror", gc.nw_full_mirror);
    read_signed_x_bounds(ws);
    ws.read_if("offer", gc.widescreen_offer);
    ws.read_if("offer_ultrawide", gc.offer_ultrawide);
    ws.read_if("adaptive_view", gc.adaptive_view);
}

// Each site carries the instruction word expected at its address; only LUI, opcode 15, is
// accepted, so 0x3C010001 passes and an ADDIU such as 0x24020200 fails.
void Loader::read_signed_x_bounds(const Table& ws) {
    if (!ws.has("signed_x_bound")) return;
    SiteSet sites;
    for (const Table& e : ws.tables("signed_x_bound")) {
        WidescreenSignedBoundSite s;
        s.address = e.hex("address", "widescreen.signed_x_bound.address");
        s.expected = e.hex("expected", "widescreen.signed_x_bound.expected");
        if (opcode(s.expected) != 15) fail("{}: [[widescreen.signed_x_bound]] expected must be LUI", path);
        if (!sites.insert(s.address))
            fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, s.address);
        gc.signed_x_bound_sites.push_back(s);
    }
}

// A signed 32-bit configuration integer tested as unsigned against an upper bound, so that
// negative values fail every range.
bool within(int32_t v, uint32_t lo, uint32_t hi) { return uint32_t(v) >= lo && uint32_t(v) <= hi; }

// Fills the cull settings: first the plain address lists, then the entry tables that carry an
// expected instruction, then the guards and immediate lists.
void Loader::read_cull(const Table& cull) {
    // Pairs each TOML key with the member it fills, so a new list takes one row here.
    // overlay_codegen_config_hash feeds all these members by hand, so a list that changes
    // generated code needs a line there as well, or cached overlays would be reused under other
    // settings.
    static const std::pair<const char*, std::vector<uint32_t> GameConfig::*> kLists[] = {
        {"bias_sites", &GameConfig::cull_bias},
        {"range_sites", &GameConfig::cull_range},
        {"a1_sites", &GameConfig::cull_a1},
        {"screen_x_sites", &GameConfig::cull_screen_x},
        {"slti_sites", &GameConfig::cull_slti},
        {"slti_lower_sites", &GameConfig::cull_slti_lower},
        {"bltz_sites", &GameConfig::cull_bltz},
        {"negsub_sites", &GameConfig::cull_negsub},
        {"vxrange_sites", &GameConfig::cull_vxrange},
        {"depth_sites", &GameConfig::cull_depth},
        {"plane_nx_sites", &GameConfig::cull_plane_nx},
        {"xclip_load_sites", &GameConfig::cull_xclip_load},
        {"nclip_keep_sites", &GameConfig::cull_nclip_keep},
        {"nclip_exact_sites", &GameConfig::cull_nclip_exact},
        {"branch_keep_sites", &GameConfig::cull_branch_keep},
    };
    for (const auto& [key, member] : kLists)
        if (cull.has(key)) gc.*member = cull.hex_list(key, std::string("widescreen.cull.") + key);

    read_cull_keep(cull);
    read_cull_angle(cull);
    // Opened only when present, because the cone has required keys and would otherwise fail a game
    // without one.
    if (cull.has("aspect_cone")) read_aspect_cone(cull.table("aspect_cone"));

    // Stores a guard only after the range test. A value of -1 turns into 4294967295 as unsigned
    // and fails; 256 passes and 257 does not.
    auto guard = [&](const char* key, int32_t& out) {
        if (!cull.has(key)) return;
        const int32_t v = cull.low32(key);
        if (!within(v, 0, 256)) fail("{}: [widescreen.cull] {} must be in [0, 256]", path, key);
        out = v;
    };
    guard("guard_pixels", gc.cull_guard_pixels);
    guard("activation_guard_pixels", gc.cull_activation_guard_pixels);
    if (cull.has("screen_w_imms")) gc.cull_w_imms = cull.hex_list("screen_w_imms", "widescreen.cull.screen_w_imms");
    if (cull.has("screen_h_imms")) gc.cull_h_imms = cull.hex_list("screen_h_imms", "widescreen.cull.screen_h_imms");
    cull.read_if("auto_screen_x", gc.cull_auto_screen_x);
    cull.read_if("auto_backdrop", gc.cull_auto_backdrop);
}

// Each entry pairs a set-on-less-than instruction with a result of 0 or 1, the two values such an
// instruction can produce.
void Loader::read_cull_keep(const Table& cull) {
    if (!cull.has("keep")) return;
    SiteSet sites;
    for (const Table& e : cull.tables("keep")) {
        WidescreenCullKeepSite s;
        s.address = e.hex("address", "widescreen.cull.keep.address");
        s.expected = e.hex("expected", "widescreen.cull.keep.expected");
        s.result = e.low32("result");
        const uint32_t op = opcode(s.expected);
        // SLTI is opcode 10 and SLTIU 11; the register forms share opcode 0 and differ in the
        // function field, 42 for SLT and 43 for SLTU. For example, 0x28620140 shifts down to
        // opcode 10 and passes.
        const bool slt_imm = op == 10 || op == 11;
        const bool slt_reg = op == 0 && (funct(s.expected) == 42 || funct(s.expected) == 43);
        if (!slt_imm && !slt_reg) fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path);
        if (!within(s.result, 0, 1)) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", path);
        if (!sites.insert(s.address)) fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, s.address);
        gc.cull_keep.push_back(s);
    }
}

// Accepts only instructions that load a small constant: with rs naming the zero register, the sum
// is the immediate itself.
void Loader::read_cull_angle(const Table& cull) {
    if (!cull.has("angle")) return;
    SiteSet sites;
    for (const Table& e : cull.tables("angle")) {
        WidescreenAngleSite s;
        s.address = e.hex("address", "widescreen.cull.angle.address");
        s.expected = e.hex("expected", "widescreen.cull.angle.expected");
        const uint32_t op = opcode(s.expected), imm = imm16(s.expected);
        // 0x24020200 has opcode 9, rs 0 and immediate 512, so it passes. An immediate of 1024
        // fails, and so does -1, which reads as 65535.
        if ((op != 8 && op != 9) || rs_field(s.expected) != 0 || imm < 1 || imm > 1023)
            fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", path);
        if (s.address % 4 != 0) fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, s.address);
        if (!sites.insert(s.address)) fail("{}: duplicate cull-angle address 0x{:08X}", path, s.address);
        gc.cull_angle.push_back(s);
    }
}

// Reads and checks the table-wide values first, then the sites, whose registers default to them.
// It writes straight into gc.aspect_cone; a failed check throws, and the half-filled record goes
// with it.
void Loader::read_aspect_cone(const Table& t) {
    WidescreenAspectCone& c = gc.aspect_cone;
    const std::string label = "widescreen.cull.aspect_cone.";
    c.forward_addr = t.hex("forward_addr", label + "forward_addr");
    c.object_type_offset = t.low32("object_type_offset");
    c.object_reg = t.low32("object_reg");
    c.x_reg = t.low32("x_reg");
    c.z_reg = t.low32("z_reg");
    c.y_reg = t.low32("y_reg");
    // Optional margins: anything but an integer reads as 0.
    c.hysteresis_pixels = int32_t(uint32_t(t.integer_or("hysteresis_pixels", 0)));
    c.queue_reserve = int32_t(uint32_t(t.integer_or("queue_reserve", 0)));

    if (!within(c.object_type_offset, 0, 65535))
        fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", path);
    // MIPS has 32 general registers. A value of -1 becomes a huge unsigned number and fails as
    // well.
    for (int32_t r : {c.object_reg, c.x_reg, c.z_reg, c.y_reg})
        if (!within(r, 0, 31)) fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", path);
    if (!within(c.hysteresis_pixels, 0, 256) || !within(c.queue_reserve, 0, 256))
        fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", path);
    if (c.forward_addr % 2 != 0) fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", path);

    // Takes exactly three strings and parses each as hex, so a short list cannot leave part of the
    // array at its old value.
    auto three_hex = [&](const char* key, std::array<uint32_t, 3>& out) {
        const auto words = t.strings(key);
        if (words.size() != 3) fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key);
        for (size_t i = 0; i < 3; ++i) out[i] = parse_hex(words[i], label + key);
    };
    three_hex("queue_count_addrs", c.queue_count_addrs);
    const auto caps = t.integers("queue_capacities");
    if (caps.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, "queue_capacities");
    for (size_t i = 0; i < 3; ++i) {
        // Narrowed before the sign test: 4294967295 becomes -1 and is refused.
        c.queue_capacities[i] = int32_t(uint32_t(caps[i]));
        if (c.queue_capacities[i] < 0)
            fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, "queue_capacities");
    }
    three_hex("queue_type_masks", c.queue_type_masks);

    // Collects the bits claimed by the earlier queues. With masks 0x1, 0x6 and 0x4, the third
    // meets 0x7 and fails; a mask of 0 overlaps nothing.
    uint32_t masks_before = 0;
    for (size_t q = 0; q < 3; ++q) {
        if (c.queue_count_addrs[q] % 2 != 0)
            fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", path);
        if (c.queue_capacities[q] < 1 || c.queue_capacities[q] > 32767)
            fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", path);
        // Keeps capacity minus reserve at 1 or more: a reserve of 16 against a capacity of 16 is
        // refused.
        if (c.queue_reserve >= c.queue_capacities[q])
            fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity", path);
        if (c.queue_type_masks[q] & masks_before)
            fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", path);
        masks_before |= c.queue_type_masks[q];
    }

    const std::vector<Table> sites = t.has("sites") ? t.tables("sites") : std::vector<Table>();
    if (sites.empty()) fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", path);
    SiteSet seen;
    for (const Table& e : sites) {
        WidescreenAspectConeSite s;
        s.address = e.hex("address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = e.hex("expected", "widescreen.cull.aspect_cone.sites.expected");
        int64_t default_threshold = 0;  // an SLT carries no threshold of its own
        // The mask drops the three register fields and keeps opcode, shift amount and function, so
        // an SLT on whichever registers reduces to 0x2A, as 0x0064102A does. Anything else must be
        // SLTI.
        if ((s.expected & 0xFC0007FFu) != 0x2A) {
            if (opcode(s.expected) != 10)
                fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path);
            // An SLTI compares with its own immediate, which becomes the default: 0x28620200 gives
            // 512.
            default_threshold = imm16(s.expected);
        }
        s.cosine_threshold = int32_t(uint32_t(e.integer_or("cosine_threshold", default_threshold)));
        // An SLT without a written threshold still has 0 here and fails, which is what makes the
        // key required for it. An SLTI with an immediate over 1023 needs the key too.
        if (!within(s.cosine_threshold, 1, 1023))
            fail("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)",
                 path);
        const std::pair<const char*, int32_t WidescreenAspectConeSite::*> regs[] = {
            {"object_reg", &WidescreenAspectConeSite::object_reg},
            {"x_reg", &WidescreenAspectConeSite::x_reg},
            {"z_reg", &WidescreenAspectConeSite::z_reg},
            {"y_reg", &WidescreenAspectConeSite::y_reg},
        };
        // Same order as `regs`: the loop matches the two by index, so they must change together.
        const int32_t table_regs[] = {c.object_reg, c.x_reg, c.z_reg, c.y_reg};
        for (size_t i = 0; i < 4; ++i) {
            const auto& [key, member] = regs[i];
            // Starts from the table-wide register, then lets the entry override it. The continue
            // may skip the range test because the table's registers were tested above.
            s.*member = table_regs[i];
            if (!e.has(key)) continue;
            s.*member = e.low32(key);
            if (!within(s.*member, 0, 31))
                fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key);
        }
        s.queue_guard = e.boolean_or("queue_guard", true);
        if (s.address % 4 != 0) fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address);
        if (!seen.insert(s.address)) fail("{}: duplicate aspect-cone address 0x{:08X}", path, s.address);
        c.sites.push_back(s);
    }
}

// Every key is optional and a missing one keeps the default. Addresses go through hex, counts
// through integer with a range test.
void Loader::read_bg2d(const Table& t) {
    WidescreenBg2d& b = gc.bg2d;
    const std::pair<const char*, uint32_t WidescreenBg2d::*> addrs[] = {
        {"count_site", &WidescreenBg2d::count_site},
        {"startcol_site", &WidescreenBg2d::startcol_site},
        {"startx_site", &WidescreenBg2d::startx_site},
        {"stream_left_site", &WidescreenBg2d::stream_left_site},
        {"stream_right_site", &WidescreenBg2d::stream_right_site},
        {"bufbase_site", &WidescreenBg2d::bufbase_site},
        {"cap_site", &WidescreenBg2d::cap_site},
        {"layer_base", &WidescreenBg2d::layer_base},
        {"ring_base", &WidescreenBg2d::ring_base},
        {"map_size_addr", &WidescreenBg2d::map_size_addr},
        {"layer_stride_addr", &WidescreenBg2d::layer_stride_addr},
    };
    for (const auto& [key, member] : addrs)
        if (t.has(key)) b.*member = t.hex(key, std::string("widescreen.bg2d.") + key);
    const std::pair<const char*, uint32_t WidescreenBg2d::*> counts[] = {
        {"ring_cols", &WidescreenBg2d::ring_cols},
        {"layer_count", &WidescreenBg2d::layer_count},
        {"layer_struct_stride", &WidescreenBg2d::layer_struct_stride},
        {"packet_cap", &WidescreenBg2d::packet_cap},
    };
    for (const auto& [key, member] : counts) {
        if (!t.has(key)) continue;
        const int64_t v = t.integer(key);
        // Tested as 64-bit before narrowing, so 4294967296 is refused instead of becoming 0.
        if (v < 1 || v > 4294967295ll) fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
        b.*member = uint32_t(v);
    }
    // Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, but 48 & 47 is
    // 32. An untouched 0 would pass as well, while a written 0 has already failed above.
    if ((b.ring_cols & (b.ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    // The only bg2d field that overlay_codegen_config_hash feeds into the overlay hash.
    if (t.has("init_func")) b.init_func = t.hex("init_func", "widescreen.bg2d.init_func");
}

}  // namespace

// Runs the readers in a fixed order over one document and one key log. Keys they ask for are noted
// along the way, so the report of the others has to come last. An exception from any step unwinds
// the local record.
GameConfig load_game_config(const std::filesystem::path& path) {
    GameConfig gc;
    gc.config_path = std::filesystem::absolute(path);
    const std::string path_text = gc.config_path.string();
    // The error_code form does not throw; a status that cannot be read is reported as not found
    // too.
    std::error_code ec;
    const auto st = std::filesystem::status(gc.config_path, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) fail("game config not found: {}", path_text);
    gc.project_root = find_project_root(gc.config_path);

    const toml::value document = cfg::parse_strict(gc.config_path, path_text);
    cfg::KeyLog log(path_text);
    const Table root(document, "", log);

    Loader l{root, path_text, gc};
    l.read_game();
    l.read_netplay();
    l.read_recompiler();
    if (root.has("video")) root.table("video").read_if("offer_vulkan", gc.offer_vulkan);
    if (root.has("data_shards")) {
        const Table ds = root.table("data_shards");
        if (ds.has("funcs")) gc.data_shard_funcs = ds.hex_list("funcs", "data_shards.funcs");
    }
    if (root.has("recompiler")) {
        const Table rec = root.table("recompiler");
        if (rec.has("mod_function_entry_funcs"))
            gc.mod_function_entry_funcs = rec.hex_list("mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
        if (rec.has("hot_funcs")) gc.hot_funcs = rec.hex_list("hot_funcs", "recompiler.hot_funcs");
        rec.read_if("load_charge_batch", gc.load_charge_batch);
        if (rec.has("load_charge_batch_funcs"))
            gc.load_charge_batch_funcs = rec.hex_list("load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
        // Batching switched on without its own list, or with an empty one, takes hot_funcs, which
        // must therefore be read first. Settling it here means overlay_codegen_config_hash sees
        // the list in effect.
        if (gc.load_charge_batch && gc.load_charge_batch_funcs.empty()) gc.load_charge_batch_funcs = gc.hot_funcs;
    }
    l.read_vsync_query();
    if (root.has("widescreen")) {
        const Table ws = root.table("widescreen");
        l.read_widescreen(ws);
        if (ws.has("cull")) l.read_cull(ws.table("cull"));
        if (ws.has("bg2d")) l.read_bg2d(ws.table("bg2d"));
        if (ws.has("backdrop")) {
            const Table bd = ws.table("backdrop");
            if (bd.has("x_sites")) gc.backdrop_x = bd.hex_list("x_sites", "widescreen.backdrop.x_sites");
            if (bd.has("unsquash_funcs"))
                gc.backdrop_unsquash = bd.hex_list("unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
        }
        if (ws.has("dome")) {
            const Table dome = ws.table("dome");
            if (dome.has("call_sites")) gc.dome_call_sites = dome.hex_list("call_sites", "widescreen.dome.call_sites");
        }
    }
    // Given the same root, so that the runtime keys it reads are logged before the report.
    gc.runtime = parse_runtime_block(root, gc.project_root);
    // A reader added after this line would have its keys reported as unknown.
    log.report(document);
    return gc;
}

}  // namespace VantrelixV4
