// game.toml runtime tables: [localization], [runtime] with its warm CD routes, [lurvoth_timing],
// [video], [audio], [controller]. Strict: a value outside its range stops the load. Read through
// cfg::Table like the loader's own tables (see toml_table.h).
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "config/toml_table.h"

namespace VantrelixV4 {

namespace {

using cfg::fail;
using cfg::Table;

// An integer key that must lie in [lo, hi], checked on the full 64-bit value; `message` has one
// placeholder for the value. Returns whether the key was present.
template <class T>
bool read_range(const Table& t, const char* key, int64_t lo, int64_t hi, fmt::format_string<int64_t&> message,
                T& out) {
    // A missing key leaves out untouched, so the field keeps its initial RuntimeConfig value and
    // the caller's presence flag becomes false.
    if (!t.has(key)) return false;
    // Not const, because message is typed for an int64_t& argument and v is what gets formatted
    // into it.
    int64_t v = t.integer(key);
    // The test comes before the cast to T, since a narrowing cast could bring a bad value back
    // into range: with a 16-bit T, 65536 would turn into 0 and pass for a legal port. Both ends
    // are accepted.
    if (v < lo || v > hi) throw std::runtime_error(fmt::format(message, v));
    out = T(v);
    return true;
}

// Unlike the other tables, a badly shaped language list does not stop the load. It is warned about
// and dropped, and the language chosen by the first two keys stays in force.
void read_localization(const Table& loc, RuntimeConfig& rc) {
    loc.read_if("language", rc.language);
    loc.read_if("default", rc.language);  // "default" wins over "language"
    if (!loc.has("languages")) return;
    if (!loc.value().at("languages").is_array()) {
        loc.warn("languages", "expected an array of tables such as { code = \"en\", label = \"English\" }, found " +
                                  cfg::shown(loc.value().at("languages")),
                 "ignored");
        return;
    }
    // Entries are offered in file order and are not compared with each other, so a code listed
    // twice appears twice.
    for (const Table& e : loc.tables("languages")) {
        if (!e.has("code")) {
            e.ignored("label", "this language has no code");
            continue;
        }
        RuntimeConfig::LanguageOption opt;
        opt.code = e.str("code");
        // The label falls back to the code, so an entry holding only code = "fr" is shown as "fr".
        opt.label = e.has("label") ? e.str("label") : opt.code;
        // An empty code is tested apart from a missing one: the key is present, so the has() check
        // above lets it through.
        if (!opt.code.empty()) rc.languages.push_back(std::move(opt));
        else e.warn("code", "empty", "this language is not offered");
    }
}

// Reads one route for both the single-table and the array form. The label carries the place in the
// file into each message. Nothing is added to routes until every check has passed.
void read_route(const Table& t, const std::string& label, std::vector<RuntimeConfig::WarmCdRoute>& routes) {
    constexpr int64_t kMaxLba = 2147483647;
    if (!t.has("arm_lba") || !t.has("lbas")) fail("{} arm_lba and lbas are required", label);
    RuntimeConfig::WarmCdRoute r;
    const int64_t arm = t.integer("arm_lba");
    // Checked as 64 bits, because the route stores 32-bit signed values; 2147483647 is the largest
    // that survives the cast.
    if (arm < 0 || arm > kMaxLba) fail("{} arm_lba out of range: {}", label, arm);
    r.arm_lba = int32_t(arm);
    const auto lbas = t.integers("lbas");
    // The lower bound matters beyond this check: the duplicate test below calls lbas.front() on
    // this route and on the stored ones, which needs at least one entry in each.
    if (lbas.empty() || lbas.size() > 64) fail("{} lbas must contain 1..64 entries", label);
    for (int64_t lba : lbas) {
        if (lba < 0 || lba > kMaxLba) fail("{} LBA out of range: {}", label, lba);
        r.lbas.push_back(int32_t(lba));
    }
    if (t.has("instant_max_per_frame")) {
        const int64_t v = t.integer("instant_max_per_frame");
        if (v < 1 || v > 4096) fail("{} instant_max_per_frame out of range (1..4096): {}", label, v);
        r.instant_max_per_frame = int32_t(v);
    }
    // Two routes clash only when both the arm LBA and the first LBA match. Arm 100 with {200, 201}
    // and arm 100 with {300} can live together, while arm 100 with {200, 999} is refused beside
    // the first.
    for (const auto& o : routes)
        if (o.arm_lba == r.arm_lba && o.lbas.front() == r.lbas.front())
            fail("{} duplicates route arm {} / first LBA {}", label, r.arm_lba, r.lbas.front());
    routes.push_back(std::move(r));
}

// "{}" is the key path; the checks keep captured overlays inside the project tree.
void check_persist_dir(const std::string& dir) {
    constexpr const char* kKey = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", kKey);
    // An empty value is accepted as it stands; returning here also keeps dir[0] below within the
    // text.
    if (dir.empty()) return;
    // Both slash styles and drive prefixes are tested by hand on every host, so a configuration is
    // judged the same way on Windows and elsewhere. "C:saves" is refused too, though it has no
    // slash after the colon.
    const bool rooted = dir[0] == '/' || dir[0] == '\\';
    const bool drive = dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0]));
    if (rooted || drive) fail("{} must be project-relative", kKey);
    size_t start = 0;
    // Walks the path one component at a time and refuses only a component that is exactly "..". In
    // "cap/../x" the second pass compares characters 4 to 5 and fails, while "a..b" passes. With a
    // trailing slash start equals the size, which compares an empty component and then ends the
    // loop.
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0) fail("{} must stay inside the project", kKey);
        start = end + 1;
    }
}

// The has_ flags record that a key was written, so a later stage can tell a value equal to the
// default from no value at all. Keep each flag tied to its own read when adding keys.
void read_runtime(const Table& rt, const std::filesystem::path& project_root, RuntimeConfig& rc) {
    rt.read_if("language", rc.language);  // [runtime] wins over [localization]
    rc.has_debug_port = read_range(rt, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}", rc.debug_port);
    rc.has_window_title = rt.read_if("window_title", rc.window_title);
    if (rt.has("controller")) {
        // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock";
        // a refusal therefore shows the lower-cased text. This key is separate from the
        // [controller] table.
        rc.controller = lower_ascii(rt.str("controller"));
        if (rc.controller != "digital" && rc.controller != "dualshock")
            fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller);
        rc.has_controller = true;
    }
    if (rt.has("memcard_dir")) {
        rc.memcard_dir = cfg::project_path(project_root, rt.str("memcard_dir"));
        rc.has_memcard_dir = true;
    }
    rc.has_disc_speed = rt.read_if("disc_speed", rc.disc_speed);
    rc.has_instant_max_per_frame = read_range(rt, "instant_max_per_frame", 1, 4096,
                                              "[runtime] instant_max_per_frame out of range (1..4096): {}",
                                              rc.instant_max_per_frame);
    if (rt.has("warm_cd_route")) {
        std::fputs("vantrelix: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        // The old single route goes into the same list before the array is read, so an array entry
        // that repeats it is refused as a duplicate.
        read_route(rt.table("warm_cd_route"), "[runtime.warm_cd_route]", rc.warm_cd_routes);
    }
    if (rt.has("warm_cd_routes")) {
        const toml::value& v = rt.value().at("warm_cd_routes");
        // The limit of 16 counts the array alone; a route from the older table comes on top of it.
        // An empty array is refused, so leave the key out to have no routes.
        if (!v.is_array() || v.as_array().empty() || v.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const toml::value& e : v.as_array()) {
            if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // The index in the label counts from 0, so the first route is reported as "entry 0".
            read_route(rt.entry("warm_cd_routes", e), fmt::format("[[runtime.warm_cd_routes]] entry {}", index++),
                       rc.warm_cd_routes);
        }
    }
    // No presence flag is kept for this group, so afterwards a key written with its default value
    // looks the same as a missing one.
    rt.read_if("fast_boot", rc.fast_boot);
    rt.read_if("openbios", rc.openbios);
    rt.read_if("bios_hle", rc.bios_hle);
    rt.read_if("bios_hle_keep_intro", rc.bios_hle_keep_intro);
    rt.read_if("hle_scheduler", rc.hle_scheduler);
    rt.read_if("overlay_cache", rc.overlay_cache);
    rt.read_if("overlay_capture_history", rc.overlay_capture_history);
    // The text is stored before it is checked. That is harmless because a refusal throws, and the
    // half-filled RuntimeConfig never reaches the caller.
    if (rt.read_if("overlay_capture_persist_dir", rc.overlay_capture_persist_dir))
        check_persist_dir(rc.overlay_capture_persist_dir);
    rc.has_turbo_loads = rt.read_if("turbo_loads", rc.turbo_loads);
    rc.has_offer_turbo_loads = rt.read_if("offer_turbo_loads", rc.offer_turbo_loads);
    rt.read_if("turbo_audio_sink", rc.turbo_audio_sink);
    rt.read_if("idle_skip", rc.idle_skip);
    // An empty command counts as none: the key may be present, yet the flag is false.
    if (rt.read_if("overlay_autocompile_cmd", rc.overlay_autocompile_cmd))
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    if (rt.read_if("overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc))
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    rt.read_if("overlay_backend", rc.overlay_backend);
    if (rt.has("overlay_region_floor")) {
        // The key takes two TOML types, so the raw value is inspected before choosing how to read
        // it.
        const toml::value& v = rt.value().at("overlay_region_floor");
        if (!v.is_string() && !v.is_integer())
            rt.wrong_type("overlay_region_floor", "a hexadecimal number in quotes or a whole number");
        uint32_t floor = 0;
        if (v.is_string()) {
            floor = parse_hex(v.as_string(), "runtime.overlay_region_floor");
        } else {
            const int64_t n = rt.integer("overlay_region_floor");
            // Checked before narrowing to 32 bits: 0x100010000 would otherwise become 0x10000 and
            // pass the physical range test below.
            if (n < 0 || n > 0xFFFFFFFFll)
                fail("[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): {}", n);
            floor = uint32_t(n);
        }
        // Masking off the top three bits gives the physical address, so 0x80098000 is judged as
        // 0x98000 and accepted. Only the test uses the masked value; the field keeps the address
        // as written, prefix included.
        const uint32_t phys = floor & 0x1FFFFFFFu;
        if (phys < 0x10000 || phys > 0x1FFFFF)
            fail("[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x{:08X}", floor);
        rc.has_overlay_region_floor = true;
        rc.overlay_region_floor = floor;
    }
    if (rt.has("overlay_native_block"))
        rc.overlay_native_block = rt.hex_list("overlay_native_block", "runtime.overlay_native_block");
}

void read_lurvoth_timing(const Table& t, RuntimeConfig& rc) {
    rc.lurvoth_timing = true;  // even an empty table turns the timing on
    // Lower-cased so that later comparisons need not care how the word was capitalised.
    if (t.has("mode")) rc.mode = lower_ascii(t.str("mode"));
    read_range(t, "extra_early", 0, 60, "[lurvoth_timing] extra_early out of range (0..60): {}", rc.extra_early);
    read_range(t, "extra_late", 0, 60, "[lurvoth_timing] extra_late out of range (0..60): {}", rc.extra_late);
}

// A string key mapped through a fixed word table; the message repeats the value as written.
bool read_choice(const Table& t, const char* key, std::span<const ConfigWord> words, int32_t& out,
                 std::string& bad) {
    // A missing key counts as success, so false has one meaning: the word is not in the table, and
    // bad holds it for the message.
    if (!t.has(key)) return true;
    const std::string s = t.str(key);
    // Returns instead of throwing because only the caller knows which words to list in its
    // message.
    if (config_word_value(words, s, out)) return true;
    bad = s;
    return false;
}

void read_video(const Table& v, RuntimeConfig& rc) {
    // One buffer serves every choice key below; each failed read throws at once, so no text from
    // an earlier key can end up in a later message.
    std::string bad;
    read_range(v, "supersampling", 1, 4, "[video] supersampling out of range (1..4): {}", rc.supersampling);
    read_range(v, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    v.read_if("antialiasing", rc.antialiasing);
    if (!read_choice(v, "texture_filtering", kTextureFilterWords, rc.texture_filtering, bad))
        fail(R"([video] texture_filtering must be "nearest" or "bilinear": {})", bad);
    if (!read_choice(v, "fmv_filter", kFmvFilterWords, rc.fmv_filter, bad))
        fail(R"([video] fmv_filter must be "nearest", "bilinear", "sharp" or "bicubic": {})", bad);
    if (!read_choice(v, "renderer", kRendererWords, rc.renderer, bad))
        fail(R"([video] renderer must be "software", "opengl" or "vulkan": {})", bad);
    v.read_if("offer_vulkan", rc.offer_vulkan);
    v.read_if("geometry_correction", rc.geometry_correction);
    v.read_if("perspective_texturing", rc.perspective_texturing);
    v.read_if("pgxp_cpu_mode", rc.pgxp_cpu_mode);
    v.read_if("pgxp_tolerance", rc.pgxp_tolerance);
    if (!read_choice(v, "crt_filter", kScreenKindWords, rc.crt_filter, bad))
        fail(R"([video] crt_filter must be "raw"|"crt"|"composite"|"trinitron": {})", bad);
    v.read_if("scanlines", rc.scanlines);
    if (v.has("scanline_strength")) {
        // Passed through clamp_unit with no refusal here, unlike the ranged integers in this
        // table.
        rc.scanline_strength = clamp_unit(v.floating("scanline_strength"));
    }
    v.read_if("auto_skip_fmv", rc.auto_skip_fmv);
    v.read_if("offer_skip_fmv", rc.offer_skip_fmv);
    if (v.has("fmv_skip_total_table")) rc.fmv_skip_total_table = uint32_t(v.integer("fmv_skip_total_table"));
    if (v.has("fmv_skip_movie_id")) rc.fmv_skip_movie_id = uint32_t(v.integer("fmv_skip_movie_id"));
    if (v.has("fmv_skip_end_total")) rc.fmv_skip_end_total = uint32_t(v.integer("fmv_skip_end_total"));
    v.read_if("fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (v.has("fmv_skip_no_xa_hold")) {
        const int32_t n = v.low32("fmv_skip_no_xa_hold");  // narrowed first, then checked
        if (n < 4 || n > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = n;
    }
    v.read_if("low_latency_input", rc.low_latency_input);
    if (!read_choice(v, "vsync", kVsyncWords, rc.vsync, bad))
        fail(R"([video] vsync must be "on"|"off"|"immediate"|"adaptive": {})", bad);
    v.read_if("frame_interpolation", rc.frame_interpolation);
    if (v.has("frame_interpolation_fps")) {
        const int32_t n = v.low32("frame_interpolation_fps");
        // Zero is let through as its own setting, so the gap runs from 1 to 89: 60 is refused, 90
        // is accepted. Negative values fail the same test.
        if (n != 0 && n < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = n;
    }
    v.read_if("offer_frame_interpolation", rc.offer_frame_interpolation);
    if (v.has("aspect_ratio")) {
        // The text is kept in s because the message quotes it as written, while the parser fills
        // width and height separately.
        const std::string s = v.str("aspect_ratio");
        if (!parse_aspect_ratio(s, rc.aspect_ratio.width, rc.aspect_ratio.height))
            fail(R"([video] aspect_ratio must be "W:H", no narrower than 4:3 and no wider than 32:9 (e.g. "4:3", "16:9"): {})", s);
    }
}

void read_audio(const Table& a, RuntimeConfig& rc) {
    read_range(a, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", rc.buffer_ms);
    a.read_if("spu_hq", rc.spu_hq);
}

// The order of the reads is the precedence, as each later key overwrites the earlier ones. All the
// mode keys come after all the analog keys, so default_mode overrides even p1_analog. Within each
// group the per-player key beats the default: default_analog = true with p2_analog = false gives
// player 1 analog and player 2 digital.
void read_controller(const Table& c, RuntimeConfig& rc) {
    auto analog_mode = [](bool analog) { return analog ? kPadModeAnalog : kPadModeDigital; };
    if (c.has("default_analog")) {
        rc.p1_mode = rc.p2_mode = analog_mode(c.boolean("default_analog"));
        rc.has_pad_modes = true;
    }
    if (c.has("p1_analog")) {
        rc.p1_mode = analog_mode(c.boolean("p1_analog"));
        // One flag covers both players. Setting only player 1 raises it as well, and p2_mode then
        // holds its initial value unless another key sets it.
        rc.has_pad_modes = true;
    }
    if (c.has("p2_analog")) {
        rc.p2_mode = analog_mode(c.boolean("p2_analog"));
        rc.has_pad_modes = true;
    }
    if (c.has("default_mode")) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(c.str("default_mode"), kPadModeAnalog);
        rc.has_pad_modes = true;
    }
    if (c.has("p1_mode")) {
        rc.p1_mode = pad_mode_from_string(c.str("p1_mode"), kPadModeAnalog);
        rc.has_pad_modes = true;
    }
    if (c.has("p2_mode")) {
        rc.p2_mode = pad_mode_from_string(c.str("p2_mode"), kPadModeAnalog);
        rc.has_pad_modes = true;
    }
    // An empty device name leaves the flag false, as if no device had been chosen.
    if (c.read_if("p1_device", rc.p1_device)) rc.has_p1_device = !rc.p1_device.empty();
    if (c.read_if("p2_device", rc.p2_device)) rc.has_p2_device = !rc.p2_device.empty();
    c.read_if("lock_mode", rc.lock_mode);
    c.read_if("lock_device", rc.lock_device);
    // Zero is a legal setting and still raises the flag, so an explicit 0 differs from a missing
    // key.
    rc.has_deadzone = read_range(c, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", rc.deadzone);
    rc.has_multitap_port =
        read_range(c, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}", rc.multitap_port);
    rc.has_multitap_analog = c.read_if("multitap_analog", rc.multitap_analog);
    c.read_if("legacy_pad_config", rc.legacy_pad_config);
    rc.has_anti_deadzone =
        read_range(c, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}", rc.anti_deadzone);
}

}  // namespace

// Fills one RuntimeConfig table by table; a missing table leaves its fields at their initial
// values, and an exception from any reader means no configuration is returned.
RuntimeConfig parse_runtime_block(const cfg::Table& root, const std::filesystem::path& project_root) {
    RuntimeConfig rc;
    // Must run before [runtime], because both write rc.language and the last write wins. With
    // language "en" and default "fr" here and language "de" in [runtime], the result is "de";
    // without the [runtime] key it is "fr".
    if (root.has("localization")) read_localization(root.table("localization"), rc);
    if (root.has("runtime")) read_runtime(root.table("runtime"), project_root, rc);
    if (root.has("lurvoth_timing")) read_lurvoth_timing(root.table("lurvoth_timing"), rc);
    if (root.has("video")) read_video(root.table("video"), rc);
    if (root.has("audio")) read_audio(root.table("audio"), rc);
    if (root.has("controller")) read_controller(root.table("controller"), rc);
    return rc;
}

}  // namespace VantrelixV4
