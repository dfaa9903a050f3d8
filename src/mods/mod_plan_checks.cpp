// Collision checks over a collected plan, so that the mod runtime never has to choose between two
// packages: plugin ids are unique, every write is well formed, no two writes disagree about a byte
// they both guard or both own, and no overlay disagrees with a write or another overlay. Each
// list is walked in plan order (dependency order, then each package's own order) into a list of
// kept items: an item equal to a kept one is merged into it, an item that disagrees with a kept
// one is dropped and reported against it. "Earlier" therefore always wins.
//
// Ranges are half-open, and their ends are computed one bit wider than an offset, so a range that
// a built-in resolver places at the very top of the 64-bit space cannot wrap around.
#include <algorithm>
#include <optional>

#include "mods/mod_resolution.h"

namespace VantrelixV4 {

namespace {

using Address = unsigned __int128;  // an offset, or one past the last byte of a range

struct Span {
    uint64_t start;
    uint64_t length;
    const uint8_t* bytes;
    Address end() const { return Address(start) + length; }
};

std::vector<Span> owned_spans(const ModResolution::Write& w) {
    std::vector<Span> spans;
    for_each_owned_span(w, [&](uint64_t start, uint64_t length, const uint8_t* bytes) {
        spans.push_back({start, length, bytes});
    });
    return spans;
}

Span guard_of(const ModResolution::Write& w) { return {w.offset, w.expected.size(), w.expected.data()}; }

uint8_t byte_at(const Span& s, uint64_t address) { return s.bytes[address - s.start]; }

// The lowest address of the intersection of a and b where `differ` holds, if any.
template <class Differ>
std::optional<uint64_t> first_difference(const Span& a, const Span& b, Differ differ) {
    const Address lo = std::max<Address>(a.start, b.start);
    const Address hi = std::min(a.end(), b.end());
    for (Address at = lo; at < hi; ++at)
        if (differ(uint64_t(at))) return uint64_t(at);
    return std::nullopt;
}

std::optional<uint64_t> first_byte_difference(const Span& a, const Span& b) {
    return first_difference(a, b, [&](uint64_t at) { return byte_at(a, at) != byte_at(b, at); });
}

// A whole write's replacement is as long as its guard; a sparse write's fields are non-empty,
// inside the guard, ascending and disjoint.
bool well_formed(const ModResolution::Write& w) {
    const uint64_t guard = w.expected.size();
    if (guard == 0) return false;
    if (w.fields.empty()) return w.replace.size() == guard;
    if (!w.replace.empty()) return false;
    uint64_t previous_end = 0;
    for (const ModResolution::Write::Field& f : w.fields) {
        if (f.bytes.empty() || f.offset > guard || f.bytes.size() > guard - f.offset) return false;
        if (f.offset < previous_end) return false;
        previous_end = f.offset + f.bytes.size();
    }
    return true;
}

bool same_fields(const ModResolution::Write& a, const ModResolution::Write& b) {
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// The first address where two writes that both own it disagree: the earlier write's spans in
// order, inside each the later write's spans in order, inside each intersection ascending; the
// guards are compared before the owned bytes.
std::optional<uint64_t> write_overlap_mismatch(const ModResolution::Write& earlier, const ModResolution::Write& later) {
    const Span eg = guard_of(earlier), lg = guard_of(later);
    for (const Span& e : owned_spans(earlier)) {
        for (const Span& l : owned_spans(later)) {
            const auto at = first_difference(
                e, l, [&](uint64_t a) { return byte_at(eg, a) != byte_at(lg, a) || byte_at(e, a) != byte_at(l, a); });
            if (at) return at;
        }
    }
    return std::nullopt;
}

class CollisionCheck {
public:
    explicit CollisionCheck(ModResolution& plan) : plan_(plan) {}

    void plugins() {
        std::vector<ModResolution::Plugin> kept;
        for (ModResolution::Plugin& p : plan_.plugins) {
            const auto k = std::find_if(kept.begin(), kept.end(), [&](const auto& x) { return x.id == p.id; });
            if (k == kept.end()) {
                kept.push_back(std::move(p));
            } else if (k->package != p.package || k->feature != p.feature) {
                report(" collides at ", "plugin:" + p.id, p.package, p.feature, k->package, k->feature);
            }
        }
        plan_.plugins = std::move(kept);
    }

    void writes() {
        std::vector<ModResolution::Write> kept;
        for (ModResolution::Write& w : plan_.writes) {
            if (!well_formed(w)) {
                plan_.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
                continue;
            }
            if (write_passes(w, kept)) kept.push_back(std::move(w));
        }
        plan_.writes = std::move(kept);
    }

    void overlays() {
        std::vector<ModResolution::Overlay> kept;
        for (ModResolution::Overlay& o : plan_.overlays)
            if (overlay_passes(o, kept)) kept.push_back(std::move(o));
        plan_.overlays = std::move(kept);
    }

private:
    bool write_passes(const ModResolution::Write& w, const std::vector<ModResolution::Write>& kept) {
        for (const ModResolution::Write& k : kept) {
            if (k.target != w.target) continue;
            // The same bytes from another owner: one write serves both.
            if (k.offset == w.offset && k.expected == w.expected && k.replace == w.replace && same_fields(k, w))
                return false;
            if (const auto at = first_byte_difference(guard_of(k), guard_of(w))) {
                report(" has an incompatible guard at ", overlap_resource(w.target, *at), w.package, w.feature,
                       k.package, k.feature);
                return false;
            }
            if (const auto at = write_overlap_mismatch(k, w)) {
                report(" collides at ", overlap_resource(w.target, *at), w.package, w.feature, k.package, k.feature);
                return false;
            }
        }
        return true;
    }

    bool overlay_passes(const ModResolution::Overlay& o, const std::vector<ModResolution::Overlay>& kept) {
        const Span range{o.offset, o.payload.size(), o.payload.data()};
        // Only the bytes a write owns are compared; its guard describes the stock disc, which
        // the overlay replaces.
        for (const ModResolution::Write& k : plan_.writes) {
            if (k.target != o.target) continue;
            for (const Span& s : owned_spans(k)) {
                if (const auto at = first_byte_difference(s, range)) {
                    report(" collides at ", overlap_resource(o.target, *at), o.package, o.feature, k.package,
                           k.feature);
                    return false;
                }
            }
        }
        for (const ModResolution::Overlay& k : kept) {
            if (k.target != o.target) continue;
            const Span other{k.offset, k.payload.size(), k.payload.data()};
            if (std::min(range.end(), other.end()) <= std::max<Address>(range.start, other.start)) continue;
            if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256) return false;
            if (const auto at = first_byte_difference(other, range)) {
                report(" collides at ", overlap_resource(o.target, *at), o.package, o.feature, k.package, k.feature);
                return false;
            }
        }
        return true;
    }

    void report(const char* verb, std::string resource, const std::string& package, const std::string& feature,
                const std::string& other_package, const std::string& other_feature) {
        ModResolution::Diagnostic d;
        d.message = package + "/" + feature + verb + resource + " with " + other_package + "/" + other_feature;
        d.resource = std::move(resource);
        d.package = package;
        d.feature = feature;
        d.other_package = other_package;
        d.other_feature = other_feature;
        plan_.errors.push_back(d.message);
        plan_.diagnostics.push_back(std::move(d));
    }

    ModResolution& plan_;
};

}  // namespace

void check_plan_collisions(ModResolution& plan) {
    CollisionCheck check(plan);
    check.plugins();
    check.writes();  // before the overlays, which are compared only with the writes that stay
    check.overlays();
}

}  // namespace VantrelixV4
