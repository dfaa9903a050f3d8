// The game configuration (game.toml) as one record. This header does not pull in the TOML
// library: loading lives in config_loader.cpp and runtime_block.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_identity.h"

namespace VantrelixV4 {

// Runtime defaults the game's author ships: [localization], [runtime], [lurvoth_timing],
// [video], [audio], [controller]. An optional value is a `has_` flag beside the value; the value
// holds its default while the flag is clear.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    struct WarmCdRoute {
        int32_t arm_lba = 0;               // the LBA whose read arms the route
        std::vector<int32_t> lbas;         // 1..64 LBAs, in the order given
        int32_t instant_max_per_frame = 32;  // sectors per frame
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;  // empty, or project-relative without ".."
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;  // keeps its segment bits
    std::vector<uint32_t> overlay_native_block;

    bool lurvoth_timing = false;  // the table was present
    std::string mode = "stock";
    int32_t extra_early = 0;
    int32_t extra_late = 0;

    int32_t supersampling = 1;
    int32_t window_width = 0;  // 0: no width given
    bool antialiasing = true;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear
    int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool offer_vulkan = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;  // 0: the display's rate, else at least 90
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;  // vblanks
    struct AspectRatio {
        int32_t width = 4;
        int32_t height = 3;
    } aspect_ratio;

    int32_t buffer_ms = 180;
    bool spu_hq = false;

    bool has_pad_modes = false;  // shared by p1_mode and p2_mode
    int32_t p1_mode = 1;         // 1 analog, 2 digital
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    std::string p1_device;
    bool has_p2_device = false;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

// One [[recompiler.patch]] entry.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written; a multiple of 4
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// [[widescreen.signed_x_bound]]: a LUI loading a signed screen-x bound.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;  // as written
    uint32_t expected = 0;
};

// [[widescreen.cull.keep]]: a comparison whose result is forced.
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLT, SLTU, SLTI or SLTIU
    int32_t result = 0;     // 0 or 1
};

// [[widescreen.cull.angle]]: an ADDI/ADDIU rt,zero,imm whose immediate is an angle.
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;         // signed SLTI or SLT
    int32_t cosine_threshold = 0;  // 1..1023, in 1/1024 units
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

// [widescreen.cull.aspect_cone]: the view-cone test and its three object queues.
struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;
    int32_t object_type_offset = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs = {0, 0, 0};
    std::array<int32_t, 3> queue_capacities = {0, 0, 0};
    std::array<uint32_t, 3> queue_type_masks = {0, 0, 0};
};

// [widescreen.bg2d]: a 2-D background drawn from layer records and a column ring in guest RAM.
struct WidescreenBg2d {
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    uint32_t layer_base = 0x800971F8;
    uint32_t ring_base = 0x800A21B8;
    uint32_t map_size_addr = 0x800CD338;
    uint32_t layer_stride_addr = 0x8008EC10;
    uint32_t ring_cols = 64;
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
};

// The whole game.toml. Defaults are those of a file that leaves the key (or its table) out.
struct GameConfig {
    std::filesystem::path config_path;   // absolute
    std::filesystem::path project_root;  // find_project_root(config_path)
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    NetplayDiscExpect netplay_disc;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path bios_config_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    std::vector<uint32_t> cull_bias;
    std::vector<uint32_t> cull_range;
    std::vector<uint32_t> cull_a1;
    std::vector<uint32_t> cull_screen_x;
    std::vector<uint32_t> cull_slti;
    std::vector<uint32_t> cull_slti_lower;
    std::vector<uint32_t> cull_bltz;
    std::vector<uint32_t> cull_negsub;
    std::vector<uint32_t> cull_vxrange;
    std::vector<uint32_t> cull_depth;
    std::vector<uint32_t> cull_plane_nx;
    std::vector<uint32_t> cull_xclip_load;
    std::vector<uint32_t> cull_nclip_keep;
    std::vector<uint32_t> cull_nclip_exact;
    std::vector<uint32_t> cull_branch_keep;
    std::vector<WidescreenCullKeepSite> cull_keep;
    std::vector<WidescreenAngleSite> cull_angle;
    WidescreenAspectCone aspect_cone;
    int32_t cull_guard_pixels = 0;
    int32_t cull_activation_guard_pixels = 0;
    std::vector<uint32_t> cull_w_imms = {0x140, 0x141};
    std::vector<uint32_t> cull_h_imms = {0xE0, 0xF1};
    std::vector<uint32_t> backdrop_x;
    std::vector<uint32_t> backdrop_unsquash;
    std::vector<uint32_t> dome_call_sites;
    bool cull_auto_screen_x = false;
    bool cull_auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    WidescreenBg2d bg2d;
};

// Reads and validates game.toml. Throws std::runtime_error with a message naming the file and
// the key path, the TOML library's own exceptions for a wrong type or a missing required key,
// or parse_hex's conversion error. Keeps no state.
GameConfig load_game_config(const std::filesystem::path& path);

// The 32-bit FNV-1a hash of the configuration that changes how overlay code is generated; part
// of the overlay cache key.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// The physical start of the overlay region, where the game's main executable ends: the end of its
// text (load address + text size) when that lies above the first 64 KiB, else `fallback`;
// [runtime] overlay_region_floor wins when it has segment bits. The start-up and the overlay
// compile job both place overlay code by it.
uint32_t overlay_region_floor_of(const GameConfig& config, uint32_t fallback);

}  // namespace VantrelixV4
