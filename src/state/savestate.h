// Savestate slots and the safe-point protocol.
//
// Twelve slots (0..11 inside the system and in file names, 1..12 in messages) per game, BIOS and,
// for multi-disc sets, disc. Saves and loads are only requested from outside (hotkeys, the
// save-state menu, the debug server, start-up) and carried out later by savestate_poll, which the
// interrupt check calls at its safe point (no interrupt pending, no exception running). A save
// picks a PC at which the guest can be resumed and writes a machine snapshot and a thumbnail; a
// load restores the machine and restarts the guest from the scheduler's top level.
//
// Requests return 1 when queued and 0 when refused, printing one line when they refuse. Slot
// files are written through a temporary file that is renamed over the slot, so a failed save
// never loses the earlier good slot; a load is checked whole before it changes the machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

struct CPUState;

enum : uint32_t {
    SAVESTATE_SLOTS = 12,
    SAVESTATE_THUMB_MAGIC = 0x48545350u,  // "PSTH"
    SAVESTATE_THUMB_W = 128,
    SAVESTATE_THUMB_H = 96,
    SAVESTATE_THUMB_HEADER_BYTES = 12,
    SAVESTATE_SAVE_WAIT_MS = 2000,  // how long a save waits for a safe resume PC
};

extern "C" {

// ---- configuration (start-up) ----
// Disc number above 0 scopes the slot names to that disc ("_disc%d"); call before configure.
void savestate_set_disc_scope(int disc);
// Stores the identity words, sorts legacy files of `root` into per-BIOS folders, and builds and
// creates the slot folder (root + "/" + token; the root alone without a token; none without a
// root). Until this runs every request is refused.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

// ---- slot files (each answers 0 while not configured and for a slot above 11) ----
int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out);
// A new malloc'ed buffer holding the whole file (1 byte to 8 MiB); outputs null and 0 otherwise.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len);
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
int savestate_write_slot(int slot, const uint8_t* bytes, size_t len);
int savestate_capture_thumb(int slot);
// 1 when width x height is 128 x 96 and the thumbnail file is whole; copies its ARGB pixels.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// ---- requests ----
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t len);

// ---- the safe point ----
// Installs the state part's table in the machine (core/machine_hooks.h): this poll as the first
// safe-point listener and the boot-state capture at game start. savestate_configure and
// boot_state_set_capture call it.
void savestate_install_machine_hooks(void);
// Carries out a queued save, then a queued load. A good load does not return: the guest restarts
// at the restored PC. Returns at once when nothing is queued.
void savestate_poll(CPUState* ctx, uint32_t resume_pc);

// Brings the devices to the present cycle before a snapshot is taken at a safe point. Returns 1
// when the point is still safe: no interrupt became deliverable meanwhile (the check that called
// the poll would deliver it at once, which a restored machine resuming at the same PC would not).
// The sync may run a vblank and with it the frontend tick.
int savestate_sync_to_safe_point(CPUState* ctx);

// ---- status ----
int savestate_pending(void);
// Five JSON members without braces: generation, pending, last_ok, last_op, last_slot.
void savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

// Start-up: PSX_LOAD_SLOT naming a slot below 12 stages its load.
void savestate_stage_env_load(void);

// Forgets configuration, requests and status (tests).
void savestate_reset_for_tests(void);
// Tests: the millisecond clock a deferred save's wait is measured on; null (and the reset) go back
// to the host's monotonic tick.
void savestate_set_clock_for_tests(uint64_t (*now_ms)(void));
}
