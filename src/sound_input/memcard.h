// Memory-card image files: the two cards as raw 131,072-byte images (1,024 sectors of 128 bytes,
// no header) named "card%d.mcd", kept in memory while the game runs and written back to their
// files. Ports are 0 (port 1) and 1 (port 2).
//
// A missing file is created as a freshly formatted card. An existing file is never truncated or
// replaced unless it held a whole card: one that cannot be opened for reading, or that is not
// exactly 131,072 bytes, leaves that card absent for the run (the guest sees an empty port) and is
// reported on standard error. Every write replaces the file through a temporary file in the same
// directory that is flushed and renamed over it, so a crash mid-write never loses the card; a
// failed write keeps the card dirty (the next flush tries again) and is reported once until a
// write succeeds again. A card file that is a symbolic link is replaced at its target (the link
// stays); one with no write permission bit is never replaced: its changes stay in memory, reported
// once. A path too long for the slot is refused with a message and that card is absent.
// Emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t MEMCARD_SIZE = 131072;
constexpr int MEMCARD_SECTOR_SIZE = 128;
constexpr int MEMCARD_SECTORS = 1024;
// A slot's path buffer: 511 characters and the terminating NUL. A path of 512 characters or more
// is refused, never cut.
constexpr int MEMCARD_PATH_MAX = 512;

extern "C" {

// One slot's configuration, port 1 first: an explicit file (null or empty: "card%d.mcd" in the
// directory) and whether the slot holds a card at all.
struct memcard_slot_config {
    const char* path;
    int enabled;
};

// Describes a card file without loading it.
struct memcard_summary {
    int exists;
    int valid;        // exactly 131,072 bytes starting "MC"
    int used_blocks;
    int total_blocks;  // always 15
    uint8_t used[15];  // per block 1..15
    int64_t mtime;
    int64_t bytes_read;
};

// Loads or creates both cards. `dir` (may be null or empty) is created with its parents; `slots`
// null counts as both slots enabled without explicit paths.
void memcard_init_slots(const char* dir, const memcard_slot_config* slots);
void memcard_init(const char* dir);
// Copies 128 bytes out of / into a present card; 0, or -1 for a bad port, an absent card or a
// sector outside 0..1023. A write marks the card dirty.
int memcard_read_sector(int port, int sector, uint8_t* out128);
int memcard_write_sector(int port, int sector, const uint8_t* in128);
// Writes a dirty card that has a file; on failure the card stays dirty.
void memcard_flush(int port);
void memcard_flush_all(void);
int memcard_is_present(int port);
// Path, first two image bytes, present and dirty; null outputs are skipped. -1 for a bad port.
int memcard_debug_info(int port, const char** path, uint8_t* first2, int* present, int* dirty);
// Copies up to `length` image bytes from `offset`, never past the end; returns the bytes copied
// (0 for a bad port, an absent card, a null output, length 0 or an offset past the image).
uint32_t memcard_debug_read_buffer(int port, uint32_t offset, uint32_t length, uint8_t* out);
// Fills `out` (131,072 bytes) with a freshly formatted card.
void memcard_format(uint8_t* out);
// Writes a freshly formatted card to `path`; 0, or -1 for an empty path or a failed write.
int memcard_format_file(const char* path);
int memcard_export_raw(int port, uint8_t* out);
// Replaces the image of a slot that has a file and writes it at once; -1 for a bad port, a null
// input or a slot without file.
int memcard_import_raw(int port, const uint8_t* in);
// Moves both cards to "card%d.mcd" in `dir` (created) and writes them there; -1 for an empty dir.
int memcard_rebind_dir(const char* dir);
// Replaces each slot's path with a non-empty given one, without touching the images.
int memcard_rebind_paths(const char* path1, const char* path2);
// Re-reads both images from their files (same rules as at start-up, without creating any).
int memcard_reload_bound(void);
// -1 for a null output, else 0.
int memcard_summary_path(const char* path, memcard_summary* out);
}
