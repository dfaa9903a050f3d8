// The hash of the configuration that changes how overlay code is generated. The byte stream is
// fixed to the byte so that every build reading the same game.toml gets the same number: the
// overlay cache never reuses a shard compiled under other settings.
#include <algorithm>
#include <tuple>

#include "config/game_config.h"

namespace VantrelixV4 {

namespace {

// 32-bit FNV-1a.
class ConfigHash {
public:
    void byte(uint8_t b) { state_ = (state_ ^ b) * 16777619u; }
    void name(const char* s) {
        for (; *s; ++s) byte(uint8_t(*s));
        byte(0);
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void flag(bool f) { u32(f ? 1 : 0); }

    // A set of words: order and repeats never matter.
    void words(const char* list_name, std::vector<uint32_t> list) {
        name(list_name);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        u32(uint32_t(list.size()));
        for (uint32_t w : list) u32(w);
    }

    // A list of records sorted by their fed fields (repeats kept); `fields` gives the u32
    // values of one record, in feeding order, as a tuple so that it also orders them.
    template <class Rec, class Fields>
    void records(const char* list_name, const std::vector<Rec>& list, Fields fields) {
        using Key = decltype(fields(list.front()));
        std::vector<Key> keys;
        keys.reserve(list.size());
        for (const Rec& r : list) keys.push_back(fields(r));
        std::sort(keys.begin(), keys.end());
        name(list_name);
        u32(uint32_t(keys.size()));
        for (const Key& k : keys) std::apply([this](auto... v) { (u32(v), ...); }, k);
    }

    uint32_t value() const { return state_; }

private:
    uint32_t state_ = 0x811C9DC5u;
};

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& gc) {
    ConfigHash h;
    h.name("vantrelix-overlay-config-v1");

    h.words("sprite_tag_funcs", gc.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", gc.mod_function_entry_funcs);
    h.words("cull_bias", gc.cull_bias);
    h.words("cull_range", gc.cull_range);
    h.words("cull_a1", gc.cull_a1);
    h.words("cull_screen_x", gc.cull_screen_x);
    h.words("cull_slti", gc.cull_slti);
    h.words("cull_slti_lower", gc.cull_slti_lower);
    h.words("cull_bltz", gc.cull_bltz);
    h.words("cull_negsub", gc.cull_negsub);
    h.words("cull_vxrange", gc.cull_vxrange);
    h.words("cull_depth", gc.cull_depth);
    h.words("cull_plane_nx", gc.cull_plane_nx);
    h.words("cull_xclip_load", gc.cull_xclip_load);
    h.words("cull_nclip_keep", gc.cull_nclip_keep);
    h.words("cull_nclip_exact", gc.cull_nclip_exact);
    h.words("cull_branch_keep", gc.cull_branch_keep);
    h.words("cull_w_imms", gc.cull_w_imms);
    h.words("cull_h_imms", gc.cull_h_imms);
    h.words("backdrop_x", gc.backdrop_x);
    h.words("backdrop_unsquash", gc.backdrop_unsquash);

    h.name("flags");
    h.flag(gc.cull_auto_screen_x);
    h.flag(gc.cull_auto_backdrop);
    h.u32(gc.bg2d.init_func);
    h.u32(uint32_t(gc.cull_guard_pixels));
    h.u32(uint32_t(gc.cull_activation_guard_pixels));

    h.records("signed_x_bounds", gc.signed_x_bound_sites,
              [](const WidescreenSignedBoundSite& s) { return std::tuple(s.address, s.expected); });
    h.records("cull_keep", gc.cull_keep, [](const WidescreenCullKeepSite& s) {
        return std::tuple(s.address, s.expected, uint32_t(s.result));
    });
    h.records("cull_angle", gc.cull_angle,
              [](const WidescreenAngleSite& s) { return std::tuple(s.address, s.expected); });

    // Sorted by address then expected; those two are unique per list, so the rest never decides.
    h.records("aspect_cone", gc.aspect_cone.sites, [](const WidescreenAspectConeSite& s) {
        return std::tuple(s.address, s.expected, uint32_t(s.cosine_threshold), uint32_t(s.object_reg),
                          uint32_t(s.x_reg), uint32_t(s.z_reg), uint32_t(s.y_reg), uint32_t(s.queue_guard ? 1 : 0));
    });
    const WidescreenAspectCone& c = gc.aspect_cone;
    for (uint32_t v : {c.forward_addr, uint32_t(c.object_type_offset), uint32_t(c.object_reg), uint32_t(c.x_reg),
                       uint32_t(c.z_reg), uint32_t(c.y_reg), uint32_t(c.hysteresis_pixels), uint32_t(c.queue_reserve)})
        h.u32(v);
    for (uint32_t a : c.queue_count_addrs) h.u32(a);
    for (int32_t n : c.queue_capacities) h.u32(uint32_t(n));
    for (uint32_t m : c.queue_type_masks) h.u32(m);

    // Patches count by physical site: a KSEG0 spelling and its KUSEG alias are one patch.
    h.records("instruction_patches", gc.patches, [](const RecompilerPatch& p) {
        return std::tuple(p.address & 0x1FFFFFFFu, p.expected, p.replacement);
    });

    h.name("load_charge_batch");
    h.flag(gc.load_charge_batch);
    std::vector<uint32_t> batch = gc.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());  // repeats kept
    h.u32(uint32_t(batch.size()));
    for (uint32_t f : batch) h.u32(f);
    return h.value();
}

uint32_t overlay_region_floor_of(const GameConfig& config, uint32_t fallback) {
    constexpr uint32_t kPhysMask = 0x1FFFFFFF, kKernelAreaEnd = 0x10000, kSegmentBits = 0x1FFF0000;
    uint32_t floor = fallback;
    if (const uint32_t text_end = (config.load_address + config.text_size) & kPhysMask; text_end > kKernelAreaEnd)
        floor = text_end;
    const RuntimeConfig& rt = config.runtime;
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & kSegmentBits)) floor = rt.overlay_region_floor & kPhysMask;
    return floor;
}

}  // namespace VantrelixV4
