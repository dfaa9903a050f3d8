// What the overlay loader reads about a shard before it loads any code: the shard file's name,
// its ".ranges" manifest, and the checks that a manifest entry describes guest code the CRC really
// covers.
//
// A manifest is untrusted text beside the shard: a malformed line, a range outside RAM or an entry
// that does not lie inside its own ranges makes the whole manifest invalid, never a crash or a
// read out of bounds, and the shard then stays unloaded (its code runs in the interpreter).
//
// Manifest lines ("\n" ended, a "\r" before it tolerated; whitespace is tab, VT, FF, CR, space):
//   P <pair id>            1..16 hex digits; what the shard's overlay_pair_id export returns
//   F <address> <crc>      one guest function: entry address and CRC-32 of its ranges' bytes
//   R <start> <length>     one RAM range of the latest F line (at most 16 per function)
//   # vantrelix overlay provenance hosted-v1 | orphan-v1
// Anything else is ignored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

constexpr int OVERLAY_MAX_RANGES = 16;

// One F line with its R lines.
struct overlay_manifest_entry {
    uint32_t addr;                        // entry address, KSEG0: (address & 0x1FFFFFFF) | 0x80000000
    uint32_t crc;                         // CRC-32 of the ranges' bytes, in manifest order
    uint8_t valid;                        // 1 once parsed
    uint8_t nranges;                      // 0..16
    uint32_t start[OVERLAY_MAX_RANGES];   // guest start addresses, as written
    uint32_t len[OVERLAY_MAX_RANGES];     // lengths in bytes
};

// Shard file names: "XXXXXXXX_XXXXXXXX.dll" or "XXXXXXXX_XXXXXXXX_XXXXXXXX.dll" (hex digits of
// either case). Returns 1 for a shard name and fills the first field (the region base) and the
// second (either pointer may be null); 0 for any other name.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* second);

// Reads one hex field led by whitespace at *cursor: 1..max_digits digits followed by whitespace
// or the end of the line. Returns 1 and advances the cursor past the digits; 0 otherwise.
int manifest_hex_field(const char** cursor, int max_digits, uint64_t* out);

// The strict structural check of one entry: valid, 1..16 ranges, a word-aligned KSEG0 RAM entry
// address, KSEG0 RAM range starts, word-multiple starts and lengths of at least 4 bytes ending at
// or below physical 0x200000, no range overlapping an earlier one, and the entry inside a range
// with at least one word after it. 1 when it passes.
int man_structurally_valid(const overlay_manifest_entry* e);

// 1 when the code in the ranges can be trusted as compiled: every jump and branch in them has its
// delay slot inside the ranges (so the CRC covered it), and no delay slot holds a jump, a branch or
// an instruction class the compiled code does not handle. Reads guest RAM; 0 when RAM is missing or
// a range is unaligned, outside RAM or shorter than a word.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int count);
}

// A parsed manifest.
struct overlay_manifest {
    std::vector<overlay_manifest_entry> entries;
    uint64_t pair = 0;    // the P value
    int has_pair = 0;     // a P line was present
    int provenance = 0;   // 0 none, 1 hosted-v1, 2 orphan-v1, -1 malformed or repeated
};

// Reads and validates the manifest at path. Returns true with at least one entry; false when the
// file is missing, not a regular file, empty of entries or invalid (out is then empty).
bool parse_manifest(const char* path, overlay_manifest* out);

// The text of a manifest: the P line when it has a pair id, the provenance line for kinds 1 and 2,
// then each entry's F line followed by its R lines; parse_manifest reads it back as it was. The
// compile job and the test shards write their manifests with it.
std::string overlay_manifest_text(const overlay_manifest& m);
