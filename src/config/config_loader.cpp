// game.toml: the loader, its core tables ([game]/[program], [netplay], [recompiler],
// [data_shards], [load_accel.vsync_query]) and the [widescreen] tables. Strict: every bad value
// ends the load with an exception; nothing partial is returned.
#include <set>

#include "config/ps1_exe_parser.h"
#include "config/toml_config.h"

namespace VantrelixV4 {

namespace {

using cfg::boolean;
using cfg::fail;
using cfg::hex;
using cfg::hex_list;
using cfg::read_if;
using cfg::str;

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;  // KUSEG, KSEG0 and KSEG1 views of one site are one

uint32_t opcode(uint32_t insn) { return insn >> 26; }
uint32_t rs_field(uint32_t insn) { return (insn >> 21) & 31; }
uint32_t funct(uint32_t insn) { return insn & 63; }
uint32_t imm16(uint32_t insn) { return insn & 0xFFFF; }

// Remembers the physical addresses of one site list; true when the address is new.
struct SiteSet {
    std::set<uint32_t> seen;
    bool insert(uint32_t address) { return seen.insert(address & kPhysMask).second; }
};

// Everything the reading steps share: the document, the file's path for messages, the record.
struct Loader {
    const toml::value& root;
    const std::string path;  // the absolute configuration path, as message text
    GameConfig& gc;

    std::filesystem::path project_path(const std::string& v) const { return cfg::project_path(gc.project_root, v); }

    void read_game();
    void resolve_memory_keys(bool has_load, bool has_entry, bool has_text, bool has_stack);
    void read_netplay();
    void read_recompiler();
    void read_patches(const toml::value& rec);
    void read_vsync_query();
    void read_widescreen(const toml::value& ws);
    void read_signed_x_bounds(const toml::value& ws);
    void read_cull(const toml::value& cull);
    void read_cull_keep(const toml::value& cull);
    void read_cull_angle(const toml::value& cull);
    void read_aspect_cone(const toml::value& cone);
    void read_bg2d(const toml::value& bg);
};

void Loader::read_game() {
    const toml::value* game = nullptr;
    if (root.contains("game")) game = &toml::find(root, "game");
    else if (root.contains("program")) game = &toml::find(root, "program");
    else fail("{}: missing [game] (or [program]) block", path);
    const toml::value& g = *game;

    gc.name = str(g, "name");
    read_if(g, "id", gc.id);
    read_if(g, "region", gc.region);
    if (g.contains("players")) gc.players = cfg::low32(g, "players");
    std::string exe;
    if (g.contains("exe")) exe = str(g, "exe");
    else if (g.contains("rom")) exe = str(g, "rom");
    else fail("{}: [game] missing 'exe' or 'rom' field", path);
    gc.exe_path = project_path(exe);

    const bool has_load = g.contains("load_address");
    const bool has_entry = g.contains("entry_pc");
    const bool has_text = g.contains("text_size");
    const bool has_stack = g.contains("stack_base");
    if (has_load) gc.load_address = hex(g, "load_address", "game.load_address");
    if (has_entry) gc.entry_pc = hex(g, "entry_pc", "game.entry_pc");
    if (has_text) gc.text_size = hex(g, "text_size", "game.text_size");
    if (has_stack) gc.stack_base = hex(g, "stack_base", "game.stack_base");
    resolve_memory_keys(has_load, has_entry, has_text, has_stack);

    if (g.contains("discs")) {
        for (const std::string& d : toml::find<std::vector<std::string>>(g, "discs")) gc.discs.push_back(project_path(d));
    } else if (g.contains("disc")) {
        gc.discs.push_back(project_path(str(g, "disc")));
    }
    read_if(g, "disc_serials", gc.disc_serials);
    if (g.contains("disc_crc")) {
        gc.disc_crc = hex(g, "disc_crc", "game.disc_crc");
        gc.has_disc_crc = true;
    }
    if (g.contains("disc_sha1")) gc.disc_sha1 = lower_ascii(str(g, "disc_sha1"));

    // Derived from the file name as written, whatever directory it sits in.
    gc.out_stem = derive_out_stem(std::filesystem::path(exe).filename().string());
}

void Loader::resolve_memory_keys(bool has_load, bool has_entry, bool has_text, bool has_stack) {
    if (has_load && has_entry && has_text && has_stack) return;  // the executable is not opened
    std::string why;
    const auto exe = Vantrelix::PS1ExeParser::parse_file(gc.exe_path, why);
    if (!has_load) {
        if (!exe) fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: {}", why);
        gc.load_address = exe->header.t_addr;
    }
    if (!has_entry) gc.entry_pc = exe ? exe->header.pc0 : gc.load_address;
    if (!has_text) {
        if (!exe) fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header: {}", why);
        gc.text_size = (exe->header.t_size + 4095u) & ~4095u;  // at most 2 MiB: no wrap
    }
    if (!has_stack) gc.stack_base = (exe && exe->header.sp != 0) ? exe->header.sp : 0x801FFFF0u;
}

void Loader::read_netplay() {
    if (root.contains("netplay")) {
        const toml::value& n = toml::find(root, "netplay");
        NetplayDiscExpect& e = gc.netplay_disc;
        read_if(n, "require_cue", e.require_cue);
        if (n.contains("required_tracks")) e.required_tracks = cfg::low32(n, "required_tracks");
        if (n.contains("required_leadout_lba")) {
            e.required_leadout_lba = uint32_t(cfg::integer(n, "required_leadout_lba"));
            e.check_leadout = true;
        }
        if (n.contains("required_disc_fp")) e.required_disc_fp = lower_ascii(str(n, "required_disc_fp"));
        if (n.contains("required_disc_fps"))
            for (const std::string& fp : toml::find<std::vector<std::string>>(n, "required_disc_fps"))
                gc.required_disc_fps.push_back(lower_ascii(fp));
        if (n.contains("local_viewport")) gc.local_viewport = lower_ascii(str(n, "local_viewport"));
        if (n.contains("local_viewport_aspect")) gc.local_viewport_aspect = lower_ascii(str(n, "local_viewport_aspect"));
    }
    const std::string& vp = gc.local_viewport;
    const std::string& aspect = gc.local_viewport_aspect;
    if (!vp.empty() && vp != "vertical_split")
        fail(R"([netplay] local_viewport must be "vertical_split", got '{}')", vp);
    if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
        fail(R"([netplay] local_viewport_aspect must be "16:9", "21:9", or "adaptive", got '{}')", aspect);
    if (!aspect.empty() && vp.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
}

void Loader::read_recompiler() {
    if (!root.contains("recompiler")) fail("{}: missing [recompiler] block", path);
    const toml::value& rec = toml::find(root, "recompiler");
    if (!rec.contains("seeds")) fail("{}: [recompiler] missing 'seeds' field", path);
    gc.seeds_path = project_path(str(rec, "seeds"));
    if (rec.contains("bios_thunks")) gc.bios_thunks_path = project_path(str(rec, "bios_thunks"));
    if (rec.contains("bios_config")) gc.bios_config_path = project_path(str(rec, "bios_config"));
    gc.out_dir = project_path(rec.contains("out_dir") ? str(rec, "out_dir") : std::string("generated"));
    read_if(rec, "strict", gc.strict);
    if (read_if(rec, "discovery", gc.discovery) && gc.discovery != "whole-image" && gc.discovery != "reachable")
        fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path);
    read_if(rec, "out_stem", gc.out_stem);
    read_patches(rec);
}

void Loader::read_patches(const toml::value& rec) {
    if (!rec.contains("patch")) return;
    std::set<std::string> ids;
    SiteSet sites;
    for (const toml::value& e : toml::find(rec, "patch").as_array()) {
        RecompilerPatch p;
        p.id = str(e, "id");
        p.address = hex(e, "address", "recompiler.patch.address");
        p.expected = hex(e, "expected", "recompiler.patch.expected");
        p.replacement = hex(e, "replacement", "recompiler.patch.replacement");
        read_if(e, "note", p.note);
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        if (p.address % 4 != 0)
            fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, p.id, p.address);
        if (!ids.insert(p.id).second) fail("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id);
        if (!sites.insert(p.address))
            fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                 path, p.address & kPhysMask);
        gc.patches.push_back(std::move(p));
    }
}

void Loader::read_vsync_query() {
    if (!root.contains("load_accel")) return;
    const toml::value& la = toml::find(root, "load_accel");
    if (!la.contains("vsync_query")) return;
    const toml::value& q = toml::find(la, "vsync_query");
    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"};
    int present = 0;
    for (const char* k : kKeys) present += q.contains(k) ? 1 : 0;
    if (present == 0) return;  // the table contributes nothing without its five addresses
    if (present != 5)
        fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together",
             path);
    gc.vsync_query_func = hex(q, "func", "load_accel.vsync_query.func");
    gc.vsync_query_counter_addr = hex(q, "counter_addr", "load_accel.vsync_query.counter_addr");
    gc.vsync_query_gpustat_ptr_addr = hex(q, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    gc.vsync_query_timer1_ptr_addr = hex(q, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    gc.vsync_query_timer1_cache_addr = hex(q, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    if (q.contains("event_horizon_sites"))
        gc.event_horizon_sites = hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (q.contains("event_horizon_extra_sites"))
        gc.event_horizon_extra_sites =
            hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    read_if(q, "event_horizon_any", gc.event_horizon_any);
}

void Loader::read_widescreen(const toml::value& ws) {
    if (ws.contains("sprite_tag_funcs"))
        gc.sprite_tag_funcs = hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    const bool has_anchor = ws.contains("sprite_anchor_addr");
    if (has_anchor) gc.sprite_anchor_addr = hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    if (!gc.sprite_tag_funcs.empty() && (!has_anchor || gc.sprite_anchor_addr == 0))
        fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path);
    read_if(ws, "hud_sprt_squash", gc.hud_sprt_squash);
    read_if(ws, "auto_ui_squash", gc.auto_ui_squash);
    read_if(ws, "full_2d", gc.full_2d);
    read_if(ws, "gte_game_mode", gc.gte_game_mode);
    read_if(ws, "precise_nclip", gc.precise_nclip);

    const bool has_state_addr = ws.contains("gameplay_state_addr");
    if (has_state_addr != ws.contains("gameplay_state_values"))
        fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path);
    if (has_state_addr) {
        gc.gameplay_state_addr = hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        gc.gameplay_state_values = hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        if (gc.gameplay_state_values.empty()) fail("{}: [widescreen] gameplay_state_values must not be empty", path);
    }
    read_if(ws, "native_wide", gc.native_wide);
    read_if(ws, "nw_hud_corners", gc.nw_hud_corners);

    const bool has_lo = ws.contains("nw_left_hud_packet_lo");
    if (has_lo != ws.contains("nw_left_hud_packet_hi"))
        fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path);
    if (has_lo) {
        gc.nw_left_hud_packet_lo = hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        gc.nw_left_hud_packet_hi = hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        if (gc.nw_left_hud_packet_lo >= gc.nw_left_hud_packet_hi)
            fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path);
    }
    read_if(ws, "nw_backdrop", gc.nw_backdrop);
    read_if(ws, "clear_reveal", gc.clear_reveal);
    read_if(ws, "nw_flat_backdrop", gc.nw_flat_backdrop);
    read_if(ws, "nw_phase_backdrop", gc.nw_phase_backdrop);
    read_if(ws, "nw_textured_edges", gc.nw_textured_edges);
    if (ws.contains("nw_textured_edge_scale")) {
        const int32_t s = cfg::low32(ws, "nw_textured_edge_scale");
        if (s != 0 && (s < 100 || s > 400))
            fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path);
        gc.nw_textured_edge_scale = s;
    }
    read_if(ws, "nw_full_mirror", gc.nw_full_mirror);
    read_signed_x_bounds(ws);
    read_if(ws, "offer", gc.widescreen_offer);
    read_if(ws, "offer_ultrawide", gc.offer_ultrawide);
    read_if(ws, "adaptive_view", gc.adaptive_view);
}

void Loader::read_signed_x_bounds(const toml::value& ws) {
    if (!ws.contains("signed_x_bound")) return;
    SiteSet sites;
    for (const toml::value& e : toml::find(ws, "signed_x_bound").as_array()) {
        WidescreenSignedBoundSite s;
        s.address = hex(e, "address", "widescreen.signed_x_bound.address");
        s.expected = hex(e, "expected", "widescreen.signed_x_bound.expected");
        if (opcode(s.expected) != 15) fail("{}: [[widescreen.signed_x_bound]] expected must be LUI", path);
        if (!sites.insert(s.address))
            fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, s.address);
        gc.signed_x_bound_sites.push_back(s);
    }
}

// A signed 32-bit configuration integer tested as unsigned against an upper bound, so that
// negative values fail every range.
bool within(int32_t v, uint32_t lo, uint32_t hi) { return uint32_t(v) >= lo && uint32_t(v) <= hi; }

void Loader::read_cull(const toml::value& cull) {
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
        if (cull.contains(key)) gc.*member = hex_list(cull, key, std::string("widescreen.cull.") + key);

    read_cull_keep(cull);
    read_cull_angle(cull);
    if (cull.contains("aspect_cone")) read_aspect_cone(toml::find(cull, "aspect_cone"));

    auto guard = [&](const char* key, int32_t& out) {
        if (!cull.contains(key)) return;
        const int32_t v = cfg::low32(cull, key);
        if (!within(v, 0, 256)) fail("{}: [widescreen.cull] {} must be in [0, 256]", path, key);
        out = v;
    };
    guard("guard_pixels", gc.cull_guard_pixels);
    guard("activation_guard_pixels", gc.cull_activation_guard_pixels);
    if (cull.contains("screen_w_imms")) gc.cull_w_imms = hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
    if (cull.contains("screen_h_imms")) gc.cull_h_imms = hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
    read_if(cull, "auto_screen_x", gc.cull_auto_screen_x);
    read_if(cull, "auto_backdrop", gc.cull_auto_backdrop);
}

void Loader::read_cull_keep(const toml::value& cull) {
    if (!cull.contains("keep")) return;
    SiteSet sites;
    for (const toml::value& e : toml::find(cull, "keep").as_array()) {
        WidescreenCullKeepSite s;
        s.address = hex(e, "address", "widescreen.cull.keep.address");
        s.expected = hex(e, "expected", "widescreen.cull.keep.expected");
        s.result = cfg::low32(e, "result");
        const uint32_t op = opcode(s.expected);
        const bool slt_imm = op == 10 || op == 11;
        const bool slt_reg = op == 0 && (funct(s.expected) == 42 || funct(s.expected) == 43);
        if (!slt_imm && !slt_reg) fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path);
        if (!within(s.result, 0, 1)) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", path);
        if (!sites.insert(s.address)) fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, s.address);
        gc.cull_keep.push_back(s);
    }
}

void Loader::read_cull_angle(const toml::value& cull) {
    if (!cull.contains("angle")) return;
    SiteSet sites;
    for (const toml::value& e : toml::find(cull, "angle").as_array()) {
        WidescreenAngleSite s;
        s.address = hex(e, "address", "widescreen.cull.angle.address");
        s.expected = hex(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = opcode(s.expected), imm = imm16(s.expected);
        if ((op != 8 && op != 9) || rs_field(s.expected) != 0 || imm < 1 || imm > 1023)
            fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", path);
        if (s.address % 4 != 0) fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, s.address);
        if (!sites.insert(s.address)) fail("{}: duplicate cull-angle address 0x{:08X}", path, s.address);
        gc.cull_angle.push_back(s);
    }
}

void Loader::read_aspect_cone(const toml::value& t) {
    WidescreenAspectCone& c = gc.aspect_cone;
    const std::string label = "widescreen.cull.aspect_cone.";
    c.forward_addr = hex(t, "forward_addr", label + "forward_addr");
    c.object_type_offset = cfg::low32(t, "object_type_offset");
    c.object_reg = cfg::low32(t, "object_reg");
    c.x_reg = cfg::low32(t, "x_reg");
    c.z_reg = cfg::low32(t, "z_reg");
    c.y_reg = cfg::low32(t, "y_reg");
    // Optional margins: anything but an integer reads as 0.
    c.hysteresis_pixels = int32_t(uint32_t(toml::find_or<int64_t>(t, "hysteresis_pixels", 0)));
    c.queue_reserve = int32_t(uint32_t(toml::find_or<int64_t>(t, "queue_reserve", 0)));

    if (!within(c.object_type_offset, 0, 65535))
        fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", path);
    for (int32_t r : {c.object_reg, c.x_reg, c.z_reg, c.y_reg})
        if (!within(r, 0, 31)) fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", path);
    if (!within(c.hysteresis_pixels, 0, 256) || !within(c.queue_reserve, 0, 256))
        fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", path);
    if (c.forward_addr % 2 != 0) fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", path);

    auto three_hex = [&](const char* key, std::array<uint32_t, 3>& out) {
        const auto words = toml::find<std::vector<std::string>>(t, key);
        if (words.size() != 3) fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key);
        for (size_t i = 0; i < 3; ++i) out[i] = parse_hex(words[i], label + key);
    };
    three_hex("queue_count_addrs", c.queue_count_addrs);
    const auto caps = toml::find<std::vector<int64_t>>(t, "queue_capacities");
    if (caps.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, "queue_capacities");
    for (size_t i = 0; i < 3; ++i) {
        c.queue_capacities[i] = int32_t(uint32_t(caps[i]));
        if (c.queue_capacities[i] < 0)
            fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, "queue_capacities");
    }
    three_hex("queue_type_masks", c.queue_type_masks);

    uint32_t masks_before = 0;
    for (size_t q = 0; q < 3; ++q) {
        if (c.queue_count_addrs[q] % 2 != 0)
            fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", path);
        if (c.queue_capacities[q] < 1 || c.queue_capacities[q] > 32767)
            fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", path);
        if (c.queue_reserve >= c.queue_capacities[q])
            fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity", path);
        if (c.queue_type_masks[q] & masks_before)
            fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", path);
        masks_before |= c.queue_type_masks[q];
    }

    if (!t.contains("sites") || toml::find(t, "sites").as_array().empty())
        fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", path);
    SiteSet seen;
    for (const toml::value& e : toml::find(t, "sites").as_array()) {
        WidescreenAspectConeSite s;
        s.address = hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        int64_t default_threshold = 0;  // an SLT carries no threshold of its own
        if ((s.expected & 0xFC0007FFu) != 0x2A) {
            if (opcode(s.expected) != 10)
                fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path);
            default_threshold = imm16(s.expected);
        }
        s.cosine_threshold = int32_t(uint32_t(toml::find_or<int64_t>(e, "cosine_threshold", default_threshold)));
        if (!within(s.cosine_threshold, 1, 1023))
            fail("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)",
                 path);
        const std::pair<const char*, int32_t WidescreenAspectConeSite::*> regs[] = {
            {"object_reg", &WidescreenAspectConeSite::object_reg},
            {"x_reg", &WidescreenAspectConeSite::x_reg},
            {"z_reg", &WidescreenAspectConeSite::z_reg},
            {"y_reg", &WidescreenAspectConeSite::y_reg},
        };
        const int32_t table_regs[] = {c.object_reg, c.x_reg, c.z_reg, c.y_reg};
        for (size_t i = 0; i < 4; ++i) {
            const auto& [key, member] = regs[i];
            s.*member = table_regs[i];
            if (!e.contains(key)) continue;
            s.*member = cfg::low32(e, key);
            if (!within(s.*member, 0, 31))
                fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key);
        }
        s.queue_guard = toml::find_or<bool>(e, "queue_guard", true);
        if (s.address % 4 != 0) fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address);
        if (!seen.insert(s.address)) fail("{}: duplicate aspect-cone address 0x{:08X}", path, s.address);
        c.sites.push_back(s);
    }
}

void Loader::read_bg2d(const toml::value& t) {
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
        if (t.contains(key)) b.*member = hex(t, key, std::string("widescreen.bg2d.") + key);
    const std::pair<const char*, uint32_t WidescreenBg2d::*> counts[] = {
        {"ring_cols", &WidescreenBg2d::ring_cols},
        {"layer_count", &WidescreenBg2d::layer_count},
        {"layer_struct_stride", &WidescreenBg2d::layer_struct_stride},
        {"packet_cap", &WidescreenBg2d::packet_cap},
    };
    for (const auto& [key, member] : counts) {
        if (!t.contains(key)) continue;
        const int64_t v = cfg::integer(t, key);
        if (v < 1 || v > 4294967295ll) fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
        b.*member = uint32_t(v);
    }
    if ((b.ring_cols & (b.ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    if (t.contains("init_func")) b.init_func = hex(t, "init_func", "widescreen.bg2d.init_func");
}

}  // namespace

GameConfig load_game_config(const std::filesystem::path& path) {
    GameConfig gc;
    gc.config_path = std::filesystem::absolute(path);
    const std::string path_text = gc.config_path.string();
    std::error_code ec;
    const auto st = std::filesystem::status(gc.config_path, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) fail("game config not found: {}", path_text);
    gc.project_root = find_project_root(gc.config_path);

    const toml::value root = cfg::parse_strict(gc.config_path, path_text);

    Loader l{root, path_text, gc};
    l.read_game();
    l.read_netplay();
    l.read_recompiler();
    if (root.contains("video")) read_if(toml::find(root, "video"), "offer_vulkan", gc.offer_vulkan);
    if (root.contains("data_shards")) {
        const toml::value& ds = toml::find(root, "data_shards");
        if (ds.contains("funcs")) gc.data_shard_funcs = hex_list(ds, "funcs", "data_shards.funcs");
    }
    if (root.contains("recompiler")) {
        const toml::value& rec = toml::find(root, "recompiler");
        if (rec.contains("mod_function_entry_funcs"))
            gc.mod_function_entry_funcs = hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
        if (rec.contains("hot_funcs")) gc.hot_funcs = hex_list(rec, "hot_funcs", "recompiler.hot_funcs");
        read_if(rec, "load_charge_batch", gc.load_charge_batch);
        if (rec.contains("load_charge_batch_funcs"))
            gc.load_charge_batch_funcs = hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
        if (gc.load_charge_batch && gc.load_charge_batch_funcs.empty()) gc.load_charge_batch_funcs = gc.hot_funcs;
    }
    l.read_vsync_query();
    if (root.contains("widescreen")) {
        const toml::value& ws = toml::find(root, "widescreen");
        l.read_widescreen(ws);
        if (ws.contains("cull")) l.read_cull(toml::find(ws, "cull"));
        if (ws.contains("bg2d")) l.read_bg2d(toml::find(ws, "bg2d"));
        if (ws.contains("backdrop")) {
            const toml::value& bd = toml::find(ws, "backdrop");
            if (bd.contains("x_sites")) gc.backdrop_x = hex_list(bd, "x_sites", "widescreen.backdrop.x_sites");
            if (bd.contains("unsquash_funcs"))
                gc.backdrop_unsquash = hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
        }
        if (ws.contains("dome")) {
            const toml::value& dome = toml::find(ws, "dome");
            if (dome.contains("call_sites")) gc.dome_call_sites = hex_list(dome, "call_sites", "widescreen.dome.call_sites");
        }
    }
    gc.runtime = parse_runtime_block(root, gc.project_root);
    return gc;
}

}  // namespace VantrelixV4
