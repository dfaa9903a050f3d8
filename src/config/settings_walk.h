// settings.toml as one list of tables and keys, in the order the writer puts them down. The
// reader (user_settings.cpp) and the writer (settings_writer.cpp) both walk this list with a
// visitor of their own, so each key's table, name, check and written form are stated once and the
// two cannot drift apart. Internal to those two units.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <span>

#include "config/config_parsers.h"
#include "config/user_settings.h"

namespace VantrelixV4::settings_fields {

// Written words of the enumerated settings; a number outside the words takes the last word named.
inline const char* renderer_word(int32_t v) { return v == 2 ? "vulkan" : v == 1 ? "opengl" : "software"; }
inline const char* texture_filter_word(int32_t v) { return v == 0 ? "nearest" : "bilinear"; }
inline const char* fmv_filter_word(int32_t v) {
    return v == 0 ? "nearest" : v == 1 ? "bilinear" : v == 2 ? "sharp" : "bicubic";
}
inline const char* screen_kind_word(int32_t v) {
    return v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw";
}
inline const char* vsync_word(int32_t v) { return v == 0 ? "immediate" : v < 0 ? "adaptive" : "on"; }

inline constexpr const char* kLurvothModes[] = {"stock", "off", "medium", "permissive", "easy", "custom"};
inline constexpr int32_t kRewindDepthSteps[] = {50, 100, 150, 200};
inline constexpr int32_t kRewindIntervalSteps[] = {1, 4, 8, 12, 15};

// The step nearest to v; a tie goes to the smaller step (the steps are ascending).
inline int32_t nearest_step(int32_t v, std::span<const int32_t> steps) {
    int32_t best = steps.front();
    for (int32_t s : steps)
        if (std::llabs(int64_t(v) - s) < std::llabs(int64_t(v) - best)) best = s;
    return best;
}

// Checks of the keys read as 32-bit ints (the low 32 bits of the TOML integer): true accepts the
// value, possibly adjusted in place.
inline bool audio_rate(int32_t& v) { return v == 32000 || v == 32040 || v == 44100 || v == 48000; }
inline bool interpolation_target(int32_t& v) { return v == 0 || v >= 90; }
inline bool disc_number(int32_t& v) {
    if (v < 1) v = 1;
    return true;
}
inline bool rewind_depth_step(int32_t& v) {
    v = nearest_step(v, kRewindDepthSteps);
    return true;
}
inline bool rewind_interval_step(int32_t& v) {
    v = nearest_step(v, kRewindIntervalSteps);
    return true;
}

// A check with the words that tell the user which values it takes (a value it refuses or
// adjusts is reported with them).
struct Int32Rule {
    bool (*accept)(int32_t&);
    const char* takes;
};
inline constexpr Int32Rule kAudioRate{audio_rate, "32000, 32040, 44100 or 48000"};
inline constexpr Int32Rule kInterpolationTarget{interpolation_target, "0 or 90 and above"};
inline constexpr Int32Rule kDiscNumber{disc_number, "1 and above"};
inline constexpr Int32Rule kRewindDepth{rewind_depth_step, "50, 100, 150 or 200"};
inline constexpr Int32Rule kRewindInterval{rewind_interval_step, "1, 4, 8, 12 or 15"};

// The visitor sees `table` (name, key column, whether it is written even when empty) and then
// that table's keys. S is UserSettings or const UserSettings.
template <class Visitor, class S>
void walk(Visitor& v, S& s) {
    v.table("video", 18, true);
    v.word("renderer", s.renderer, kRendererWords, renderer_word);
    v.int_range("supersampling", s.supersampling, 1, 4);
    v.int_range("window_width", s.window_width, 640, 3840);
    v.boolean("antialiasing", s.antialiasing);
    v.word("texture_filtering", s.texture_filtering, kTextureFilterWords, texture_filter_word);
    v.word("fmv_filter", s.fmv_filter, kFmvFilterWords, fmv_filter_word);
    v.boolean("geometry_correction", s.geometry_correction, 22);
    v.boolean("perspective_texturing", s.perspective_texturing, 22);
    v.word("crt_filter", s.crt_filter, kScreenKindWords, screen_kind_word);
    v.boolean("scanlines", s.scanlines);
    v.unit_float("scanline_strength", s.scanline_strength);
    v.boolean("auto_skip_fmv", s.auto_skip_fmv);
    v.unsaved_boolean("turbo_loads", s.turbo_loads);  // not written: a stale value goes at the next save
    v.boolean("fast_boot", s.fast_boot);
    v.boolean("bios_hle", s.bios_hle);
    v.fullscreen("fullscreen", s.fullscreen);
    v.boolean("low_latency_input", s.low_latency_input);
    v.word("vsync", s.vsync, kVsyncWords, vsync_word);
    v.boolean("frame_interpolation", s.frame_interpolation);
    v.int32("frame_interpolation_fps", s.frame_interpolation_fps, &kInterpolationTarget);
    v.aspect_ratio("aspect_ratio", s.aspect_ratio);
    v.boolean("adaptive_view", s.adaptive_view);
    v.boolean("rewind", s.rewind);
    v.int32("rewind_depth", s.rewind_depth, &kRewindDepth);
    v.int32("rewind_interval", s.rewind_interval, &kRewindInterval);

    v.table("audio", 0, true);
    v.int32("frequency", s.frequency, &kAudioRate);
    v.boolean("spu_hq", s.spu_hq);

    v.table("hotkeys", 0, false);
    v.int_range("rewind_pad", s.rewind_pad, 0, kMaxPadBindingCode);
    v.int_range("save_state_menu_pad", s.save_state_menu_pad, 0, kMaxPadBindingCode);

    v.table("launcher", 0, false);
    v.boolean("skip_launcher", s.skip_launcher);

    v.table("netplay", 0, false);
    v.text("player_name", s.player_name);
    v.text("lobby_url", s.lobby_url);

    v.table("bios", 0, false);
    v.path("path", s.bios_path);

    v.table("disc", 0, false);
    v.path("path", s.disc_path);
    v.int32("selected", s.disc_selected, &kDiscNumber);

    v.table("memcard", 8, false);
    v.path("dir", s.memcard_dir);
    v.path("card1", s.memcard_card1);
    v.path("card2", s.memcard_card2);
    v.boolean("enable1", s.memcard_enable1);
    v.boolean("enable2", s.memcard_enable2);

    v.table("controller", 10, false);
    for (int i = 0; i < kSettingsPlayers; ++i) {
        v.text(kDevKeys[i], s.player_device[i]);
        v.analog(kAnalogKeys[i], s.player_mode[i]);  // read only; pN_mode, read after it, wins
        v.pad_mode(kModeKeys[i], s.player_mode[i]);
        v.int_range(kDzKeys[i], s.player_deadzone[i], 0, 32767);
    }
    v.boolean("multitap", s.multitap);
    v.boolean("multitap_analog", s.multitap_analog);
    v.shared_deadzone("deadzone", s.deadzone, s.player_deadzone);

    v.table("localization", 0, false);
    v.text("language", s.language);

    v.table("lurvoth_timing", 0, false);
    v.word_lower("mode", s.lurvoth_mode, kLurvothModes);
    v.int_range("extra_early", s.lurvoth_extra_early, 0, 60);
    v.int_range("extra_late", s.lurvoth_extra_late, 0, 60);
    v.end();
}

}  // namespace VantrelixV4::settings_fields
