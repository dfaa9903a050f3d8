// Savestate slots and the safe-point protocol (see savestate.h).
//
// The module is three layers: configuration and slot file names; slot file operations (snapshot,
// thumbnail, legacy sorting), all of which replace files through AtomicFile; and the request
// queue that savestate_poll works off at the guest's safe point. The poll's load path holds no
// object with a destructor when it restarts the guest, since psx_scheduler_resume_at leaves by a
// long jump.
#include "state/savestate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/snapshot_section.h"
#include "core/traps.h"
#include "gpu/gpu.h"
#include "platform/host_clock.h"
#include "platform/host_paths.h"
#include "state/after_restore.h"
#include "state/boot_state.h"
#include "state/host_osd.h"
#include "state/psx_netplay.h"
#include "state/state_env.h"

namespace {

// Size of the path buffers below. snprintf cuts a longer path instead of overrunning, and
// functions that append to a stored path use larger buffers.
constexpr size_t k_path_max = 512;
// Ceiling of 8 MiB handed to the whole-file read in savestate_read_slot.
constexpr size_t k_read_slot_max = 8u << 20;
constexpr uint32_t k_thumb_pixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
// Neither address is accepted as a resume PC, whether a snapshot is being written
// (usable_resume_pc) or restored (restored_pc_ok).
constexpr uint32_t k_exception_vector_rom = 0xBFC00180u, k_exception_vector_ram = 0x80000080u;
// Once this file is in the root folder, the legacy sorting is skipped there on later starts.
const char k_legacy_marker[] = ".pst_bios_isolated";

// The thumbnail file: "PSTH", width and height, then the pixels row by row as ARGB words.
struct ThumbHead {
    uint32_t magic, width, height;
};

// One field list serves for counting, writing and reading, so the size, the writer and the reader
// cannot drift apart. The order of the calls is the file layout; changing it makes existing
// thumbnails unreadable.
constexpr void thumb_walk(SectionCursor& c, ThumbHead& h, uint32_t* pixels) {
    c.field(h.magic), c.field(h.width), c.field(h.height);
    c.fields(pixels, k_thumb_pixels);
}

// The size comes from running the same walk with a counting cursor at compile time. The assertion
// below ties it to the header size in the public interface plus four bytes per pixel.
constexpr size_t k_thumb_bytes = section_bytes([](SectionCursor& c) {
    ThumbHead h{};
    thumb_walk(c, h, nullptr);  // counting reads no pixel
});
static_assert(k_thumb_bytes == SAVESTATE_THUMB_HEADER_BYTES + 4 * k_thumb_pixels);

// ---- configuration ----
int s_configured = 0;
char s_root[k_path_max] = {};
char s_bios_token[32] = {};
char s_dir[k_path_max] = {};
char s_disc_token[16] = {};
// An s_openbios_wordsum of 0 means no such checksum is known; the legacy sorting then matches no
// file against it.
uint32_t s_bios_checksum = 0, s_entry_pc = 0, s_openbios_wordsum = 0;

// ---- requests and status ----
int s_save_pending = -1, s_load_pending = -1;
// The machine asks whether a request waits through a flag (machine_hooks.h), raised only once the
// safe-point poll that carries requests out is installed; called after every change of either.
bool s_poll_installed = false;
void publish_pending() {
    g_psx_safe_point_waiting = s_poll_installed && (s_save_pending >= 0 || s_load_pending >= 0);
}
// Slot whose wait for a safe resume PC is being timed from s_save_defer_t0, or -1 when no wait is
// running. It is separate from s_save_pending, which stays set during the wait.
int s_save_defer_slot = -1;
uint64_t s_save_defer_t0 = 0;
// A malloc'd copy owned by this module and released through drop_blob. While it is non-null,
// poll_load restores from it and ignores the slot file.
uint8_t* s_load_blob = nullptr;
size_t s_load_blob_len = 0;
uint32_t s_last_save_pc = 0;
// One-shot results: the savestate_take_ functions return and clear them, and queueing a new
// request of the same kind resets them too.
int s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
// Goes up by one with each finished request, good or bad, so someone polling the status can tell a
// new result from an old one with the same values.
uint32_t s_status_generation = 0;
int s_status_pending = 0, s_status_last_ok = 0, s_status_last_load = 0, s_status_last_slot = -1;
uint64_t (*s_clock_ms)(void) = nullptr;  // tests only; null is the host's tick

uint64_t now_ms() { return s_clock_ms ? s_clock_ms() : vx::platform::host_tick_ms(); }

// Also false before savestate_configure has run, so callers need no separate check.
bool slot_ok(int slot) { return s_configured && slot >= 0 && slot < int(SAVESTATE_SLOTS); }

// Null is copied as an empty string; text that is too long is cut, and the result is terminated as
// long as size is not 0.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Stops at one character so that the root folder "/" survives: "/saves//" becomes "/saves", while
// "/" stays as it is.
void trim_separators(char* p) {
    size_t n = std::strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = '\0';
}

bool is_dir(const char* p) {
    struct stat st;
    return ::stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}
bool file_exists(const char* p) {
    struct stat st;
    return ::stat(p, &st) == 0;
}

// Creates the folder and its parents; failures are left for the later file operation to report.
void ensure_dir(const char* path) {
    char p[k_path_max];
    copy_text(p, sizeof p, path);
    trim_separators(p);
    const size_t n = std::strlen(p);
    // Starts at 1 because a leading separator has no folder name before it. For "/a/b" the loop
    // creates "/a" and the call after it creates "/a/b".
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != '/' && p[i] != '\\') continue;
        if (p[i - 1] == ':') continue;  // a drive letter's own separator
        // The string is cut here for a moment so that mkdir sees just the parent, then joined
        // again. A backslash comes back as a forward slash.
        p[i] = '\0';
        ::mkdir(p, 0755);
        p[i] = '/';
    }
    if (n) ::mkdir(p, 0755);
}

// "state_" + 1..8 hex digits + optional "_disc<n>" + "_slot" + 2 digits + ".pst". With
// `with_disc` false only names without a disc token match.
bool legacy_name(const char* name, bool allow_disc_token, bool* has_disc_token) {
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    // The scan runs to nine digits, not eight, so that a name with too many is noticed and refused
    // instead of being matched on its first eight.
    int hex = 0;
    while (hex < 9 && std::isxdigit(static_cast<unsigned char>(p[hex]))) ++hex;
    if (hex < 1 || hex > 8) return false;
    p += hex;
    bool disc = false;
    if (std::strncmp(p, "_disc", 5) == 0) {
        const char* q = p + 5;
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        // "_disc" must be followed by at least one digit; "state_1F_disc_slot03.pst" is refused.
        if (q == p + 5) return false;
        disc = true;
        p = q;
    }
    // Written before the slot part is checked, so the value means something only when the function
    // returns true.
    if (has_disc_token) *has_disc_token = disc;
    if (disc && !allow_disc_token) return false;
    // The tests run left to right and stop at the first mismatch, so a short name is not read past
    // its terminator. "state_1F_slot03.pst" passes; a one-digit slot or any text after ".pst" does
    // not.
    return std::strncmp(p, "_slot", 5) == 0 && std::isdigit(static_cast<unsigned char>(p[5])) &&
           std::isdigit(static_cast<unsigned char>(p[6])) && std::strcmp(p + 7, ".pst") == 0;
}

// Legacy slot files lay directly in the root; they are sorted once into a folder per BIOS, by
// the BIOS checksum in their header.
void migrate_legacy_pst_by_bios(const char* root) {
    if (!root[0]) return;
    char marker[k_path_max + 32];
    std::snprintf(marker, sizeof marker, "%s/%s", root, k_legacy_marker);
    // The marker makes the sorting a one-time step per root: a legacy file put there later stays
    // where it is.
    if (file_exists(marker)) return;
    ensure_dir(root);
    int moved = 0, skipped = 0;
    if (DIR* d = ::opendir(root)) {
        while (const dirent* e = ::readdir(d)) {
            // Names with a disc token are left alone, as are files that do not follow the slot
            // naming.
            if (!legacy_name(e->d_name, false, nullptr)) continue;
            char src[k_path_max * 2];
            std::snprintf(src, sizeof src, "%s/%s", root, e->d_name);
            if (is_dir(src)) continue;
            // Read without opening anything but a regular file: a FIFO here must not stall start-up.
            const vx::platform::FileRead head = vx::platform::read_regular_file(src, 12);
            bool openbios = false;
            if (head.status == vx::platform::ReadStatus::ok && head.bytes.size() >= 12) {
                // The header's first three words: magic, version, BIOS checksum.
                uint32_t magic = 0, version = 0, bios_checksum = 0;
                SectionCursor c = SectionCursor::reader(head.bytes.data(), 12);
                c.field(magic), c.field(version), c.field(bios_checksum);
                // All three must hold: a known magic, the current version and a checksum equal to
                // a non-zero s_openbios_wordsum. Everything else, including a file that is too
                // short or cannot be read, falls to the other folder.
                openbios = magic == BOOT_STATE_MAGIC && version == BOOT_STATE_VERSION && s_openbios_wordsum != 0 &&
                           bios_checksum == s_openbios_wordsum;
            }
            char dir[k_path_max * 2], dst[k_path_max * 3];
            std::snprintf(dir, sizeof dir, "%s/%s", root, openbios ? "openbios" : "scph1001");
            ensure_dir(dir);
            std::snprintf(dst, sizeof dst, "%s/%s", dir, e->d_name);
            // The target is tested first because rename would replace an existing file. A file
            // whose name is already taken stays in the root and counts as skipped.
            if (!file_exists(dst) && std::rename(src, dst) == 0) ++moved;
            else ++skipped;
        }
        ::closedir(d);
    }
    char text[96];
    // The longest text is 31 + 17 + 19 = 67 characters with ten-digit counts, so it fits in 96 and
    // n can serve as the byte count of the write below.
    const int n = std::snprintf(text, sizeof text, "vantrelix-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written even when files were skipped, so those are not tried again. If this write fails, the
    // next start repeats the sorting, which does no harm to files already moved.
    vx::platform::write_file_atomic(marker, text, size_t(n));
    if (moved || skipped)
        std::printf("vantrelix: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root);
}

// Why the slot file at `path` was refused, for the LOAD FAILED line: the read that failed (null
// `buf`) or the check of the snapshot that did.
std::string slot_refusal(const char* path, const uint8_t* buf) {
    if (!buf) {
        // The failed read left no reason behind, so the file is looked at again for its status and
        // size. If it reads well and is not too short, being too large is the explanation left.
        const vx::platform::FileRead f = vx::platform::read_regular_file(path, 0);
        if (f.status != vx::platform::ReadStatus::ok) return vx::platform::read_failure_reason(f);
        if (f.size < BOOT_STATE_HEADER_BYTES)
            return "the file has " + std::to_string(f.size) + " bytes, fewer than a savestate header's " +
                   std::to_string(unsigned(BOOT_STATE_HEADER_BYTES));
        return "the file has " + std::to_string(f.size) + " bytes, more than a savestate can have";
    }
    // The text belongs to the most recent snapshot check, so this has to run before another check
    // replaces it.
    const char* why = boot_state_last_refusal();
    return why[0] ? why : "the snapshot could not be restored";
}

// The slot files' temporaries left by runs killed mid-save ("state_..._slotNN.pst" and ".thumb").
void remove_stale_slot_temporaries(void) {
    // The filter gets the name a temporary was meant to become and accepts slot files and
    // thumbnails, so temporaries of other files in the folder are left alone.
    vx::platform::remove_stale_temporaries(s_dir, [](std::string_view target) {
        return target.starts_with("state_") && (target.ends_with(".pst") || target.ends_with(".thumb"));
    });
}

// Called when a disc token is set: slot names then carry the token, and files without one no
// longer match any slot. Without a token the same names are the regular ones.
void note_unscoped_legacy_states(void) {
    int count = 0;
    if (DIR* d = ::opendir(s_dir[0] ? s_dir : ".")) {
        while (const dirent* e = ::readdir(d))
            if (legacy_name(e->d_name, false, nullptr)) ++count;
        ::closedir(d);
    }
    if (count > 0)
        std::printf("vantrelix: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                    "which disc they were taken on, so rename with the disc token to use one.\n",
                    count, s_dir);
}

// With folder "/s", entry PC 0x80010000, disc 2 and slot 3 this gives
// "/s/state_80010000_disc2_slot03.pst". An empty folder gives a name relative to the working
// directory. The slot is not checked here; callers use slot_ok first.
void slot_file(int slot, const char* ext, char* buf, size_t size) {
    std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc, s_disc_token, slot,
                  ext);
}

// ---- request and result bookkeeping ----

void finish(bool is_load, bool ok) {
    ++s_status_generation;
    s_status_pending = 0;
    s_status_last_ok = ok ? 1 : 0;
    s_status_last_load = is_load ? 1 : 0;
}

// The thumbnail is taken right after a successful write, so it shows the display at the time of
// the save. Its own failure is ignored and does not turn the save into a failed one.
void note_save_result(int slot, uint32_t pc, bool ok) {
    s_last_save_pc = ok ? pc : 0;
    s_save_failed = ok ? 0 : 1;
    if (ok) savestate_capture_thumb(slot);
    finish(false, ok);
}

// May be called with nothing staged, since free accepts null; clearing the pointer also sends
// poll_load back to slot files.
void drop_blob(void) {
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Records the request and nothing more; the snapshot is written by poll_save. There is room for
// one save, so a second request before the poll replaces the first.
int queue_save(int slot) {
    if (!s_configured) {
        std::printf("savestate: not configured\n");
        return 0;
    }
    if (slot < 0 || slot >= int(SAVESTATE_SLOTS)) return 0;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Ends any wait still being timed, so a repeated request gets the full waiting time again.
    s_save_defer_slot = -1;
    s_save_pending = slot;
    publish_pending();
    s_status_pending = 1;
    s_status_last_load = 0;
    s_status_last_slot = slot;
    return 1;
}

int queue_load(int slot) {
    if (!s_configured) {
        std::printf("savestate: not configured\n");
        return 0;
    }
    if (slot < 0 || slot >= int(SAVESTATE_SLOTS)) return 0;
    // Refused here so the caller learns at once; poll_load tests the same condition again before
    // it restores.
    if (!psx_hle_scheduler_enabled()) {
        std::printf("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
        return 0;
    }
    s_load_pending = slot;
    publish_pending();
    s_status_last_slot = slot;
    s_load_failed = 0;
    s_load_completed = 0;
    s_status_pending = 1;
    s_status_last_load = 1;
    return 1;
}

// Guards the ordinary request functions. The _protocol variants skip it, which lets them queue
// requests while netplay is active.
int netplay_refuses(void) {
    if (!psx_netplay_active()) return 0;
    std::printf("savestate: during netplay use host Shift+F / F (synced path)\n");
    return 1;
}

// ---- the poll ----

bool usable_resume_pc(uint32_t pc) {
    // The mask drops the top bit, so both 0 and 0x80000000 count as null. The address must also be
    // word aligned, differ from both exception vectors and be one the dispatcher can enter.
    return (pc & 0x7FFFFFFFu) != 0 && (pc & 3) == 0 && pc != k_exception_vector_rom && pc != k_exception_vector_ram &&
           psx_is_dispatchable(pc);
}

// Handed to boot_state_load_resumable as its test of the stored PC. It accepts the same addresses
// as usable_resume_pc, and the two must stay in step, or a save could be written that the load
// then refuses.
int restored_pc_ok(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != k_exception_vector_ram &&
           pc != k_exception_vector_rom;
}

void print_unsafe(const char* head, int slot, const CPUState* ctx, uint32_t hint) {
    std::printf("%s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X sticky=0x%08X "
                "ra=0x%08X safe=%d site=%d)\n",
                head, slot, hint, ctx ? ctx->pc : 0, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                psx_netplay_rb_sticky_bb_pc(), ctx ? ctx->gpr[PSX_REG_RA] : 0,
                ctx ? psx_irq_resume_context_snapshot_safe_at(ctx->pc) : 0, psx_irq_resume_context_snapshot_site());
}

// Part A: a queued save. Returns false while the save waits for a safe resume PC.
bool poll_save(CPUState* ctx, uint32_t hint) {
    // Devices first, while the request is still queued: a vblank the sync runs may restart the
    // guest (a self-check reload), and the save must then still be waiting.
    if (!savestate_sync_to_safe_point(ctx)) return false;
    // Read after the sync above, not before it, because the sync can run guest-visible events
    // while the request is still queued.
    const int slot = s_save_pending;
    // Tried in this order, and the first usable one wins. The interrupt context's PC counts only
    // while its site flag is set; otherwise a 0 stands in, which usable_resume_pc rejects.
    const uint32_t candidates[] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
        hint,
        ctx->pc,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        ctx->gpr[PSX_REG_RA],
    };
    uint32_t pc = 0;
    bool found = false;
    for (size_t i = 0; i < sizeof candidates / sizeof candidates[0] && !found; ++i) {
        if (usable_resume_pc(candidates[i])) {
            pc = candidates[i];
            found = true;
        }
    }
    // A usable address is not enough. Without a hint, it must name the same physical address as
    // the current PC: the mask drops the segment bits, so 0x80010000 and 0xA0010000 differ by
    // 0x20000000 and count as equal. In both cases the interrupt code must also call the address
    // safe.
    const bool safe = found && (hint != 0 || (ctx->pc != 0 && ((pc ^ ctx->pc) & 0x1FFFFFFFu) == 0)) &&
                      psx_irq_resume_context_snapshot_safe_at(pc);
    if (!safe) {
        const uint64_t now = now_ms();
        // True on the first refused poll for this slot: it starts the clock and prints once. Later
        // polls wait silently.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = now;
            print_unsafe("savestate: deferring", slot, ctx, hint);
        }
        // The request stays queued and the next poll tries again. Once SAVESTATE_SAVE_WAIT_MS has
        // passed, the save is given up and reported as failed.
        if (now - s_save_defer_t0 < SAVESTATE_SAVE_WAIT_MS) return false;
        s_save_pending = -1;
        publish_pending();
        s_save_defer_slot = -1;
        note_save_result(slot, 0, false);
        print_unsafe("savestate: SAVE FAILED", slot, ctx, hint);
        psx_frontend_on_savestate_notify(0, slot, 0);
        return true;
    }

    // Cleared before the write and the notification, so a failed write is not retried at each
    // poll, and a request queued from the notification is not wiped out afterwards.
    s_save_pending = -1;
    publish_pending();
    s_save_defer_slot = -1;
    if (hint == 0) std::printf("savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    char path[k_path_max + 64] = {};
    char why[160] = {};  // a failed save says why: a full disk, a folder without write permission, ...
    bool ok = false;
    if (slot_ok(slot)) {
        slot_file(slot, "pst", path, sizeof path);
        ensure_dir(s_dir);
        // The chosen PC goes into a copy, so the running guest keeps its own PC and carries on
        // undisturbed.
        CPUState copy = *ctx;
        copy.pc = pc;
        ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path, why, sizeof why) != 0;
    } else {
        std::snprintf(why, sizeof why, "%s", s_configured ? "no such slot" : "savestates are not configured");
    }
    // Comes before the notification so that the thumbnail and the status are already up to date
    // when the frontend hears of the save.
    note_save_result(slot, pc, ok);
    if (ok)
        std::fprintf(stderr, "savestate: SAVED slot %d @ pc=0x%08X -> %s\n", slot, pc, path);
    else
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s: %s\n", slot, pc, path, why);
    psx_frontend_on_savestate_notify(0, slot, ok ? 1 : 0);
    return true;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Part B: a queued load. Does not return when the load succeeds.
void poll_load(CPUState* ctx) {
    // The request is taken off the queue before anything is restored. A successful load does not
    // come back here, so clearing it later would leave it pending and load again at the next poll.
    const int slot = s_load_pending;
    s_load_pending = -1;
    publish_pending();
    const auto t0 = std::chrono::steady_clock::now();
    const bool from_blob = s_load_blob != nullptr;
    const char* suffix = from_blob ? " [blob]" : "";
    uint32_t bad_pc = 0;
    // Starts as failed, so the branches that never attempt a restore end in the common failure
    // exit below.
    int r = BOOT_STATE_LOAD_FAILED;
    if (!psx_hle_scheduler_enabled()) {
        // Fiber mode keeps guest threads on host stacks a restore cannot rebuild.
        std::printf("savestate: LOAD FAILED slot %d — the fiber scheduler (PSX_HLE_SCHEDULER=0) cannot restore states\n",
                    slot);
        // A staged blob is released here too; left in place, it would be picked up by a later
        // load.
        drop_blob();
    } else if (from_blob) {
        r = boot_state_load_resumable(s_load_blob, s_load_blob_len, s_bios_checksum, s_entry_pc, ctx, restored_pc_ok,
                                      &bad_pc);
        if (r == BOOT_STATE_LOAD_FAILED)
            std::printf("savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", s_load_blob_len, s_entry_pc);
        // Has to happen before the guest resumes, as nothing after the long jump would free it.
        // The same goes for the file buffer in the branch below.
        drop_blob();
    } else if (!slot_ok(slot)) {
        std::printf("savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
        char path[k_path_max + 64];
        slot_file(slot, "pst", path, sizeof path);
        uint8_t* buf = nullptr;
        size_t len = 0;
        const bool read = boot_state_read_file(path, &buf, &len) != 0;
        if (read) r = boot_state_load_resumable(buf, len, s_bios_checksum, s_entry_pc, ctx, restored_pc_ok, &bad_pc);
        // A refused resume PC is a result of its own with its own message further down, so this
        // line covers the other failures.
        if (r == BOOT_STATE_LOAD_FAILED)
            std::printf("savestate: LOAD FAILED slot %d %s: %s\n", slot, path,
                        slot_refusal(path, read ? buf : nullptr).c_str());
        std::free(buf);
    }
    if (r == BOOT_STATE_BAD_RESUME_PC)
        std::printf("savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, bad_pc, suffix);
    if (r != BOOT_STATE_LOADED) {
        // Nothing was applied: the guest goes on as it was.
        s_load_failed = 1;
        psx_frontend_on_savestate_notify(1, slot, 0);
        finish(true, false);
        return;
    }

    const auto t_boot = std::chrono::steady_clock::now();
    // This path does its own bookkeeping instead of calling finish, and all of it must be done
    // before psx_scheduler_resume_at, which does not return.
    ++s_status_generation;
    s_load_completed = 1;
    s_status_pending = 0;
    s_status_last_ok = 1;
    s_status_last_load = 1;
    after_restore_run({.path = AFTER_SAVESTATE_LOAD, .ctx = ctx});
    const auto t_end = std::chrono::steady_clock::now();
    // The first time covers reading and restoring the snapshot, the second the work of
    // after_restore_run, and the third is their sum.
    std::printf("savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
                ctx->pc, ms_between(t0, t_boot), ms_between(t_boot, t_end), ms_between(t0, t_end), suffix);
    std::fflush(stdout);
    psx_frontend_on_savestate_notify(1, slot, 1);
    // The PC comes from the restored state and has already passed restored_pc_ok.
    psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

extern "C" {

// Takes effect in slot names at once, but should precede savestate_configure, which reports files
// without a token only if one is set. Zero or a negative number removes the token. The largest int
// gives 5 + 10 characters plus the terminator, exactly the 16 bytes of the buffer.
void savestate_set_disc_scope(int disc) {
    if (disc > 0) std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc);
    else s_disc_token[0] = '\0';
}

void savestate_install_machine_hooks(void) {
    // Static because the installed pointer is used after this function has returned.
    static constexpr psx_savestate_ops k_savestates = {savestate_poll, boot_state_trigger_capture};
    psx_savestate_install(&k_savestates);
}

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_configured = 1;
    savestate_install_machine_hooks();
    s_poll_installed = true;
    publish_pending();
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    // The disc token is not cleared here, so a scope set beforehand stays in force.
    s_root[0] = s_dir[0] = s_bios_token[0] = '\0';
    // Without a root the module still counts as configured, and slot files go to the working
    // directory.
    if (!root || !root[0]) return;
    copy_text(s_root, sizeof s_root, root);
    trim_separators(s_root);
    // With a BIOS token the slots live in a subfolder of the root, and legacy files are sorted
    // first. Without one they lie in the root itself and no sorting takes place.
    if (bios_token && bios_token[0]) {
        copy_text(s_bios_token, sizeof s_bios_token, bios_token);
        // Must be set before the sorting below, which compares file headers with it.
        s_openbios_wordsum = openbios_wordsum;
        migrate_legacy_pst_by_bios(s_root);
        const int n = std::snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_bios_token);
        // If the joined path does not fit, the root is used in place of a cut folder name: a root
        // of 505 characters, the separator and an 8-character token make 514, over the limit of
        // 511.
        if (n < 0 || size_t(n) >= sizeof s_dir) copy_text(s_dir, sizeof s_dir, s_root);
        ensure_dir(s_dir);
        remove_stale_slot_temporaries();
        if (s_disc_token[0]) note_unscoped_legacy_states();
        return;
    }
    copy_text(s_dir, sizeof s_dir, s_root);
    ensure_dir(s_dir);
    remove_stale_slot_temporaries();
}

const char* savestate_dir(void) { return s_dir; }
const char* savestate_root_dir(void) { return s_root; }
const char* savestate_bios_token(void) { return s_bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

// Returns 0 and leaves the buffer untouched for a bad slot or before configuration. A 1 means the
// name could be formed, not that the file exists.
int savestate_slot_path(int slot, char* buf, size_t size) {
    if (!slot_ok(slot) || !buf || !size) return 0;
    slot_file(slot, "pst", buf, size);
    return 1;
}

int savestate_slot_exists(int slot) { return savestate_slot_mtime(slot, nullptr); }

// A slot counts as present only if it is a regular file that is not empty. The time is set to 0
// first, so a caller has a defined value on failure; a null out turns this into a plain existence
// test.
int savestate_slot_mtime(int slot, time_t* out) {
    if (out) *out = 0;
    char path[k_path_max + 64];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    if (out) *out = st.st_mtime;
    return 1;
}

// On success the caller owns the buffer and releases it with free, as savestate_slot_compatible
// does. The outputs are cleared first, so a failure leaves null and 0.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    char path[k_path_max + 64];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    return boot_state_read_whole(path, 1, k_read_slot_max, out, out_len, nullptr);
}

// Checks the slot against the configured BIOS checksum and entry PC without restoring it. The
// reason is "not_configured", "missing" or the text of the buffer check, and may be null if the
// caller does not want it.
int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    auto say = [&](const char* text) {
        if (reason && reason_size) std::snprintf(reason, reason_size, "%s", text);
        return 0;
    };
    if (!s_configured) return say("not_configured");
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &buf, &len)) return say("missing");
    const int ok = boot_state_check_buffer(buf, len, s_bios_checksum, s_entry_pc, reason, reason_size);
    std::free(buf);
    return ok;
}

// Stores the bytes as given, without checking that they form a valid snapshot; that test happens
// when the slot is loaded.
int savestate_write_slot(int slot, const uint8_t* bytes, size_t len) {
    if (!bytes || !len) return 0;
    if (!slot_ok(slot)) {
        std::printf("savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot, s_dir,
                    s_configured);
        return 0;
    }
    char path[k_path_max + 64];
    slot_file(slot, "pst", path, sizeof path);
    ensure_dir(s_dir);
    vx::platform::AtomicFile f;
    if (!f.open(path)) {
        std::printf("savestate: write_slot fopen('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    if (!f.write(bytes, len)) {
        std::printf("savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, size_t(0), len, std::strerror(errno));
        return 0;
    }
    // Success is reported only after this step, since a write error such as a full disk may not
    // show until the data is flushed or the file closed.
    if (!f.commit()) {
        std::printf("savestate: write_slot flush/close('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

int savestate_capture_thumb(int slot) {
    char path[k_path_max + 64];
    if (!slot_ok(slot)) return 0;
    slot_file(slot, "thumb", path, sizeof path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display without a usable size is sampled as 320 by 240, which also keeps the scaling below
    // from working with 0.
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    // Static to keep the large buffers off the stack, which means two captures must not run at the
    // same time.
    static uint32_t pixels[k_thumb_pixels];
    uint32_t* px = pixels;
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x) {
            // Picks one source pixel per thumbnail pixel without blending. For a 320 by 240
            // display, x = 64 gives 64 * 320 / 128 = 160 and y = 48 gives 48 * 240 / 96 = 120. The
            // divisors 128 and 96 must follow the thumbnail's size if that changes.
            const int sx = int((x * uint32_t(w)) >> 7), sy = int(y * uint32_t(h) / 96);
            *px++ = info.disabled ? 0xFF000000u : gpu_display_pixel_argb(&info, sx, sy) | 0xFF000000u;
        }
    static uint8_t file[k_thumb_bytes];
    ThumbHead head{SAVESTATE_THUMB_MAGIC, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H};
    SectionCursor c = SectionCursor::writer(file, sizeof file);
    thumb_walk(c, head, pixels);
    return vx::platform::write_file_atomic(path, file, sizeof file) ? 1 : 0;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    // There is no scaling: the caller must ask for exactly the stored size.
    if (!pixels || width != int(SAVESTATE_THUMB_W) || height != int(SAVESTATE_THUMB_H)) return 0;
    char path[k_path_max + 64];
    if (!slot_ok(slot)) return 0;
    slot_file(slot, "thumb", path, sizeof path);
    const vx::platform::FileRead r = vx::platform::read_regular_file(path, k_thumb_bytes);
    if (r.status != vx::platform::ReadStatus::ok) return 0;
    // Read aside: the caller's pixels change only for a whole thumbnail of the expected size.
    ThumbHead head{};
    std::vector<uint32_t> staged(k_thumb_pixels);
    SectionCursor c = SectionCursor::reader(r.bytes.data(), r.bytes.size());
    thumb_walk(c, head, staged.data());
    // A file that ends early or names another size is refused here, before the copy to the caller.
    if (!c.complete() || head.magic != SAVESTATE_THUMB_MAGIC || head.width != SAVESTATE_THUMB_W ||
        head.height != SAVESTATE_THUMB_H)
        return 0;
    std::memcpy(pixels, staged.data(), k_thumb_pixels * sizeof(uint32_t));
    return 1;
}

int savestate_request_save(int slot) { return netplay_refuses() ? 0 : queue_save(slot); }
int savestate_request_load(int slot) { return netplay_refuses() ? 0 : queue_load(slot); }
int savestate_request_save_protocol(int slot) { return queue_save(slot); }

int savestate_request_load_protocol(int slot) {
    // Without this, a blob staged earlier would be restored in place of the requested slot.
    drop_blob();
    return queue_load(slot);
}

int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t len) {
    if (!s_configured) {
        std::printf("savestate: load_blob — not configured\n");
        return 0;
    }
    if (!bytes || len < 1 || len > BOOT_STATE_MAX_BYTES) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::printf("savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
    // The copy is made before the old blob is dropped, so when memory runs out an earlier staged
    // load remains as it was.
    if (!copy) {
        std::printf("savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, bytes, len);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = len;
    s_load_failed = 0;
    s_load_completed = 0;
    // The 0 only marks a load as pending; poll_load sees the blob and opens no slot file. Messages
    // and the frontend notification then name slot 0.
    s_load_pending = 0;
    publish_pending();
    return 1;
}

// Flushes the batched cycles and brings the devices up to date before asking about interrupts,
// because that catching up can raise one. Returns non-zero when no interrupt is waiting for
// delivery; with one waiting, poll_save leaves its request queued.
int savestate_sync_to_safe_point(CPUState* ctx) {
    psx_cyc_batch_flush();
    psx_devices_mmio_sync();
    return !psx_interrupt_delivery_needed(ctx);
}

// A save goes before a load. If both are queued, the load waits until the save has been written or
// given up, so loading the slot being saved gets the new state.
void savestate_poll(CPUState* ctx, uint32_t resume_pc) {
    if (!ctx) return;
    if (s_save_pending >= 0 && !poll_save(ctx, resume_pc)) return;
    if (s_load_pending >= 0) poll_load(ctx);
}

// Looks at the requests alone, whereas the flag set by publish_pending also needs the poll to be
// installed.
int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }

// Writes the members without enclosing braces, so the caller has to place them inside a JSON
// object.
void savestate_status_json(char* buf, size_t size) {
    if (!buf || !size) return;
    std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                  s_status_last_slot);
}

// Reading clears the flag, so one load is reported once; the two functions below work the same
// way.
int savestate_take_load_completed(void) {
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}
int savestate_take_load_failed(void) {
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}
int savestate_take_save_failed(void) {
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

// Needs savestate_configure first, since an unconfigured request is refused. The load itself runs
// at a later poll.
void savestate_stage_env_load(void) {
    const char* v = vx::state::env_text("PSX_LOAD_SLOT");
    if (!v || !v[0]) return;
    char* end = nullptr;
    const long slot = std::strtol(v, &end, 10);
    // Text without a leading number is ignored, while "3abc" counts as 3. The range is tested on
    // the long, before the cast to int could change the value.
    if (end == v || slot < 0 || slot >= long(SAVESTATE_SLOTS)) return;
    if (savestate_request_load(int(slot))) std::printf("vantrelix: PSX_LOAD_SLOT=%d staged\n", int(slot));
}

void savestate_reset_for_tests(void) {
    s_configured = 0;
    s_root[0] = s_dir[0] = s_bios_token[0] = s_disc_token[0] = '\0';
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    // Called after both requests are cleared, so the machine's waiting flag drops with them. The
    // installed hooks and s_poll_installed are left as they are.
    publish_pending();
    drop_blob();
    s_last_save_pc = 0;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_status_generation = 0;
    s_status_pending = s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
    s_clock_ms = nullptr;
}

// Replaces the time source for the save's waiting period, so the timeout can be reached without
// real waiting. Passing null goes back to the host's clock.
void savestate_set_clock_for_tests(uint64_t (*clock_ms)(void)) { s_clock_ms = clock_ms; }
}
