// Disc sector patches of the committed plan (see mod_disc_patch.h).
//
// A plan's disc changes live in two address spaces: disc_raw, where byte o is byte o mod 2,352 of
// raw sector o / 2,352, and disc_user, where byte o is byte o mod 2,048 of the user data of sector
// o / 2,048. At commit each write is listed under the sector of its first byte (manifests keep a
// disc write inside one sector) and each overlay under every sector it touches, so that a read
// looks up only its own LBA. A read is patched in one pass over its address space: all guards of
// the sector first, then the writes, then the overlays (an overlay covering a written byte wins).
// A raw read of a Mode 2 Form 1 sector gets a second pass over its data field in user-data space,
// so it carries the same user-data patches as a 2,048-byte read of that sector.
//
// The routine runs on every sector read: with no disc patches its cost is three flag tests and
// two lookups in empty maps, and it never allocates.
#include "mod_runtime/mod_disc_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/cd_sector.h"
#include "mod_runtime/mod_runtime_state.h"

namespace VantrelixV4 {
namespace {

constexpr uint64_t kRawSector = cd::kRawSectorSize;
constexpr uint64_t kUserSector = cd::kUserDataSize;
constexpr size_t kForm1DataField = cd::kMode2DataOffset;
// A raw buffer longer than this holds sync, header, subheader and the whole data field of a Mode 2
// Form 1 sector.
constexpr size_t kRawHeadAndData = kForm1DataField + cd::kUserDataSize - 1;
constexpr size_t kModeByte = 15;     // header: the sector's mode
constexpr size_t kSubmodeByte = 18;  // subheader: file, channel, submode, coding
constexpr uint8_t kSubmodeForm2 = 0x20;

const std::vector<uint64_t>* listed(const ModSectorIndex& index, uint32_t lba) {
    const auto it = index.find(lba);
    return it == index.end() ? nullptr : &it->second;
}

// One buffer in one address space: `len` bytes from byte address `pos`.
struct PassView {
    uint8_t* buf;
    uint64_t pos;
    uint64_t end;
};

// A write takes part when it is of the pass's kind and its whole guard lies in the buffer.
bool takes_part(const ModResolution::Write& w, ModPatchTarget kind, const PassView& v) {
    return w.target == kind && w.offset >= v.pos && w.offset <= v.end && w.expected.size() <= v.end - w.offset;
}

// Patches one buffer in `kind`'s space. False when a guard failed: the plan is then rejected and
// nothing of this pass is applied. The buffer starts at the sector's first byte whatever its
// length, so a shorter buffer only sees less of the sector.
bool patch_pass(RuntimeMods& s, ModPatchTarget kind, uint32_t lba, uint8_t* buf, uint64_t len, bool& changed) {
    const bool raw = kind == ModPatchTarget::disc_raw;
    const uint64_t pos = uint64_t(lba) * (raw ? kRawSector : kUserSector);
    const PassView v{buf, pos, pos + len};

    if (const std::vector<uint64_t>* writes = listed(raw ? s.raw_write_index : s.cooked_write_index, lba)) {
        for (const uint64_t i : *writes) {
            const ModResolution::Write& w = s.active.writes[i];
            if (!takes_part(w, kind, v)) continue;
            if (std::memcmp(buf + (w.offset - v.pos), w.expected.data(), w.expected.size()) != 0) {
                std::fprintf(stderr,
                             "vantrelix: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             s.active.fingerprint.c_str(), lba, size_t(w.offset - v.pos));
                s.disc_plan_rejected = true;
                return false;
            }
        }
        for (const uint64_t i : *writes) {
            const ModResolution::Write& w = s.active.writes[i];
            if (!takes_part(w, kind, v)) continue;
            // One captured pointer keeps the callable in std::function's own storage: no allocation.
            for_each_owned_span(w, [&v](uint64_t start, uint64_t length, const uint8_t* bytes) {
                std::memcpy(v.buf + (start - v.pos), bytes, size_t(length));
            });
            changed = true;
        }
    }

    if (const std::vector<uint64_t>* overlays = listed(raw ? s.raw_overlay_index : s.cooked_overlay_index, lba)) {
        for (const uint64_t j : *overlays) {
            const ModResolution::Overlay& o = s.active.overlays[j];
            const uint64_t start = o.offset, stop = o.offset + o.payload.size();
            const uint64_t lo = std::max(start, v.pos), hi = std::min(stop, v.end);
            if (lo >= hi) continue;
            std::memcpy(buf + (lo - v.pos), o.payload.data() + (lo - start), size_t(hi - lo));
            changed = true;
        }
    }
    return true;
}

void list_under(ModSectorIndex& index, uint64_t lba, uint64_t position) {
    index[uint32_t(lba)].push_back(position);  // keys are the LBA truncated to 32 bits
}

}  // namespace

void mod_runtime_install_plan(RuntimeMods& s, ModResolution plan) {
    s.active = std::move(plan);
    s.raw_write_index.clear();
    s.cooked_write_index.clear();
    s.raw_overlay_index.clear();
    s.cooked_overlay_index.clear();
    for (size_t i = 0; i < s.active.writes.size(); ++i) {
        const ModResolution::Write& w = s.active.writes[i];
        if (w.target == ModPatchTarget::disc_raw) list_under(s.raw_write_index, w.offset / kRawSector, i);
        if (w.target == ModPatchTarget::disc_user) list_under(s.cooked_write_index, w.offset / kUserSector, i);
    }
    for (size_t j = 0; j < s.active.overlays.size(); ++j) {
        const ModResolution::Overlay& o = s.active.overlays[j];
        if (o.payload.empty()) continue;  // a plan never holds one; nothing to list
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? kRawSector : kUserSector;
        ModSectorIndex& index = raw ? s.raw_overlay_index : s.cooked_overlay_index;
        const uint64_t last = (o.offset + o.payload.size() - 1) / size;
        for (uint64_t lba = o.offset / size; lba <= last; ++lba) list_under(index, lba, j);
    }
}

}  // namespace VantrelixV4

extern "C" void mod_runtime_enable_disc_patches(void) {
    VantrelixV4::RuntimeMods& s = VantrelixV4::mod_runtime_state();
    if (!s.initialized) return;
    s.disc_patches_enabled = true;
}

extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    using namespace VantrelixV4;
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || !s.disc_patches_enabled || s.disc_plan_rejected) return 0;
    if (!buffer || length == 0) return 0;
    bool changed = false;
    if (!raw) {
        patch_pass(s, ModPatchTarget::disc_user, lba, buffer, length, changed);
        return changed;
    }
    // Decided on the sector as read, before any patch of the raw pass.
    const bool form1_data = length > kRawHeadAndData && buffer[kModeByte] == 2 &&
                            (buffer[kSubmodeByte] & kSubmodeForm2) == 0;
    if (patch_pass(s, ModPatchTarget::disc_raw, lba, buffer, length, changed) && form1_data)
        patch_pass(s, ModPatchTarget::disc_user, lba, buffer + kForm1DataField, kUserSector, changed);
    return changed;
}
