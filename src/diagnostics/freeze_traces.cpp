// The emitters share three walks, one per way a store is indexed (head-indexed rings, rings
// indexed by sequence number, rings whose records carry their own number), and differ only in the
// record formatter. Entries are formatted with FixedText into a line on the stack and streamed, so
// a dump of millions of records needs no more memory than one line.
#include "diagnostics/freeze_traces.h"

#include <atomic>
#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "diagnostics/diag_sources.h"
#include "diagnostics/dump_stream.h"
#include "diagnostics/report_text.h"

using vx::debug::DumpStream;
using vx::debug::FixedText;

namespace {

// A store as its owner published it. The counters are the owner's own words, written on the
// emulation thread; they are read here with single relaxed loads (aligned words are never torn),
// so a value is at worst a few records stale.
struct Published {
    // Gate for the whole record: while it is null, view() reports nothing to read and the other
    // two pointers are not followed.
    std::atomic<const void*> ring{nullptr};
    // Points at the owner's running count of records. The emitters treat it as a count that goes
    // on past the capacity, so the newest record is number total - 1.
    std::atomic<const uint64_t*> total{nullptr};
    // Points at the slot the owner will write next. It stays null for stores whose slot follows
    // from the record number, and view() then yields 0.
    std::atomic<const uint32_t*> head{nullptr};
};

// Static storage leaves these null until an owner publishes, so a dump taken before that gets "[]"
// for the store.
Published s_wtrace, s_wtrace_all, s_thread_trace, s_restore_trace, s_frame_history, s_fn_entry;

// One reading of a store's pointer and counters. The emitters work out their range from this copy,
// so the loop bounds stay put while the owner keeps appending.
struct StoreView {
    const void* ring;
    uint64_t total;
    uint64_t head;
};

// Replaces a store's three pointers. A null ring or a null total leaves the store withdrawn, while
// a null head is accepted. Readers follow the counter pointers at each dump, so the owner's words
// must outlive the publication.
void publish(Published& p, const void* ring, const uint64_t* total, const uint32_t* head) {
    // Withdrawn first, so that no reader pairs a new ring with the old counters.
    p.ring.store(nullptr, std::memory_order_release);
    p.total.store(total, std::memory_order_relaxed);
    p.head.store(head, std::memory_order_relaxed);
    // The release store comes last and pairs with the acquire load in view(): a reader that sees
    // this ring also sees the counter pointers stored just above. Moving it up would let a reader
    // find the ring with null or stale counter pointers.
    if (ring && total) p.ring.store(ring, std::memory_order_release);
}

// Fills the view from a published store. On false only the ring field has been set, so callers
// must return without touching total or head.
bool view(const Published& p, StoreView* v) {
    v->ring = p.ring.load(std::memory_order_acquire);
    if (!v->ring) return false;
    const uint64_t* total = p.total.load(std::memory_order_relaxed);
    const uint32_t* head = p.head.load(std::memory_order_relaxed);
    v->total = total ? __atomic_load_n(total, __ATOMIC_RELAXED) : 0;
    v->head = head ? __atomic_load_n(head, __ATOMIC_RELAXED) : 0;
    return true;
}

// A record as it is now; the emulation thread may be rewriting it (see the header).
template <class Rec> Rec copy_record(const void* ring, uint64_t slot) {
    // Copying first means the number check and the formatter work on the same bytes even if the
    // slot changes in between. The slot must already be reduced modulo the capacity, as nothing is
    // checked here, and Rec must be trivially copyable for memcpy.
    Rec r;
    std::memcpy(&r, static_cast<const Rec*>(ring) + slot, sizeof(Rec));
    return r;
}

// Writes one complete JSON object, braces included and without a separating comma, which
// Entries::add supplies.
template <class Rec> using Formatter = void (*)(FixedText&, const Rec&);

// Keeps the JSON array well formed by scope: the constructor opens it and the destructor closes
// it. An emitter can therefore return early at any point after constructing it and still leave
// "[]" or a closed list. The constructor writes at once, so the emitters test the stream for null
// beforehand.
class Entries {
public:
    explicit Entries(DumpStream* out) : out_(out) { out_->put("["); }
    ~Entries() { out_->put("]"); }
    template <class Rec> void add(const Rec& r, Formatter<Rec> format) {
        // Has to hold the longest formatted record plus its leading comma, so check this size when
        // adding fields to a formatter.
        char line[1536];
        FixedText t(line, sizeof(line));
        // The comma goes before each record but the first, so no trailing comma can appear
        // whichever record turns out to be the last.
        if (n_++) t.ch(',');
        format(t, r);
        out_->put(t);
    }

private:
    DumpStream* out_;
    uint64_t n_ = 0;
};

uint64_t min3(uint64_t a, uint64_t b, uint64_t c) {
    const uint64_t m = a < b ? a : b;
    return m < c ? m : c;
}

// Rings with a head index: the newest n of min(total, capacity) records, the first at
// (head - n) mod capacity once the ring has wrapped, else at stored - n.
template <class Rec>
void emit_head_ring(DumpStream* out, unsigned max, const Published& p, uint64_t cap, Formatter<Rec> format) {
    if (!out) return;
    Entries entries(out);
    StoreView v;
    if (!view(p, &v)) return;
    const uint64_t stored = v.total < cap ? v.total : cap;
    const uint64_t n = min3(stored, max, cap);
    // With capacity 8, total 20, head 4 and n 3 this gives (4 + 8 - 3) % 8 = 1, so slots 1, 2 and
    // 3 are written, oldest first. The capacity is added before n is taken off because the
    // arithmetic is unsigned and n may exceed the head. Before the ring has wrapped, total 5 and n
    // 3 give slots 2, 3 and 4, which relies on the owner filling from slot 0.
    const uint64_t first = v.total >= cap ? (v.head % cap + cap - n) % cap : stored - n;
    for (uint64_t i = 0; i < n; ++i) entries.add(copy_record<Rec>(v.ring, (first + i) % cap), format);
}

// Rings indexed by sequence number: entries total - n .. total - 1.
template <class Rec>
void emit_seq_ring(DumpStream* out, unsigned max, const Published& p, uint64_t cap, Formatter<Rec> format) {
    if (!out) return;
    Entries entries(out);
    StoreView v;
    if (!view(p, &v)) return;
    // Bounding n by the total also keeps total - n from wrapping below zero when fewer records
    // exist than were asked for.
    const uint64_t n = min3(v.total, max, cap);
    // With capacity 8, total 20 and n 3 the numbers 17, 18 and 19 are read from slots 1, 2 and 3.
    // The owner must store record s at s % cap for this to hold.
    for (uint64_t s = v.total - n; s < v.total; ++s) entries.add(copy_record<Rec>(v.ring, s % cap), format);
}

// Rings whose records carry their own number: every number from the first wanted to count - 1,
// written only when its slot still holds that number.
template <class Rec>
void emit_numbered_ring(DumpStream* out, unsigned max, const Published& p, uint64_t cap,
                        bool (*holds)(const Rec&, uint64_t), Formatter<Rec> format) {
    if (!out) return;
    Entries entries(out);
    StoreView v;
    if (!view(p, &v) || v.total == 0 || max == 0) return;
    const uint64_t oldest = v.total >= cap ? v.total - cap : 0;
    // With capacity 8 and total 20 the oldest number is 12: max 3 starts at 17, while max 10 would
    // start at 10 and is raised to 12. The test max < v.total comes first because the subtraction
    // is unsigned and would wrap for total 5 and max 50.
    const uint64_t first = (max < v.total && v.total - max > oldest) ? v.total - max : oldest;
    for (uint64_t k = first; k < v.total; ++k) {
        const Rec r = copy_record<Rec>(v.ring, k % cap);
        // A slot holding another number, such as one already reused for a later record, is left
        // out. The array can therefore have gaps and fewer than max entries.
        if (holds(r, k)) entries.add(r, format);
    }
}

// ---- record formats ----

FixedText& key_hex(FixedText& t, const char* key, uint32_t v) {
    // Starts with a comma, so it can only follow a member already written in the object. The value
    // is a quoted string because JSON has no hexadecimal numbers.
    return t.put(",\"").put(key).put("\":\"").hex32(v).ch('"');
}
FixedText& key_dec(FixedText& t, const char* key, uint64_t v) { return t.put(",\"").put(key).put("\":").dec(v); }

void format_wtrace_all(FixedText& t, const wtrace_all_entry& e) {
    t.put("{\"seq\":").dec(e.seq);
    // The comma operator runs these calls from left to right, so the keys appear in the order
    // written.
    key_hex(t, "addr", e.addr), key_hex(t, "new", e.new_value), key_hex(t, "pc", e.pc), key_hex(t, "ra", e.ra);
    key_dec(t, "frame", e.frame), key_dec(t, "w", e.w).ch('}');
}

void format_wtrace(FixedText& t, const wtrace_entry& e) {
    t.put("{\"seq\":").dec(e.seq);
    key_hex(t, "addr", e.addr), key_hex(t, "old", e.old_value), key_hex(t, "new", e.new_value);
    key_hex(t, "ra", e.ra), key_hex(t, "func", e.func), key_hex(t, "pc", e.pc), key_hex(t, "cpu_pc", e.cpu_pc);
    key_hex(t, "sp", e.sp), key_hex(t, "v0", e.v0), key_hex(t, "v1", e.v1), key_hex(t, "a0", e.a0);
    key_hex(t, "a1", e.a1), key_hex(t, "a2", e.a2), key_hex(t, "a3", e.a3), key_hex(t, "t0", e.t0);
    key_hex(t, "t1", e.t1), key_dec(t, "frame", e.frame), key_dec(t, "w", e.w).ch('}');
}

void format_frame(FixedText& t, const frame_record& e) {
    // The record's text is not trusted to be terminated or printable.
    char func[sizeof(e.last_func) + 1];
    std::memcpy(func, e.last_func, sizeof(e.last_func));
    // The buffer is one byte longer than the field, so a name that fills the field completely is
    // kept whole and still ends here.
    func[sizeof(e.last_func)] = 0;
    t.put("{\"frame\":").dec(e.frame).put(",\"verify\":").sdec(e.verify_pass);
    key_hex(t, "sr", e.cop0_sr), key_hex(t, "cause", e.cop0_cause), key_hex(t, "epc", e.cop0_epc);
    key_hex(t, "i_stat", e.i_stat), key_hex(t, "i_mask", e.i_mask);
    t.put(",\"pad\":\"").hex16(e.pad_buttons).put("\",\"sio_stat\":\"").hex16(e.sio_stat);
    t.put("\",\"sio_ctrl\":\"").hex16(e.sio_ctrl).ch('"');
    key_dec(t, "dispatch_count", e.dispatch_count), key_dec(t, "total_dispatches", e.total_dispatches);
    t.put(",\"disp\":{\"x\":").dec(e.disp_x).put(",\"y\":").dec(e.disp_y).put(",\"w\":").dec(e.disp_w);
    t.put(",\"h\":").dec(e.disp_h).put(",\"off\":").dec(e.disp_disabled).put("},\"last_func\":").str(func, 127);
    t.ch('}');
}

void format_thread(FixedText& t, const thread_trace_entry& e) {
    t.put("{\"seq\":").dec(e.seq);
    // The number is printed beside the name, so a kind without a name of its own can still be told
    // apart in the dump.
    key_dec(t, "kind", e.kind).put(",\"name\":").str(thread_kind_name(int(e.kind)));
    key_hex(t, "current_tcb", e.current_tcb), key_hex(t, "target_tcb", e.target_tcb);
    key_hex(t, "current_state", e.current_state), key_hex(t, "target_state", e.target_state);
    key_hex(t, "target_pc", e.target_pc), key_hex(t, "func", e.func), key_hex(t, "store_pc", e.store_pc);
    key_hex(t, "ra", e.ra), key_hex(t, "sp", e.sp), key_hex(t, "a0", e.a0), key_hex(t, "a1", e.a1);
    key_hex(t, "sr", e.sr), key_hex(t, "epc", e.epc), key_hex(t, "istat", e.istat), key_hex(t, "imask", e.imask);
    key_dec(t, "frame", e.frame), key_dec(t, "in_exc", e.in_exc).ch('}');
}

void format_restore(FixedText& t, const restore_trace_entry& e) {
    t.put("{\"seq\":").dec(e.seq);
    key_dec(t, "kind", e.kind).put(",\"name\":").str(restore_kind_name(int(e.kind)));
    key_dec(t, "jmp", e.jmp), key_hex(t, "target", e.target), key_hex(t, "cpu_pc", e.cpu_pc);
    key_hex(t, "func", e.func), key_hex(t, "store_pc", e.store_pc), key_dec(t, "byte_seq", e.byte_seq);
    key_hex(t, "ra", e.ra), key_hex(t, "sp", e.sp), key_hex(t, "sr", e.sr), key_hex(t, "epc", e.epc);
    key_hex(t, "istat", e.istat), key_hex(t, "imask", e.imask), key_dec(t, "frame", e.frame);
    key_dec(t, "in_exc", e.in_exc).ch('}');
}

void format_fn_entry(FixedText& t, const fn_entry_record& e) {
    t.put("{\"seq\":").dec(e.seq);
    key_hex(t, "func", e.func), key_hex(t, "ra", e.ra), key_hex(t, "a0", e.a0), key_hex(t, "a1", e.a1);
    key_hex(t, "a2", e.a2), key_hex(t, "a3", e.a3), key_hex(t, "t1", e.t1), key_dec(t, "frame", e.frame).ch('}');
}

void format_dirty_block(FixedText& t, const dirty_ram_block_log_rec& e) {
    t.put("{\"seq\":").dec(e.seq);
    key_hex(t, "target", e.target), key_hex(t, "ra", e.ra), key_hex(t, "a0", e.a0), key_hex(t, "a1", e.a1);
    key_hex(t, "a2", e.a2), key_hex(t, "a3", e.a3), key_hex(t, "t0", e.t0), key_hex(t, "t1", e.t1);
    key_hex(t, "sp", e.sp), key_dec(t, "frame", e.frame).ch('}');
}

// The number is cut to 32 bits to match the stored frame, so matching goes on once the count
// passes 2^32: k 4294967301 is looked for as 5.
bool frame_holds(const frame_record& r, uint64_t k) { return r.frame == uint32_t(k); }
bool fn_entry_holds(const fn_entry_record& r, uint64_t k) { return r.seq == k; }

}  // namespace

extern "C" {

// The ring must have k_wtrace_capacity entries, since the emitter reduces slots by that constant
// and is told no other size.
void freeze_traces_publish_wtrace(const wtrace_entry* ring, const uint64_t* seq, const uint32_t* head) {
    publish(s_wtrace, ring, seq, head);
}
void freeze_traces_publish_wtrace_all(const wtrace_all_entry* ring, const uint64_t* seq, const uint32_t* head) {
    publish(s_wtrace_all, ring, seq, head);
}
// No head is passed: the slot comes from the sequence number, so the owner must keep writing
// record s at s modulo the capacity.
void freeze_traces_publish_thread_trace(const thread_trace_entry* ring, const uint64_t* seq) {
    publish(s_thread_trace, ring, seq, nullptr);
}
void freeze_traces_publish_restore_trace(const restore_trace_entry* ring, const uint64_t* seq) {
    publish(s_restore_trace, ring, seq, nullptr);
}
// Record k must lie at k modulo the capacity and carry k as its frame number, otherwise
// frame_holds() drops it from the dump.
void freeze_traces_publish_frame_history(const frame_record* ring, const uint64_t* count) {
    publish(s_frame_history, ring, count, nullptr);
}
void freeze_traces_publish_fn_entry(const fn_entry_record* ring, const uint64_t* count) {
    publish(s_fn_entry, ring, count, nullptr);
}

void debug_server_freeze_dump_wtrace_all_json(DumpStream* out, unsigned max) {
    emit_head_ring<wtrace_all_entry>(out, max, s_wtrace_all, k_wtrace_all_capacity, format_wtrace_all);
}

void debug_server_freeze_dump_wtrace_json(DumpStream* out, unsigned max) {
    emit_head_ring<wtrace_entry>(out, max, s_wtrace, k_wtrace_capacity, format_wtrace);
}

void debug_server_freeze_dump_frame_history_json(DumpStream* out, unsigned max) {
    emit_numbered_ring<frame_record>(out, max, s_frame_history, k_frame_history_capacity, frame_holds, format_frame);
}

// The limit has no effect: the result is an empty array, which still gives the caller a valid JSON
// value.
void debug_server_freeze_dump_sio_pc_json(DumpStream* out, unsigned) {
    if (out) out->put("[]");
}

void debug_server_freeze_dump_thread_trace_json(DumpStream* out, unsigned max) {
    emit_seq_ring<thread_trace_entry>(out, max, s_thread_trace, k_thread_trace_capacity, format_thread);
}

void debug_server_freeze_dump_restore_trace_json(DumpStream* out, unsigned max) {
    emit_seq_ring<restore_trace_entry>(out, max, s_restore_trace, k_restore_trace_capacity, format_restore);
}

void debug_server_freeze_dump_fn_entry_json(DumpStream* out, unsigned max) {
    emit_numbered_ring<fn_entry_record>(out, max, s_fn_entry, k_fn_entry_capacity, fn_entry_holds, format_fn_entry);
}

// Works from a total and the last record instead of a published ring, so it writes at most one
// entry however large max is.
void debug_server_freeze_dump_dirty_block_json(DumpStream* out, unsigned max) {
    if (!out) return;
    Entries entries(out);
    const uint64_t count = vx::debug::sources::dirty_block_total();
    if (count == 0 || max < 1) return;
    const dirty_ram_block_log_rec r = vx::debug::sources::dirty_block_last();
    // The total and the record are fetched by separate calls. With a total of 7 the record must be
    // number 6; if the two do not belong together, the array stays empty. The zero test above also
    // keeps count - 1 from wrapping.
    if (r.seq == count - 1) entries.add(r, format_dirty_block);
}

// Names the kinds 1 to 4 for format_restore(); other values, 0 included, give "unknown". The
// result is a string literal, so callers must not free it.
const char* restore_kind_name(int kind) {
    switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}
}
