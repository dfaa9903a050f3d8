// Memory-card image files (see memcard.h for the rules on creating, refusing and rewriting them).
//
// The in-memory image is authoritative once loaded: the card protocol reads and writes sectors
// here and has every accepted write flushed to the file at once; the frontend flushes again at
// exit. A card file is only ever replaced whole, through the platform's atomic file writer, and
// only from a card that loaded completely (or was created fresh), so a file this module could not
// read is never touched. A card file that is a symbolic link is written beside the link's target
// and renamed onto it, so a card kept elsewhere gets every save; a card file without any write
// permission bit is the user's "read-only": it is never replaced, and its changes stay in memory.
// Paths longer than the slot holds are refused, never cut (a cut path would name another file).
#include "sound_input/memcard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "platform/host_paths.h"

namespace {

struct CardSlot {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];  // empty: the slot has no file
    int present;
    int dirty;
    bool write_error_reported;    // a failed write was reported and no write has succeeded since
};

CardSlot cards[2];

bool valid_port(int port) { return port == 0 || port == 1; }

// Sets the slot's path; a path the slot cannot hold whole is refused with a message (the slot is
// left as it was), since a cut path would name another file, the other card's for example.
bool set_path_text(int port, const char* path, int length) {
    CardSlot& c = cards[port];
    if (length < 0 || length >= int(sizeof c.path)) {
        std::fprintf(stderr, "vantrelix: memory card %d: the path %.60s... is longer than %d characters; running "
                     "without this card\n", port + 1, path, int(sizeof c.path) - 1);
        return false;
    }
    std::memcpy(c.path, path, size_t(length) + 1);
    return true;
}

bool set_path(int port, const char* path) {
    const char* p = path ? path : "";
    return set_path_text(port, p, int(std::strlen(p)));
}

bool set_path_in_dir(int port, const char* dir) {
    char p[MEMCARD_PATH_MAX];
    const int n = std::snprintf(p, sizeof p, "%s/card%d.mcd", dir, port + 1);
    return set_path_text(port, n < int(sizeof p) ? p : dir, n);
}

// Creates `dir` and its missing parents; failures (an existing directory) are ignored and surface
// only as card files that cannot be opened. A directory too long for a card path is left alone:
// its cards are refused anyway.
void memcard_ensure_dir(const char* dir) {
    char p[MEMCARD_PATH_MAX];
    if (std::snprintf(p, sizeof p, "%s", dir) >= int(sizeof p)) return;
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = '\0';
    if (n == 0) return;
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != '/' && p[i] != '\\') continue;
        if (i == 2 && p[1] == ':') continue;  // "C:\" is a drive, not a directory to make
        p[i] = '\0';
        ::mkdir(p, 0777);
        p[i] = '/';
    }
    ::mkdir(p, 0777);
}

// The permission bits that make a file writable for someone; a file with none is read-only.
constexpr mode_t k_any_write = S_IWUSR | S_IWGRP | S_IWOTH;

enum class WriteResult { written, failed, read_only };

// The file a write replaces: the final target when the card's path is a symbolic link (the
// temporary goes beside the target and is renamed onto it, so the link stays a link), else the path.
std::string write_target(const char* path) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? std::string(path) : real.string();
}

// Writes the image to the slot's file, keeping the mode of the file it replaces; a success clears
// dirty. A file without any write bit is left alone: the mode bits decide, not a failed open, so
// a user who may write anything (root) still keeps a card made read-only.
WriteResult write_card(int port) {
    CardSlot& c = cards[port];
    const std::string target = write_target(c.path);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISREG(st.st_mode) && (st.st_mode & k_any_write) == 0) return WriteResult::read_only;
    vx::platform::AtomicFile f;
    if (!f.open(target.c_str()) || (exists && !f.set_mode(unsigned(st.st_mode))) || !f.write(c.image, MEMCARD_SIZE) ||
        !f.commit())
        return WriteResult::failed;
    c.dirty = 0;
    c.write_error_reported = false;
    return WriteResult::written;
}

// A write of a running card: on failure (or a read-only file) the card stays dirty, and that is
// reported once until a write succeeds again.
void write_back(int port) {
    CardSlot& c = cards[port];
    const WriteResult r = write_card(port);
    if (r == WriteResult::written || c.write_error_reported) return;
    if (r == WriteResult::read_only)
        std::fprintf(stderr,
                     "vantrelix: memory card %d: %s is read-only; the card's changes are kept in memory only\n",
                     port + 1, c.path);
    else
        std::fprintf(stderr,
                     "vantrelix: memory card %d: cannot write %s; the card is kept in memory and written again at "
                     "the next change\n",
                     port + 1, c.path);
    c.write_error_reported = true;
}

enum class LoadResult { loaded, missing, unreadable, wrong_size };

// Reads a whole card image through the platform's reader (a FIFO or device is refused without
// waiting on it); a file of any other length than 131,072 bytes is not a card. `why` gets the
// reason a file could not be read.
LoadResult read_image(const char* path, uint8_t* image, std::string* why = nullptr) {
    const vx::platform::FileRead f = vx::platform::read_regular_file(path, MEMCARD_SIZE);
    if (f.status != vx::platform::ReadStatus::ok) {
        if (why) *why = vx::platform::read_failure_reason(f);
        // A link to a missing file is still an entry the user made: it is not replaced by a card.
        struct stat st;
        const bool missing = f.status == vx::platform::ReadStatus::missing && ::lstat(path, &st) != 0;
        return missing ? LoadResult::missing : LoadResult::unreadable;
    }
    if (f.truncated || f.bytes.size() != MEMCARD_SIZE) return LoadResult::wrong_size;
    std::memcpy(image, f.bytes.data(), MEMCARD_SIZE);
    return LoadResult::loaded;
}

void report_absent(int port, const char* path, LoadResult r, const std::string& why) {
    if (r == LoadResult::wrong_size)
        std::fprintf(stderr, "vantrelix: memory card %d: %s is not a %u-byte card image; running without this card\n",
                     port + 1, path, unsigned(MEMCARD_SIZE));
    else
        std::fprintf(stderr, "vantrelix: memory card %d: cannot read %s (%s); running without this card\n",
                     port + 1, path, why.c_str());
}

// Removes the temporaries a run killed while writing this card left beside the file it replaces.
void remove_stale_card_temporaries(int port) {
    const std::filesystem::path target = write_target(cards[port].path);
    const std::string name = target.filename().string();
    vx::platform::remove_stale_temporaries(target.parent_path().string(),
                                           [&name](std::string_view t) { return t == name; });
}

// Start-up: load the file, or create a fresh card where there is none. True when the slot's image
// was filled (loaded or formatted), whether or not the card is present.
bool open_card(int port) {
    CardSlot& c = cards[port];
    remove_stale_card_temporaries(port);
    std::string why;
    const LoadResult r = read_image(c.path, c.image, &why);
    if (r == LoadResult::loaded) {
        c.present = 1;
        return true;
    }
    if (r != LoadResult::missing) {
        report_absent(port, c.path, r, why);
        return false;
    }
    memcard_format(c.image);
    c.present = write_card(port) == WriteResult::written ? 1 : 0;
    if (!c.present)
        std::fprintf(stderr, "vantrelix: memory card %d: cannot create %s; running without this card\n", port + 1,
                     c.path);
    return true;
}

void fill_frame(uint8_t* f, std::initializer_list<std::pair<int, uint8_t>> bytes) {
    for (auto [i, v] : bytes) f[i] = v;
}

uint8_t xor_checksum(const uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < MEMCARD_SECTOR_SIZE - 1; ++i) x ^= frame[i];
    return x;
}

}  // namespace

extern "C" {

void memcard_format(uint8_t* out) {
    constexpr int k_dir_first = 1, k_dir_last = 15, k_broken_first = 16, k_broken_last = 35, k_copy = 63,
                  k_blocks_start = 64;
    // The header frames start as zeros, the data blocks as 0xFF: each byte is written once.
    std::memset(out, 0, k_blocks_start * MEMCARD_SECTOR_SIZE);
    auto frame = [out](int n) { return out + n * MEMCARD_SECTOR_SIZE; };
    fill_frame(frame(0), {{0, 'M'}, {1, 'C'}});
    for (int n = k_dir_first; n <= k_dir_last; ++n)
        fill_frame(frame(n), {{0, 0xA0}, {8, 0xFF}, {9, 0xFF}});  // block free, no next block
    for (int n = k_broken_first; n <= k_broken_last; ++n)
        fill_frame(frame(n), {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {8, 0xFF}, {9, 0xFF}});  // no broken sector
    for (int n = 0; n <= k_broken_last; ++n) frame(n)[MEMCARD_SECTOR_SIZE - 1] = xor_checksum(frame(n));
    std::memcpy(frame(k_copy), frame(0), MEMCARD_SECTOR_SIZE);
    std::memset(frame(k_blocks_start), 0xFF, MEMCARD_SIZE - k_blocks_start * MEMCARD_SECTOR_SIZE);
}

void memcard_init_slots(const char* dir, const memcard_slot_config* slots) {
    for (CardSlot& c : cards) {
        c.path[0] = '\0';
        c.present = c.dirty = 0;
        c.write_error_reported = false;
    }
    const bool have_dir = dir && dir[0];
    if (have_dir) memcard_ensure_dir(dir);
    for (int port = 0; port < 2; ++port) {
        bool filled = false;
        if (!slots || slots[port].enabled) {
            const char* explicit_path = slots ? slots[port].path : nullptr;
            bool have_path = false;
            if (explicit_path && explicit_path[0]) have_path = set_path(port, explicit_path);
            else if (have_dir) have_path = set_path_in_dir(port, dir);
            filled = have_path && open_card(port);
        }
        // A slot without a card holds zeros; one that is loaded or formatted is written once.
        if (!filled) std::memset(cards[port].image, 0, sizeof cards[port].image);
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_read_sector(int port, int sector, uint8_t* out128) {
    if (!valid_port(port) || !cards[port].present || sector < 0 || sector >= MEMCARD_SECTORS || !out128) return -1;
    std::memcpy(out128, cards[port].image + sector * MEMCARD_SECTOR_SIZE, MEMCARD_SECTOR_SIZE);
    return 0;
}

int memcard_write_sector(int port, int sector, const uint8_t* in128) {
    if (!valid_port(port) || !cards[port].present || sector < 0 || sector >= MEMCARD_SECTORS || !in128) return -1;
    std::memcpy(cards[port].image + sector * MEMCARD_SECTOR_SIZE, in128, MEMCARD_SECTOR_SIZE);
    cards[port].dirty = 1;
    return 0;
}

void memcard_flush(int port) {
    if (!valid_port(port) || !cards[port].dirty || !cards[port].path[0]) return;
    write_back(port);
}

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_is_present(int port) { return valid_port(port) ? cards[port].present : 0; }

int memcard_debug_info(int port, const char** path, uint8_t* first2, int* present, int* dirty) {
    if (!valid_port(port)) return -1;
    const CardSlot& c = cards[port];
    if (path) *path = c.path;
    if (first2) first2[0] = c.image[0], first2[1] = c.image[1];
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int port, uint32_t offset, uint32_t length, uint8_t* out) {
    if (!valid_port(port) || !cards[port].present || !out || length == 0 || offset >= MEMCARD_SIZE) return 0;
    const uint32_t n = length < MEMCARD_SIZE - offset ? length : MEMCARD_SIZE - offset;
    std::memcpy(out, cards[port].image + offset, n);
    return n;
}

int memcard_format_file(const char* path) {
    if (!path || !path[0]) return -1;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[MEMCARD_SIZE]);
    if (!image) return -1;
    memcard_format(image.get());
    return vx::platform::write_file_atomic(path, image.get(), MEMCARD_SIZE) ? 0 : -1;
}

int memcard_export_raw(int port, uint8_t* out) {
    if (!valid_port(port) || !cards[port].present || !out) return -1;
    std::memcpy(out, cards[port].image, MEMCARD_SIZE);
    return 0;
}

int memcard_import_raw(int port, const uint8_t* in) {
    if (!valid_port(port) || !in || !cards[port].path[0]) return -1;
    CardSlot& c = cards[port];
    std::memcpy(c.image, in, MEMCARD_SIZE);
    c.present = c.dirty = 1;
    write_back(port);
    return 0;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !dir[0]) return -1;
    memcard_ensure_dir(dir);
    for (int port = 0; port < 2; ++port) {
        CardSlot& c = cards[port];
        if (!c.present && !c.path[0]) continue;
        if (!set_path_in_dir(port, dir)) continue;
        // An absent card holds no complete image: it moves, but nothing is written for it.
        if (!c.present) continue;
        c.dirty = 1;
        write_back(port);
    }
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    if (path1 && path1[0]) set_path(0, path1);
    if (path2 && path2[0]) set_path(1, path2);
    return 0;
}

int memcard_reload_bound(void) {
    for (int port = 0; port < 2; ++port) {
        CardSlot& c = cards[port];
        c.dirty = 0;
        c.present = c.path[0] && read_image(c.path, c.image) == LoadResult::loaded ? 1 : 0;
    }
    return 0;
}

int memcard_summary_path(const char* path, memcard_summary* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->total_blocks = 15;
    if (!path || !path[0]) return 0;
    const vx::platform::FileRead f = vx::platform::read_regular_file(path, MEMCARD_SIZE);
    if (f.status != vx::platform::ReadStatus::ok) return 0;
    out->exists = 1;
    const uint8_t* buf = f.bytes.data();
    const size_t got = f.bytes.size();
    out->bytes_read = int64_t(got);
    if (got == MEMCARD_SIZE && buf[0] == 'M' && buf[1] == 'C') {
        out->valid = 1;
        for (int b = 1; b <= 15; ++b) {
            const bool used = (buf[b * MEMCARD_SECTOR_SIZE] & 0xF0) == 0x50;
            out->used[b - 1] = used ? 1 : 0;
            out->used_blocks += used ? 1 : 0;
        }
    }
    struct stat st;
    if (::stat(path, &st) == 0) out->mtime = int64_t(st.st_mtime);
    return 0;
}

}  // extern "C"
