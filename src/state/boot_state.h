// Machine snapshot: the one byte format in which the whole console is saved and restored.
//
// A snapshot is a 36-byte header (magic "BXSP", version, the identity words of the BIOS, game and
// translation it belongs to) followed by sections, each a 16-byte head {id, compressed flag, u64
// length} and its payload. Sections of 256 bytes or more are zlib-compressed (level 1) unless the
// snapshot is raw (the in-memory form the rollback self-check takes every few frames). The module
// knows the devices only through their snapshot triples; what is inside a device's section is
// that device's own layout.
//
// Loading is two-phase: every section is read, inflated and checked (length, presence, and the
// device's own acceptance, tried and undone) before anything is applied, so a bad snapshot is
// refused with the machine untouched. A device that still refuses while the snapshot is applied
// stops the process through psx_fatal_halt rather than resume a half-restored machine.
//
// Malformed input is an error, never a crash or a read out of bounds. Every operation returns 1
// on success and 0 on failure and never throws.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;
namespace vx::platform {
class AtomicFile;
}

enum : uint32_t {
    BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
    BOOT_STATE_VERSION = 5,
    BOOT_STATE_ABI_TAG = 21,
    BOOT_STATE_CODEGEN_VERSION = 10,
    BOOT_STATE_SECTION_COUNT = 16,
    BOOT_STATE_HEADER_BYTES = 36,
    BOOT_STATE_SECTION_HEAD_BYTES = 16,
    BOOT_STATE_MAX_BYTES = 64u << 20,  // largest snapshot, section or inflated section accepted
    BOOT_STATE_COMPRESS_MIN = 256,     // smaller sections are always stored as they are
    BOOT_STATE_CPU_BYTES = 524,        // 131 words: gpr, pc, hi, lo, cop0, gte_data, gte_ctrl
};

enum boot_state_section_id : uint32_t {
    BS_SEC_CPU = 1, BS_SEC_RAM = 2, BS_SEC_SCRATCHPAD = 3, BS_SEC_INTERRUPTS = 4, BS_SEC_TIMERS = 5,
    BS_SEC_CYCLES = 6, BS_SEC_GPU = 7, BS_SEC_VRAM = 8, BS_SEC_SPU = 9, BS_SEC_SPU_RAM = 10,
    BS_SEC_CDROM = 11, BS_SEC_DMA = 12, BS_SEC_SIO = 13, BS_SEC_DIRTY_RAM = 14, BS_SEC_MDEC = 15,
    BS_SEC_ICACHE = 16,
};

struct boot_state_header {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;  // word sum of the BIOS image the snapshot was taken with
    uint32_t entry_pc;       // the game's entry point
    uint32_t codegen_hash;   // identity of the translated code (k_psx_codegen_hash)
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t reserved;
};

// Where boot_state_save_to writes: a file, or a memory buffer that grows by doubling.
struct boot_state_sink {
    vx::platform::AtomicFile* file;  // null: append to the buffer below
    uint8_t* buf;                    // malloc'ed; owned by whoever set up the sink
    size_t len;
    size_t cap;
    int raw;                         // no compression, VRAM section through the mirror
};

extern "C" {

// Writes the header and the 16 sections. Flushes the batched cycles and brings every device to
// the present cycle first, so the sections describe one instant. 1 when every write succeeded;
// 0 at the first failure (what was written stays in the sink).
int boot_state_save_to(boot_state_sink* sink, CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
// Writes a snapshot to `path` through a temporary file in the same folder that is flushed and
// renamed over it: a failed save leaves any earlier file at `path` whole. 1 or 0; on failure `why`
// (when given, `why_size` bytes) says why: the step of the file write that failed with the
// system's message ("cannot write: No space left on device"), or that a section could not be built.
int boot_state_save(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path, char* why = nullptr,
                    size_t why_size = 0);
// Compressed (or raw) snapshot in a new malloc'ed buffer the caller frees. On failure both
// outputs are null and 0 and the result is 0; also 0 when an output pointer is missing.
int boot_state_save_buffer(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_len);
int boot_state_save_buffer_raw(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len);

// Writes one section: compressed (level 1) when the sink is not raw and the data holds 256 bytes
// or more, else stored as it is. 1 when every write succeeded.
int boot_state_write_section(boot_state_sink* sink, uint32_t id, const void* data, size_t length);

// Copies the nine header words; 0 (and a zeroed header) for a missing or short buffer.
int boot_state_parse_header(const uint8_t* data, size_t len, boot_state_header* out);
// 1 when this system may load the snapshot with this BIOS and game. Otherwise 0, and `reason`
// (when given) receives every reason, joined by ",", cut at its size.
int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size);
// Checks the whole snapshot, then applies it to the machine and `ctx`. 1 on success; 0 with the
// machine untouched when anything is wrong with the snapshot. Does not return when a device
// refuses its section after the checks passed (psx_fatal_halt).
int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* ctx);
// Reads the whole file and loads it as above; 0 with the machine untouched on any read failure.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx);

// The load of a snapshot the guest is to resume from: as boot_state_load_buffer, but the
// snapshot's PC must also satisfy `resume_ok`, checked before anything is applied. Returns
// BOOT_STATE_LOADED, BOOT_STATE_LOAD_FAILED, or BOOT_STATE_BAD_RESUME_PC with `bad_pc` set.
enum { BOOT_STATE_LOAD_FAILED = 0, BOOT_STATE_LOADED = 1, BOOT_STATE_BAD_RESUME_PC = 2 };
int boot_state_load_resumable(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                              CPUState* ctx, int (*resume_ok)(uint32_t pc), uint32_t* bad_pc);
// Why the last load refused by boot_state_load_resumable was refused (the check that failed, as
// reported on standard error); "" when the last load was not refused by a check.
const char* boot_state_last_refusal(void);
// Reads a whole snapshot file into a new malloc'ed buffer. A file that cannot be opened or has a
// size outside 36 bytes..64 MiB is reported on standard error; a short read fails silently.
int boot_state_read_file(const char* path, uint8_t** out, size_t* out_len);
// Reads a whole regular file of `min`..`max` bytes into a new malloc'ed buffer; 1 on success.
// `size` (when given) receives the file's size, or -1 when it is missing, not a regular file or
// cannot be opened.
int boot_state_read_whole(const char* path, size_t min, size_t max, uint8_t** out, size_t* out_len, long* size);

// Statistics of the last snapshot's VRAM section, and the mirror reset.
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

// One-shot capture written at game start (armed by nothing in this system).
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* ctx);
}
