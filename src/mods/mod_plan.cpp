// Reading a plan: the names of targets and contested bytes, the spans a write owns, and the
// canonical text whose SHA-256 identifies the mod set. The canonical text is a stable, line-based
// rendering of everything that decides what the game sees: the disc, each package with every
// feature state and option value, then every item of the plan in plan order. Numbers are written
// in one way only (lowercase hex without leading zeros, the output size in decimal), so equal
// plans always give equal texts.
#include <initializer_list>
#include <string_view>

#include "mods/mod_effective.h"
#include "mods/mod_resolution.h"

namespace VantrelixV4 {

namespace {

// Lowercase hex without "0x" and without leading zeros; zero is "0". Wide enough for an address
// one past the last 64-bit byte.
std::string hex_number(unsigned __int128 value) {
    char digits[40];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[unsigned(value & 15)];
        value >>= 4;
    } while (value != 0);
    std::string s;
    while (n > 0) s += digits[--n];
    return s;
}

const ModSelection& selection_for(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    static const ModSelection kNone;
    const auto it = selections.find(id);
    return it == selections.end() ? kNone : it->second;
}

void add_line(std::string& text, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view p : pieces) text += p;
    text += '\n';
}

}  // namespace

const char* mod_target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        default: return "disc_user";
    }
}

void for_each_owned_span(const ModResolution::Write& write,
                         const std::function<void(uint64_t start, uint64_t length, const uint8_t* bytes)>& visit) {
    if (write.fields.empty()) {
        visit(write.offset, write.replace.size(), write.replace.data());
        return;
    }
    for (const ModResolution::Write::Field& f : write.fields)
        visit(write.offset + f.offset, f.bytes.size(), f.bytes.data());
}

std::string overlap_resource(ModPatchTarget target, uint64_t address) {
    return std::string(mod_target_name(target)) + ":0x" + hex_number(address) + "-0x" +
           hex_number((unsigned __int128)address + 1);
}

std::string canonical_resolution(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                 const std::string& disc_sha256) {
    std::string text;
    add_line(text, {"source_disc=", disc_sha256});
    for (const ModPackage* p : plan.packages) {
        const ModSelection& s = selection_for(selections, p->id);
        add_line(text, {p->id, "@", p->version});
        for (const ModFeature& f : p->features) {
            add_line(text, {"feature:", f.id, "=", feature_effectively_enabled(*p, s, f) ? "enabled" : "disabled"});
            for (const ModOption& o : p->options) {
                if (o.feature != f.id) continue;
                add_line(text, {"feature:", f.id, ":", o.id, "=", effective_option_value(*p, s, f.id, o.id)});
            }
        }
    }
    for (const ModResolution::Write& w : plan.writes) {
        const std::string offset = hex_number(w.offset);
        if (w.fields.empty()) {
            add_line(text, {mod_target_name(w.target), "@", offset, ":", hex_bytes(w.expected), ">",
                            hex_bytes(w.replace), ":", w.package, ":", w.feature});
            continue;
        }
        std::string owned;
        for (const ModResolution::Write::Field& f : w.fields)
            owned += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        add_line(text, {"sparse_", mod_target_name(w.target), "@", offset, ":guard=", hex_bytes(w.expected),
                        ":owned=", owned, ":", w.package, ":", w.feature});
    }
    for (const ModResolution::Overlay& o : plan.overlays) {
        add_line(text, {o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay", "@",
                        hex_number(o.offset), ":", o.sha256, ":", o.expected_sha256, ":", o.package, ":", o.feature});
    }
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) {
        add_line(text, {"derived_disc:", d.kind, ":", d.patch_sha256, ":", std::to_string(d.output_size), ":",
                        d.output_sha256, ":", d.package});
    }
    for (const ModResolution::Plugin& p : plan.plugins)
        add_line(text, {"plugin:", p.id, ":", p.package, ":", p.feature});
    for (const ModResolution::Resource& r : plan.resources)
        add_line(text, {"resource:", r.package, ":", r.feature, ":", r.resource, "=", r.path.string()});
    return text;
}

std::string plan_fingerprint(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                             const std::string& disc_sha256) {
    const std::string text = canonical_resolution(plan, selections, disc_sha256);
    return fingerprint_text(text.data(), text.size());
}

}  // namespace VantrelixV4
