// Debug commands of the overlay loader (status, candidates, native-call ring, shadow comparison,
// the switches for native execution, interrupt suppression, shadow diffing and event stepping, the
// native block list and the dispatch probe), the dump of guest RAM pages written since boot, the
// DMA's CD read log, the event ring, the capture store's file, and the capture-and-compile loop.
// Almost every command forwards to one accessor of the owner and wraps its answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/report_text.h"
#include "overlay/overlay_loader.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"

namespace vx::debug {

namespace {

// Clearing the top three bits folds the MIPS address segments onto one physical address:
// 0x80098000 and 0xA0098000 both become 0x00098000. The block list and the dispatch probe apply it
// to a client's address, so either form names the same code.
constexpr uint32_t k_phys_mask = 0x1FFFFFFF;
// Must stay equal to 1 << 12, because cmd_overlay_dump turns its start address into a page number
// by shifting right by 12.
constexpr uint32_t k_page_bytes = 4096;
// 512 pages of 4096 bytes are 2 MiB, the size of the console's main RAM. The page walk stops here
// even if the dirty bitmap covers more.
constexpr uint32_t k_ram_pages = 512;
constexpr uint32_t k_default_overlay_floor = 0x98000;  // where the game's overlays start
constexpr uint64_t k_wedged_ms = 30000;                // autocapture silent this long is wedged

// A request path confined to the working directory; false after answering the refusal.
bool confined_path(int id, const char* requested, OutputPath& out) {
    std::string why;
    if (out.confine(requested, why)) return true;
    debug_server_send_error(id, why.c_str());
    return false;
}

// "{"id":N,"ok":true,"<name>":<json>}" from a producer writing into `size` bytes; null for nothing.
template <class Producer>
void send_produced(int id, const char* name, size_t size, Producer produce, const char* alloc_error = "oom") {
    // The sizes asked for run up to 2 MiB, too much for a stack frame, so the buffer is on the
    // heap and a failed allocation is answered with alloc_error.
    HeapArray<char> buf(size);
    if (!buf.ok()) return debug_server_send_error(id, alloc_error);
    // A producer that writes nothing leaves this empty string, which is sent as null; a bare
    // nothing after the colon would make the reply invalid JSON.
    buf[0] = 0;
    produce(buf.get(), size);
    // Forces an end to the text, so the %s below cannot run past the buffer when a producer fills
    // it to the last byte without a terminator.
    buf[size - 1] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, name, buf[0] ? buf.get() : "null");
}

// The bitmap holds one bit a page, lowest bit first. Page 152 (address 0x98000) is bit 24 of word
// 4. The page must lie below 32 times the bitmap's word count; cmd_overlay_dump keeps to that
// through its own limit.
bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; }

}  // namespace

// Walks the dirty bitmap upwards from "lo", joins neighbouring dirty pages into runs, and writes
// each run as one file named after its CRC-32 while listing it in the reply. Runs with equal
// contents share a name, so the list can point to one file from several addresses.
void cmd_overlay_dump(int id, const char* line) {
    uint64_t lo = k_default_overlay_floor;
    field_u64(line, "lo", &lo);
    char dir_req[512];
    std::snprintf(dir_req, sizeof dir_req, "%s", default_output::overlay_folder);
    json_get_str(line, "dir", dir_req, sizeof dir_req);
    OutputPath dir;
    if (!confined_path(id, dir_req, dir)) return;
    // The folder may already be there as a link: its files must still land inside.
    std::string why;
    if (!dir.make_folder(why)) return debug_server_send_error(id, why.c_str());
    const uint8_t* ram = memory_get_ram_ptr();
    // The smaller of the two limits wins: a bitmap of 8 words stops the walk at page 256, and one
    // of 64 words still stops at 512, so neither the bitmap nor RAM is read past its end.
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32 < k_ram_pages ? dirty_ram_get_bitmap_word_count() * 32
                                                                               : k_ram_pages;
    HeapText t(65536);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    // Decides whether an entry needs a comma before it. It is cleared when add reports success, so
    // an entry that add turned down does not leave the list starting with a comma.
    bool first = true;
    // "lo" is rounded down to its page: 0x98800 starts at page 152. It is taken as a physical
    // address, so a value of 0x200000 or more gives an empty list, as does a null RAM pointer. The
    // loop header has no step because the body moves page on in two places.
    for (uint64_t page = lo >> 12; ram && page < pages;) {
        if (!page_dirty(uint32_t(page))) {
            ++page;
            continue;
        }
        // The page at hand is known to be dirty, so end moves by at least one and the outer loop
        // makes progress. With pages 152 to 154 dirty and 155 clean, end stops at 155 and the run
        // is 12,288 bytes from 0x00098000.
        uint64_t end = page;
        while (end < pages && page_dirty(uint32_t(end))) ++end;
        const uint8_t* bytes = ram + page * k_page_bytes;
        const size_t size = size_t(end - page) * k_page_bytes;
        const uint32_t crc = crc32_compute(bytes, size);
        char name[16];
        // Eight hex digits, ".bin" and the terminator take 13 of the 16 bytes.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::string file;
        vx::platform::write_file_atomic(dir.target_in(name, file), bytes, size);
        if (t.add("%s{\"addr\":\"0x%08X\",\"size\":%zu,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",",
                  uint32_t(page * k_page_bytes), size, crc, name))
            first = false;
        // Resumes at the page that ended the run, which is either clean or the limit.
        page = end;
    }
    t.add("]}");
    t.send();
}

void cmd_cd_read_log(int id, const char* line) {
    // A negative "tail" becomes a very large unsigned number, so the comparison below leaves the
    // window at its full size.
    const uint32_t tail = uint32_t(json_get_int(line, "tail", 256));
    const int lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const int max_entries = json_get_int(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    // The window is the last 65,536 entries at most, then cut to the tail. The indexes used below
    // count from the first entry logged: with a total of 70,000 and a tail of 256 they run from
    // 69,744 to 69,999.
    uint32_t count = total < 65536u ? total : 65536u;
    if (tail < count) count = tail;
    // The header goes out before the scan, so "count" is the size of the window looked at. The
    // list can be shorter once the LBA filter and "max_entries" have been applied.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
    int sent = 0;
    for (uint32_t i = total - count; i < total && sent < max_entries; ++i) {
        // Starting at -1 makes an entry that the accessor leaves unfilled fail the test below and
        // drop out.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        // Both bounds are inclusive and a negative bound is switched off: 100 and 200 keep LBA 100
        // and LBA 200. Entries skipped here do not use up "max_entries", since sent has not moved.
        if (lba < 0 || (lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sent ? "," : "", lba, dest, size);
        ++sent;
    }
    debug_server_send_line("]}");
}

// Takes snapshots from the loader and the interrupt code into locals first, then builds one flat
// JSON object piece by piece and sends it in one go.
void cmd_overlay_loader_status(int id, const char*) {
    int active = 0, valid = 0, regions_checked = 0, checked_count = 0, file_found = 0;
    char cache_dir[1024] = "", game_id[256] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &regions_checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id,
                              checked, 8, &checked_count, &last_crc, &file_found);
    int loads = 0, invalidations = 0, no_manifest = 0, loads_again = 0, revalidations = 0;
    uint64_t disp_native = 0, disp_interp = 0, stale = 0;
    uint32_t wpc = 0, waddr = 0, wsize = 0;
    overlay_loader_get_counters(&loads, &invalidations, &no_manifest, &disp_native, &disp_interp, &stale, &wpc, &waddr,
                                &wsize, &loads_again, &revalidations);
    int r0_valid = 0, r0_writes = 0, r0_lo = 0, r0_hi = 0;
    uint32_t r0_crc = 0, last_reval_crc = 0;
    uint64_t reval_attempts = 0, reval_miss = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &reval_attempts, &reval_miss,
                                    &last_reval_crc);
    uint64_t need_defer = 0, need_irq = 0, skip_none = 0, skip_sr = 0, skip_cooldown = 0, skip_nested = 0;
    psx_interrupt_delivery_diag(&need_defer, &need_irq, &skip_none, &skip_sr, &skip_cooldown, &skip_nested);
    char dir_text[766], game_text[256], msg_text[510];
    // The folder, the game id and the last message are free text. A backslash or a quote in them
    // would end or corrupt the JSON string, so the reply uses these escaped copies.
    json_escape(dir_text, 765, cache_dir, CtlChars::escape);
    json_escape(game_text, 255, game_id, CtlChars::escape);
    json_escape(msg_text, 509, overlay_loader_last_msg(), CtlChars::escape);
    int warm_loaded = 0, warm_pending = 0;
    overlay_loader_image_warm_counts(&warm_loaded, &warm_pending);
    using ull = unsigned long long;
    HeapText t(4096);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
          "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, active, overlay_loader_registered_count(), regions_checked, last_crc, file_found, dir_text, game_text,
          msg_text);
    // The key is left out altogether when no CRC was checked, so a client must treat "checked" as
    // optional. The loop tests the array's size of 8 as well as the reported count.
    if (checked_count > 0) {
        t.add(",\"checked\":[");
        for (int i = 0; i < checked_count && i < 8; ++i) t.add("%s\"0x%08X\"", i ? "," : "", checked[i]);
        t.add("]");
    }
    // Several keys differ from the locals behind them: "regions" is valid, and
    // "unregistered_funcs" is no_manifest. Keep the arguments in the order of the format string
    // when adding a key.
    t.add(",\"regions\":%d,\"loads\":%d,\"invalidations\":%d,\"revalidations\":%d,\"unregistered_funcs\":%d,"
          "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
          "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
          valid, loads, invalidations, revalidations, no_manifest, ull(disp_native), ull(disp_interp), ull(stale), wpc,
          waddr, wsize);
    // The two function bounds arrive as signed ints and are cast because %08X takes an unsigned
    // value.
    t.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%d,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
          "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\"",
          r0_valid, r0_writes, uint32_t(r0_lo), uint32_t(r0_hi), r0_crc, ull(reval_attempts), ull(reval_miss),
          last_reval_crc);
    t.add(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
          "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu",
          ull(overlay_loader_gen_fastpath()), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
          overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
          ull(overlay_loader_candidate_overflow()), ull(overlay_loader_pair_aliases()));
    // This piece carries the object's closing brace, so further keys have to go in before it.
    t.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
          "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%d,\"image_warm_pending\":%d}",
          ull(need_defer), ull(need_irq), ull(skip_none), ull(skip_sr), ull(skip_cooldown), ull(skip_nested),
          warm_loaded, warm_pending);
    t.send();
}

// Without "pc" the general candidate dump is sent and "lazy" has no effect. With "pc", a non-zero
// "lazy" picks the lazy dump for that address, otherwise the candidates there are dumped. The
// address is passed on as given, without the physical mask.
void cmd_overlay_candidates(int id, const char* line) {
    uint32_t pc = 0;
    const bool at = field_hex(line, "pc", &pc);
    const bool lazy = json_get_int(line, "lazy", 0) != 0;
    // Capturing by reference works because send_produced runs the producer before it returns.
    send_produced(id, "candidates", 65536, [&](char* buf, size_t size) {
        if (!at) overlay_loader_dump_candidates(buf, size);
        else if (lazy) overlay_loader_dump_lazy_at(pc, buf, size);
        else overlay_loader_dump_candidates_at(pc, buf, size);
    });
}

void cmd_overlay_native_ring(int id, const char*) {
    send_produced(id, "ring", size_t(2) << 20,
                  [](char* buf, size_t size) { overlay_loader_dump_native_ring(buf, size); });
}

void cmd_overlay_irq_suppress_on(int id, const char*) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // Read before the switch below, so the number reported is the one reached while the setting
    // was still in force, whatever switching off does to the counter.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                          (unsigned long long)suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char* line) {
    int n = json_get_int(line, "n", 1);
    // Zero or a negative "n" becomes 1, which keeps this command from passing the rate of 0 that
    // cmd_overlay_irq_suppress_on uses. The reply gives the rate applied: a request for -5 is
    // answered with 1.
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_native_event_granularity(int id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode))
        return debug_server_send_error(id, "missing mode (conservative|normal)");
    // Just the exact lower-case word "conservative" sets the flag; other text, a misspelling
    // included, selects normal stepping. The reply is made from the flag, so the client can see
    // which one took effect.
    g_event_step_conservative = std::string(mode) == "conservative" ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_event_ring_dump(int id, const char* line) {
    char requested[256];
    std::snprintf(requested, sizeof requested, "%s", default_output::event_ring);
    json_get_str(line, "path", requested, sizeof requested);
    OutputPath path;
    if (!confined_path(id, requested, path)) return;
    const int entries = event_ring_dump_file(path.target());
    // A negative result is the failure; an empty ring that yields 0 entries still counts as a
    // successful dump.
    if (entries < 0) return debug_server_send_error(id, "event_ring file open failed");
    char escaped[1024];
    // The reply repeats the path as the client asked for it, escaped for JSON, and not the
    // confined target that was written to.
    json_escape_string(escaped, requested);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

void cmd_event_ring_tail(int id, const char* line) {
    // The upper limit also bounds the buffer below, whose size is passed on as an int: 4000 events
    // need 1,024,512 bytes.
    const int n = clamp_int(json_get_int(line, "n", 64), 1, 4000);
    // Allows 256 bytes an event and two events' worth to spare; the default of 64 gives 66 * 256 =
    // 16,896 bytes.
    send_produced(
        id, "ring", size_t(256) * size_t(n + 2),
        [n](char* buf, size_t size) { event_ring_dump_json(buf, int(size), n); }, "alloc failed");
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

void cmd_overlay_diff_on(int id, const char*) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

void cmd_overlay_diff_off(int id, const char*) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

void cmd_overlay_shadow_dump(int id, const char*) {
    send_produced(id, "shadow", 262144, [](char* buf, size_t size) { overlay_loader_dump_shadow(buf, size); });
}

void cmd_overlay_shadow_detail(int id, const char*) {
    send_produced(id, "detail", 8192, [](char* buf, size_t size) { overlay_loader_dump_shadow_detail(buf, size); });
}

void cmd_overlay_fp_dump(int id, const char* line) {
    char requested[512];
    std::snprintf(requested, sizeof requested, "%s", default_output::overlay_fp);
    json_get_str(line, "path", requested, sizeof requested);
    OutputPath path;
    if (!confined_path(id, requested, path)) return;
    const uint32_t entries = overlay_loader_write_fp_file(path.target());
    // The entry count is unsigned, so its largest value marks the failure and 0 remains a valid
    // result.
    if (entries == UINT32_MAX) return debug_server_send_error(id, "open failed");
    char escaped[1024];
    json_escape_string(escaped, requested);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%u}", id, escaped, entries);
}

void cmd_overlay_native_on(int id, const char*) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

// Clears first, adds second and lists last. A request with both "clear" and "addr" therefore
// replaces the list with one address, and a request with neither is a plain query. The reply shows
// the list after the change.
void cmd_overlay_native_block(int id, const char* line) {
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (field_hex(line, "addr", &addr)) overlay_loader_native_block_add(addr & k_phys_mask);
    uint32_t blocked[64];
    const uint32_t n = overlay_loader_native_block_list(blocked, 64);
    // 64 addresses at 13 characters with quotes and comma come to 832 bytes, so the full list and
    // its header fit.
    HeapText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"hits\":%llu,\"blocked\":[", id, n,
          (unsigned long long)overlay_loader_native_block_hits());
    // Tests the array's size besides n, because n is the loader's own figure and the array has
    // room for 64.
    for (uint32_t i = 0; i < n && i < 64; ++i) t.add("%s\"0x%08X\"", i ? "," : "", blocked[i]);
    t.add("]}");
    t.send();
}

void cmd_overlay_cps_probe(int id, const char* line) {
    uint32_t addr = 0;
    // The probe is set when "addr" is present; without it the request just reads the results, so a
    // client can set the probe once and then poll.
    if (field_hex(line, "addr", &addr)) overlay_loader_cps_probe_set(addr & k_phys_mask);
    uint32_t probe = 0, found = 0;
    uint64_t hits = 0;
    int index = 0, nranges = 0, match = 0, outcome = 0, in_range = 0;
    overlay_loader_cps_probe_get(&probe, &hits, &found, &index, &nranges, &match, &outcome, &in_range);
    // The accessor hands in_range over last, but it is printed before match and outcome. These are
    // plain ints, so a swapped argument would compile without an error.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe, (unsigned long long)hits, found, index, nranges, in_range, match, outcome);
}

void cmd_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}", id, overlay_capture_count());
}

// ---- the capture-and-compile loop ----

void cmd_autocompile_status(int id, const char*) {
    uint32_t enabled = 0, triggers = 0, backoff = 0, futile = 0;
    uint64_t pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    int active = 0, write_state = 0, job_pending = 0, job_attempts = 0, provider_pending = 0, provider_attempts = 0;
    overlay_autocapture_get_gates(&active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    char gate[1024];
    json_escape_string(gate, overlay_autocapture_gate_name());
    char compile[4096];
    // The same guard as in send_produced: an empty text becomes null, and the last byte is forced
    // to zero. The compile status is inserted as ready JSON, while the gate name is plain text and
    // has to be escaped.
    compile[0] = 0;
    autocompile_status_json(compile, sizeof compile);
    compile[sizeof compile - 1] = 0;
    using ull = unsigned long long;
    // "wedged" needs autocapture to be enabled and silent for more than 30,000 ms: exactly 30,000
    // gives 0 and 30,001 gives 1. While it is disabled the flag stays 0 however long the silence.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                          "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{"
                          "\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,"
                          "\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%d,"
                          "\"provider_pending\":%d,\"provider_attempts\":%d},\"compile\":%s}",
                          id, int(enabled), triggers, futile, backoff, ull(pressure),
                          ull(overlay_autocapture_last_insns_delta()), enabled && since > k_wedged_ms ? 1 : 0, gate,
                          ull(since), active, write_state, job_pending, job_attempts, provider_pending,
                          provider_attempts, compile[0] ? compile : "null");
}

void cmd_autocompile_run(int id, const char*) {
    const code_provider* p = code_provider_active();
    // With no active provider, or one without a request callback, started stays 0 and the reply is
    // still ok, so a client has to look at "started". Without a provider the backend name is
    // empty.
    const int started = p && p->request ? p->request() : 0;
    char name[1024];
    json_escape_string(name, p ? p->name : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, name);
}

// The rescan is passed as a function, which leaves both running it and answering to reply_cleared.
void cmd_overlay_rescan(int id, const char*) { reply_cleared(id, overlay_loader_rescan); }

}  // namespace vx::debug
