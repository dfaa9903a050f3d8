// The capture store (see overlay_capture.h): the files the compile job reads and the history that
// keeps every distinct snapshot.
//
// For a store path S:
//   S                                   the latest snapshot document
//   S.d/<sig>.json, S.d/<sig>-<n>.json  every distinct document once, named by its 64-bit content
//                                       signature (a suffix only when two contents share one)
//   <dir of S>/overlay_captures.addendum.jsonl
//                                       one JSON line per logged snapshot of each run, carrying the
//                                       document itself or the path of its immutable copy
//   <immutable dir>/<game>_<run>_<line>_<sig>.json   optional immutable copies
// Every file appears whole: it is written to a temporary name, flushed and committed to disk, and
// moved into place (the directory then synced), so a reader or a restart after a crash finds the
// old file or the new one, never a part. The addendum log only grows; a line torn by a crash is
// ended before the next one is appended.
//
// The snapshot document is ASCII: "[", the windows in ascending address order, "]". A window is a
// run of consecutive pages whose mask bit is set, written only when at least one of its words
// was executed or dispatched to; it takes the first word of the page after it (when there is
// one) so that a delay slot at the end of the run is there. The kernel area (the first 64 KiB),
// the main executable (below the overlay region floor) and the overlay region are never joined
// into one window.
#include <fcntl.h>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "overlay/overlay_capture.h"
#include "platform/host_paths.h"

namespace {

constexpr size_t kPathMax = 767;
constexpr size_t kDirMax = 511;
constexpr size_t kGameIdMax = 63;
constexpr size_t kImmutableDirMax = 599;
constexpr size_t kBlock = 64 * 1024;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kKernelPages = 16;  // the first 64 KiB
constexpr uint64_t kSigStart = 0x14650FB0739D0383ull;
constexpr uint64_t kSigPrime = 0x100000001B3ull;
constexpr const char* kDefaultStore = "overlay_captures.json";
constexpr const char* kAddendumName = "overlay_captures.addendum.jsonl";
constexpr const char* kSchema = "vantrelix overlay capture v2";

// The writer threads read the store's state and may still run while the process exits, so none of
// it is ever destroyed.
std::string& s_capture_path = *new std::string(kDefaultStore);
std::mutex& s_commit_mutex = *new std::mutex;   // history names and the store move, one writer at a time
std::mutex& s_history_mutex = *new std::mutex;  // line numbers, immutable copies and appends, one writer at a time
uint64_t s_latest_commit_seq = 0;

bool s_history_enabled = false;
std::string& s_history_game_id = *new std::string("UNKNOWN");
std::string& s_history_run_id = *new std::string;
std::string& s_history_addendum = *new std::string;
std::string& s_history_persist_dir = *new std::string;
uint32_t s_history_sequence = 0;
bool s_history_written = false;
uint64_t s_history_last_sig = 0;

// ---- small file helpers ----

// A file opened for writing with a 64 KiB buffer: emptied, or (append) written at its end. Only a
// regular file is written, never through a symbolic link: anything else planted at a name the
// store writes (a FIFO would hold the writer until some reader came) is refused at once, said in
// a line.
FILE* open_for_writing(const char* path, bool append) {
    std::string refusal;
    FILE* f = vx::platform::open_regular_file_for_writing(path, append, &refusal);
    if (!f) {
        if (!refusal.empty())
            std::fprintf(stderr, "vantrelix: overlay capture store: cannot write %s: %s\n", path, refusal.c_str());
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, kBlock);
    return f;
}

// A file opened for reading only when it is a regular file: anything else at the name is refused
// without waiting (a FIFO would hold the reader until some writer came).
FILE* open_for_reading(const char* path) { return vx::platform::open_regular_file(path, nullptr); }

FILE* create_file(const char* path) { return open_for_writing(path, false); }

// Flushes, commits to disk and closes; false when any step (or an earlier write) failed.
bool finish_file(FILE* f) {
    bool ok = !std::ferror(f) && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::string dir_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return path.substr(0, std::min(slash, kDirMax));
}

// Moves `from` onto `to`, replacing it, and syncs the folder so the move itself is on disk.
bool move_replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    const std::string dir = dir_of(to);
    const int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool file_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

std::string temp_name(const std::string& of, uint64_t sequence) {
    return fmt::sprintf("%s.%lu.%llu.tmp", of.c_str(), (unsigned long)::getpid(), (unsigned long long)sequence);
}

// ---- the snapshot document ----

bool bit(const uint32_t* bitmap, uint32_t index) { return (bitmap[index >> 5] >> (index & 31)) & 1; }

void put_base64(FILE* f, const uint8_t* p, size_t n) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char out[4];
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out[0] = k[(v >> 18) & 63];
        out[1] = k[(v >> 12) & 63];
        out[2] = i + 1 < n ? k[(v >> 6) & 63] : '=';
        out[3] = i + 2 < n ? k[v & 63] : '=';
        std::fwrite(out, 1, 4, f);
    }
}

// "[...]" of the KSEG0 addresses of the words of [offset, offset + size) set in bitmap.
void put_pcs(FILE* f, const uint32_t* bitmap, uint32_t offset, uint32_t size) {
    std::fputc('[', f);
    bool first = true;
    for (uint32_t o = offset; o < offset + size; o += 4) {
        if (!bit(bitmap, o >> 2)) continue;
        std::fprintf(f, "%s\"0x%08X\"", first ? "" : ", ", o | 0x80000000u);
        first = false;
    }
    std::fputc(']', f);
}

void write_window(FILE* f, uint32_t offset, uint32_t size, const uint32_t* dispatch_pcs, const uint32_t* executed_pcs,
                  const uint8_t* ram) {
    std::fprintf(f, "  {\n    \"schema\": \"%s\",\n    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n", kSchema,
                 (offset & (CAPTURE_RAM_BYTES - 1)) | 0x80000000u, size);
    std::fputs("    \"bytes_b64\": \"", f);
    put_base64(f, ram + offset, size);
    std::fputs("\",\n    \"executed_pcs\": ", f);
    put_pcs(f, executed_pcs, offset, size);
    std::fputs(",\n    \"dispatch_entry_pcs\": ", f);
    put_pcs(f, dispatch_pcs, offset, size);
    std::fputs(",\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
    put_pcs(f, dispatch_pcs, offset, size);
    std::fputs("\n  }", f);
}

}  // namespace

void write_json_window(FILE* f, uint32_t a, uint32_t b, bool* written, const uint32_t* page_mask,
                       const uint32_t* dispatch_pcs, const uint32_t* executed_pcs, const uint8_t* ram) {
    uint32_t p = a;
    while (p < b) {
        if (!bit(page_mask, p)) {
            ++p;
            continue;
        }
        uint32_t q = p;
        while (q < b && bit(page_mask, q)) ++q;
        const uint32_t offset = p << kPageShift;
        uint32_t size = (q - p) << kPageShift;
        if (q < CAPTURE_RAM_PAGES) size += 4;  // the first word after the run
        bool evidence = false;
        for (uint32_t o = offset; o < offset + size && !evidence; o += 4)
            evidence = bit(executed_pcs, o >> 2) || bit(dispatch_pcs, o >> 2);
        if (evidence) {
            if (*written) std::fputs(",\n", f);
            *written = true;
            write_window(f, offset, size, dispatch_pcs, executed_pcs, ram);
        }
        p = q;
    }
}

namespace {

// ---- the addendum log ----

// The document with every whitespace character outside strings removed, into the line.
bool append_minified(FILE* out, const std::string& document_path) {
    FILE* in = open_for_reading(document_path.c_str());
    if (!in) return false;
    bool in_string = false, escaped = false;
    int c;
    while ((c = std::fgetc(in)) != EOF) {
        if (in_string) {
            std::fputc(c, out);
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (!std::isspace(c)) {
            std::fputc(c, out);
            if (c == '"') in_string = true;
        }
    }
    const bool ok = !std::ferror(in) && !in_string;
    std::fclose(in);
    return ok;
}

std::string json_path_string(const std::string& path) {
    std::string out = "\"";
    for (const unsigned char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += fmt::sprintf("\\u%04X", unsigned(c));
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Appends one line to the log, ending a torn last line first. `body` writes what follows the head.
template <class Body>
bool append_line(uint32_t number, const char* reason, uint64_t sig, bool inline_doc, Body body) {
    bool torn = false;
    if (FILE* r = open_for_reading(s_history_addendum.c_str())) {
        if (std::fseek(r, -1, SEEK_END) == 0) torn = std::fgetc(r) != '\n';
        std::fclose(r);
    }
    FILE* f = open_for_writing(s_history_addendum.c_str(), true);
    if (!f) return false;
    if (torn) std::fputc('\n', f);
    std::fprintf(f,
                 "{\"schema\":\"vantrelix overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                 "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"%s\":",
                 inline_doc ? 1 : 2, s_history_game_id.c_str(), s_history_run_id.c_str(), number, reason,
                 (unsigned long long)sig, inline_doc ? "captures" : "snapshot");
    const bool body_ok = body(f);
    std::fputs("}\n", f);
    return finish_file(f) && body_ok;
}

// Steps after the store move: the log line of a committed snapshot, at most one per distinct
// document in a row.
void log_commit(const std::string& history_name, const char* reason, uint64_t sig) {
    std::lock_guard<std::mutex> lk(s_history_mutex);
    if (!s_history_enabled || (s_history_written && s_history_last_sig == sig)) return;
    const uint32_t number = ++s_history_sequence;
    bool copy_failed = false, appended;
    if (!s_history_persist_dir.empty()) {
        const std::string immutable =
            fmt::sprintf("%s/%s_%s_%04u_%016llX.json", s_history_persist_dir.c_str(), s_history_game_id.c_str(),
                   s_history_run_id.c_str(), number, (unsigned long long)sig);
        if (copy_file_atomic(history_name.c_str(), immutable.c_str())) {
            appended = append_line(number, reason, sig, false, [&](FILE* f) {
                std::fputs(json_path_string(immutable).c_str(), f);
                return true;
            });
        } else {
            std::fprintf(stderr, "vantrelix: failed to persist overlay capture snapshot %s\n", immutable.c_str());
            copy_failed = true;
            appended = append_line(number, reason, sig, true, [&](FILE* f) { return append_minified(f, history_name); });
        }
    } else {
        appended = append_line(number, reason, sig, true, [&](FILE* f) { return append_minified(f, history_name); });
    }
    if (!appended) {
        std::fprintf(stderr, "vantrelix: failed to append overlay capture history %s\n", s_history_addendum.c_str());
        return;
    }
    if (copy_failed) return;  // logged again, with a new copy attempted, at its next commit
    s_history_last_sig = sig;
    s_history_written = true;
}

void set_store(const std::string& path) {
    s_capture_path = path;
    preserve_writer_start();
}

}  // namespace

extern "C" {

int overlay_capture_set_path(const char* path) {
    const std::string p = path && path[0] ? path : kDefaultStore;
    if (p.size() > kPathMax) {
        std::fprintf(stderr, "vantrelix: overlay capture path is too long (%zu bytes)\n", p.size());
        return 0;
    }
    set_store(p);
    return 1;
}

void overlay_capture_init(const char* directory) {
    std::string p = std::string(directory ? directory : ".") + "/" + kDefaultStore;
    if (p.size() > kPathMax) p.resize(kPathMax);
    set_store(p);
}

void overlay_capture_set_out_dir(const char* directory) { overlay_capture_init(directory); }

const char* overlay_capture_path(void) { return s_capture_path.c_str(); }

void overlay_capture_configure_history(int enabled, const char* immutable_dir, const char* game_id) {
    std::lock_guard<std::mutex> lk(s_history_mutex);
    s_history_persist_dir.clear();
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = false;
    s_history_enabled = enabled != 0;
    std::string id = game_id && game_id[0] ? game_id : "UNKNOWN";
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    s_history_game_id = id.substr(0, kGameIdMax);
    if (immutable_dir && immutable_dir[0]) s_history_persist_dir = std::string(immutable_dir).substr(0, kImmutableDirMax);
    s_history_addendum = dir_of(s_capture_path) + "/" + kAddendumName;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    s_history_run_id = fmt::sprintf("%s-p%d", stamp, int(::getpid()));
    if (s_history_enabled)
        std::printf("vantrelix: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum.c_str(),
                    s_history_persist_dir.empty() ? "" : "; immutable dir=", s_history_persist_dir.c_str());
}

int write_json_snapshot(const char* path, uint32_t mask_words, const uint32_t* page_mask, const uint32_t* dispatch_pcs,
                        const uint32_t* executed_pcs, const uint8_t* ram) {
    FILE* f = create_file(path);
    if (!f) return 0;
    const uint32_t pages = std::min<uint32_t>(32 * mask_words, CAPTURE_RAM_PAGES);
    const uint32_t floor_page = std::clamp<uint32_t>(g_overlay_region_floor >> kPageShift, kKernelPages, pages);
    bool written = false;
    std::fputs("[\n", f);
    write_json_window(f, 0, std::min(kKernelPages, pages), &written, page_mask, dispatch_pcs, executed_pcs, ram);
    write_json_window(f, kKernelPages, floor_page, &written, page_mask, dispatch_pcs, executed_pcs, ram);
    write_json_window(f, floor_page, pages, &written, page_mask, dispatch_pcs, executed_pcs, ram);
    std::fputs("\n]\n", f);
    return finish_file(f) ? 1 : 0;
}

uint64_t write_and_commit_snapshot(uint32_t mask_words, const uint32_t* page_mask, const uint32_t* dispatch_pcs,
                                   const uint32_t* executed_pcs, const uint8_t* ram, const char* reason,
                                   uint64_t sequence) {
    const std::string temp = temp_name(s_capture_path, sequence);
    if (!write_json_snapshot(temp.c_str(), mask_words, page_mask, dispatch_pcs, executed_pcs, ram)) {
        std::remove(temp.c_str());
        return 0;
    }
    return capture_commit_temp(temp.c_str(), reason, sequence);
}

uint64_t capture_commit_temp(const char* temp_path, const char* reason, uint64_t sequence) {
    const std::string temp = temp_path;
    const uint64_t sig = capture_file_sig(temp_path);
    if (sig == 0) {
        std::remove(temp_path);
        return 0;
    }
    std::string history_name;
    bool history_failed = false;
    {
        std::lock_guard<std::mutex> lk(s_commit_mutex);
        const std::string history_dir = s_capture_path + ".d";
        ::mkdir(history_dir.c_str(), 0755);
        history_name = fmt::sprintf("%s/%016llX.json", history_dir.c_str(), (unsigned long long)sig);
        for (unsigned n = 1; file_exists(history_name) && !capture_files_equal(history_name.c_str(), temp_path); ++n)
            history_name = fmt::sprintf("%s/%016llX-%u.json", history_dir.c_str(), (unsigned long long)sig, n);
        if (!file_exists(history_name)) {
            const std::string copy = temp_name(history_name, sequence);
            if (!capture_copy_file(temp_path, copy.c_str()) || !move_replace(copy, history_name)) {
                std::remove(copy.c_str());
                std::fprintf(stderr, "vantrelix: ERROR: additive capture history write failed: %s\n",
                             history_name.c_str());
                history_failed = true;
            }
        }
        if (sequence < s_latest_commit_seq) {
            std::remove(temp_path);  // a newer snapshot is already the store
        } else if (move_replace(temp, s_capture_path)) {
            s_latest_commit_seq = sequence;
        } else {
            std::remove(temp_path);
            std::fprintf(stderr, "vantrelix: ERROR: latest capture write failed: %s\n", s_capture_path.c_str());
        }
    }
    if (history_failed) return 0;
    log_commit(history_name, reason, sig);
    return sig;
}

uint64_t capture_file_sig(const char* path) {
    FILE* f = open_for_reading(path);
    if (!f) return 0;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kBlock]);
    uint64_t h = kSigStart;
    size_t n;
    while ((n = std::fread(buf.get(), 1, kBlock, f)) > 0)
        for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * kSigPrime;
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok ? h : 0;
}

int capture_files_equal(const char* a, const char* b) {
    FILE* fa = open_for_reading(a);
    FILE* fb = fa ? open_for_reading(b) : nullptr;
    bool equal = fa && fb;
    if (equal) {
        std::unique_ptr<uint8_t[]> ba(new uint8_t[kBlock]), bb(new uint8_t[kBlock]);
        for (;;) {
            const size_t na = std::fread(ba.get(), 1, kBlock, fa), nb = std::fread(bb.get(), 1, kBlock, fb);
            if (na != nb || std::memcmp(ba.get(), bb.get(), na) != 0 || std::ferror(fa) || std::ferror(fb)) {
                equal = false;
                break;
            }
            if (na == 0) break;
        }
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return equal ? 1 : 0;
}

int capture_copy_file(const char* from, const char* to) {
    FILE* in = open_for_reading(from);
    if (!in) return 0;
    FILE* out = create_file(to);
    if (!out) {
        std::fclose(in);
        return 0;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kBlock]);
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf.get(), 1, kBlock, in)) > 0) ok = std::fwrite(buf.get(), 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = finish_file(out) && ok;
    if (!ok) std::remove(to);
    return ok ? 1 : 0;
}

int copy_file_atomic(const char* from, const char* to) {
    const std::string temp = fmt::sprintf("%s.tmp-p%d", to, int(::getpid()));
    if (!capture_copy_file(from, temp.c_str())) return 0;
    if (!move_replace(temp, to)) {
        std::remove(temp.c_str());
        return 0;
    }
    return 1;
}

void overlay_capture_write_json(void) {
    if (!overlay_capture_is_active()) return;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::unique_ptr<uint32_t[]> mask(new uint32_t[words]);
    capture_executed_pages(mask.get(), words, g_dirty_ram_exec_pc_bitmap, 0, CAPTURE_RAM_BYTES, 0);
    write_and_commit_snapshot(words, mask.get(), g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                              memory_get_ram_ptr(), "shutdown-or-manual", capture_next_sequence());
}

void overlay_capture_store_reset(void) {
    std::lock_guard<std::mutex> lk(s_commit_mutex);
    std::lock_guard<std::mutex> lh(s_history_mutex);
    s_capture_path = kDefaultStore;
    s_latest_commit_seq = 0;
    s_history_enabled = false;
    s_history_game_id = "UNKNOWN";
    s_history_run_id.clear();
    s_history_addendum.clear();
    s_history_persist_dir.clear();
    s_history_sequence = 0;
    s_history_written = false;
    s_history_last_sig = 0;
}
}
