// Freeze-dump trace emitters over synthetic stores: which records each walk writes, oldest first,
// with the entry limit, the wrap-around and the record-number checks, and that every array parses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnostics/dump_stream.h"
#include "diagnostics/freeze_traces.h"
#include "interp/interp_probes.h"

namespace {

using json = nlohmann::json;
using vx::debug::DumpStream;

// The sink behind the stream: `ctx` is the string that collects the output. The length is passed
// on because the data is a piece of a buffer and need not end in a terminator; returning true
// reports the piece as written.
bool to_string(void* ctx, const char* data, size_t n) {
    static_cast<std::string*>(ctx)->append(data, n);
    return true;
}

// What an emitter writes, as text.
std::string emit(void (*emitter)(DumpStream*, unsigned), unsigned max) {
    std::string text;
    char buf[256];  // small, so that long arrays pass through the buffer many times
    DumpStream out(buf, sizeof(buf), to_string, &text);
    emitter(&out, max);
    // Without the flush the last part of the text, up to the size of the buffer, would stay in
    // `buf` and be missing from the result.
    EXPECT_TRUE(out.flush());
    return text;
}

// The numbers after every `"key":` in a long array, without parsing it as JSON (fast enough for
// arrays of a quarter million entries).
std::vector<uint64_t> numbers(const std::string& text, const char* key) {
    // Matches the key only right after an opening brace, so it works for the first key of a record
    // and for no other. For "seq" it looks for {"seq": and reads digits up to the comma.
    std::vector<uint64_t> out;
    const std::string k = std::string("{\"") + key + "\":";
    for (size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + 1))
        out.push_back(std::strtoull(text.c_str() + at + k.size(), nullptr, 10));
    return out;
}

json emit_json(void (*emitter)(DumpStream*, unsigned), unsigned max) {
    // Goes through the text first, so that a failed parse can show the beginning of what was
    // written instead of throwing.
    const std::string text = emit(emitter, max);
    json j = json::parse(text, nullptr, false);
    EXPECT_TRUE(j.is_array()) << text.substr(0, 200);
    return j;
}

// A zeroed store of `n` records (large rings stay untouched pages until written).
template <class Rec> struct Store {
    // No constructor runs, so Rec has to be a plain record for which all zero bytes are a valid
    // state. The emitters keep a pointer into this memory: a test must publish null before its
    // store goes out of scope, or the next emission would read freed memory.
    explicit Store(uint64_t n) : ring(static_cast<Rec*>(std::calloc(n, sizeof(Rec)))) {}
    ~Store() { std::free(ring); }
    Rec* ring;
};

void (*const kEmitters[])(DumpStream*, unsigned) = {
    debug_server_freeze_dump_wtrace_all_json,   debug_server_freeze_dump_wtrace_json,
    debug_server_freeze_dump_frame_history_json, debug_server_freeze_dump_sio_pc_json,
    debug_server_freeze_dump_thread_trace_json,  debug_server_freeze_dump_restore_trace_json,
    debug_server_freeze_dump_fn_entry_json,      debug_server_freeze_dump_dirty_block_json,
};

TEST(FreezeTraces, AbsentStoresAndNullStreams) {
    for (auto e : kEmitters) {
        // Relies on the other tests having withdrawn their stores, whatever order they run in.
        EXPECT_EQ(emit(e, 65536), "[]");
        EXPECT_EQ(emit(e, 0), "[]");
        e(nullptr, 10);  // writes nothing, does not fail
    }
}

TEST(FreezeTraces, WriteTraceWrapsFromItsHead) {
    Store<wtrace_entry> s(k_wtrace_capacity);
    for (uint64_t i = 0; i < k_wtrace_capacity; ++i) s.ring[i].seq = i;  // the slot number, to check the walk
    uint64_t seq = 10;
    uint32_t head = 10;
    // The addresses of `seq` and `head` are published, not their values, so later assignments to
    // the two locals reach the emitter without publishing again.
    freeze_traces_publish_wtrace(s.ring, &seq, &head);

    json j = emit_json(debug_server_freeze_dump_wtrace_json, 65536);
    ASSERT_EQ(j.size(), 10u);
    EXPECT_EQ(j[0]["seq"], 0);
    EXPECT_EQ(j[9]["seq"], 9);

    // 300000 records in a store of 262144 leave the head at 300000 - 262144 = 37856. The newest
    // 65536 start at slot 37856 - 65536 + 262144 = 234464, run 27680 slots up to the end at
    // 262143, go on at slot 0 and stop at 37855, just before the head.
    seq = 300000;
    head = 37856;
    const auto slots = numbers(emit(debug_server_freeze_dump_wtrace_json, 65536), "seq");
    ASSERT_EQ(slots.size(), 65536u);
    EXPECT_EQ(slots[0], 234464u);
    EXPECT_EQ(slots[27679], 262143u);
    EXPECT_EQ(slots[27680], 0u);
    EXPECT_EQ(slots[65535], 37855u);

    EXPECT_EQ(numbers(emit(debug_server_freeze_dump_wtrace_json, 1000000), "seq").size(), k_wtrace_capacity)
        << "never more than the store holds";
    EXPECT_EQ(emit(debug_server_freeze_dump_wtrace_json, 0), "[]");

    // Slot 5 is the newest with head 6, so a limit of 1 picks exactly this record. Its numbers are
    // all different where they are written, so two swapped fields would show; the six zeros and
    // the final -1 do not appear in the output.
    s.ring[5] = {5, 0x1F00A0, 0x11, 0x22, 0x8001A000, 0x80010000, 0x80010010, 0x80010014, 0x801FFF00,
                 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 77, 4, -1};
    seq = 6;
    head = 6;
    j = emit_json(debug_server_freeze_dump_wtrace_json, 1);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0], json::parse(R"({"seq":5,"addr":"0x001F00A0","old":"0x00000011","new":"0x00000022",)"
                                R"("ra":"0x8001A000","func":"0x80010000","pc":"0x80010010","cpu_pc":"0x80010014",)"
                                R"("sp":"0x801FFF00","v0":"0x00000001","v1":"0x00000002","a0":"0x00000003",)"
                                R"("a1":"0x00000004","a2":"0x00000005","a3":"0x00000006","t0":"0x00000007",)"
                                R"("t1":"0x00000008","frame":77,"w":4})"));
    freeze_traces_publish_wtrace(nullptr, nullptr, nullptr);
    EXPECT_EQ(emit(debug_server_freeze_dump_wtrace_json, 10), "[]");
}

TEST(FreezeTraces, AllWritesTrace) {
    Store<wtrace_all_entry> s(k_wtrace_all_capacity);
    // Three records and a limit of 2: the oldest, number 0, is left out. The comparison is on the
    // text itself, so it also fixes that there are no spaces or line breaks between records.
    for (uint32_t i = 0; i < 3; ++i) s.ring[i] = {i, 0x100u + i, 0xAAu, 0x80010000u, 0x80020000u, 9, 2};
    uint64_t seq = 3;
    uint32_t head = 3;
    freeze_traces_publish_wtrace_all(s.ring, &seq, &head);
    const std::string text = emit(debug_server_freeze_dump_wtrace_all_json, 2);
    EXPECT_EQ(text,
              R"([{"seq":1,"addr":"0x00000101","new":"0x000000AA","pc":"0x80010000","ra":"0x80020000","frame":9,"w":2},)"
              R"({"seq":2,"addr":"0x00000102","new":"0x000000AA","pc":"0x80010000","ra":"0x80020000","frame":9,"w":2}])");
    freeze_traces_publish_wtrace_all(nullptr, nullptr, nullptr);
}

TEST(FreezeTraces, FrameHistoryWritesOnlySlotsHoldingTheirFrame) {
    Store<frame_record> s(k_frame_history_capacity);
    uint64_t count = 3600;
    // Every third slot holds its own frame. The rest hold the frame that would use the same slot
    // 36000 frames later, so the walk must leave them out: 1200 of 3600 remain.
    for (uint32_t f = 0; f < 3600; ++f) s.ring[f].frame = (f % 3 == 0) ? f : f + 36000;  // others: a later lap
    frame_record& r = s.ring[3];
    r.verify_pass = -1;
    r.cop0_sr = 0x401;
    r.pad_buttons = 0xFFFE;
    r.disp_w = 320;
    r.disp_disabled = 1;
    // Above 32 bits, so a count cut to 32 bits on the way out would read as 0.
    r.total_dispatches = 1ull << 40;
    // The 20 bytes are the 19 characters and the terminator. Quotes and backslash have to be
    // escaped in the output, and the line break at the end does not appear in it.
    std::memcpy(r.last_func, "fn \"quoted\" \\ name\n", 20);
    freeze_traces_publish_frame_history(s.ring, &count);

    json j = emit_json(debug_server_freeze_dump_frame_history_json, 3600);
    ASSERT_EQ(j.size(), 1200u);
    EXPECT_EQ(j[0]["frame"], 0);
    EXPECT_EQ(j[1]["frame"], 3);
    EXPECT_EQ(j[1]["verify"], -1);
    EXPECT_EQ(j[1]["sr"], "0x00000401");
    EXPECT_EQ(j[1]["pad"], "0xFFFE");
    EXPECT_EQ(j[1]["total_dispatches"], 1ull << 40);
    EXPECT_EQ(j[1]["disp"], json::parse(R"({"x":0,"y":0,"w":320,"h":0,"off":1})"));
    EXPECT_EQ(j[1]["last_func"], "fn \"quoted\" \\ name");
    // A function text that fills its field without a terminator is cut at the field.
    std::memset(r.last_func, 'x', sizeof(r.last_func));
    EXPECT_EQ(emit_json(debug_server_freeze_dump_frame_history_json, 3600)[1]["last_func"], std::string(32, 'x'));

    // The newest 10 frames, 3590..3599: three hold their frame.
    j = emit_json(debug_server_freeze_dump_frame_history_json, 10);
    // 3591, 3594 and 3597. The limit counts the slots looked at and not the records written, so
    // skipped slots are not made up for by older frames.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["frame"], 3591);
    // Past a lap, the oldest kept is count - capacity.
    count = 40000;
    for (uint32_t f = 4000; f < 40000; ++f) s.ring[f % 36000].frame = f;
    s.ring[4000].frame = 0;
    s.ring[4001].frame = 7;
    const auto frames = numbers(emit(debug_server_freeze_dump_frame_history_json, 100000), "frame");
    ASSERT_EQ(frames.size(), 35998u);
    EXPECT_EQ(frames.front(), 4002u);  // 4000 and 4001 no longer hold their frame
    EXPECT_EQ(frames.back(), 39999u);
    freeze_traces_publish_frame_history(nullptr, nullptr);
}

TEST(FreezeTraces, ThreadAndRestoreTracesBySequence) {
    Store<thread_trace_entry> t(k_thread_trace_capacity);
    Store<restore_trace_entry> r(k_restore_trace_capacity);
    uint64_t tseq = 70000, rseq = 2;
    // The last 65536 numbers, 4464 to 69999, each in the slot given by its number modulo the
    // capacity; 65536 and up have therefore gone back to slot 0.
    for (uint64_t s = 70000 - 65536; s < 70000; ++s) {
        t.ring[s % 65536].seq = s;
        t.ring[s % 65536].kind = 8;
    }
    // Number 0 in slot 0 is a real record here, because the published count of 2 says that it was
    // written. Being all zero does not make a record empty.
    r.ring[0] = {};
    r.ring[0].kind = 2;
    r.ring[1] = {};
    r.ring[1].seq = 1;
    // A kind that has no name, which must still give a record, with the text "unknown".
    r.ring[1].kind = 42;
    r.ring[1].jmp = 3;
    freeze_traces_publish_thread_trace(t.ring, &tseq);
    freeze_traces_publish_restore_trace(r.ring, &rseq);

    json j = emit_json(debug_server_freeze_dump_thread_trace_json, 5);
    ASSERT_EQ(j.size(), 5u);
    EXPECT_EQ(j[0]["seq"], 69995);
    EXPECT_EQ(j[4]["seq"], 69999);
    EXPECT_EQ(j[4]["name"], "switch_to");
    // A limit above the capacity is cut to it, so no record is written twice.
    EXPECT_EQ(numbers(emit(debug_server_freeze_dump_thread_trace_json, 1u << 20), "seq").size(), 65536u);

    j = emit_json(debug_server_freeze_dump_restore_trace_json, 10);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["name"], "rfe_escape");
    EXPECT_EQ(j[1]["name"], "unknown");
    EXPECT_EQ(j[1]["jmp"], 3);
    freeze_traces_publish_thread_trace(nullptr, nullptr);
    freeze_traces_publish_restore_trace(nullptr, nullptr);
}

TEST(FreezeTraces, FunctionEntriesSkipOverwrittenSlots) {
    Store<fn_entry_record> s(k_fn_entry_capacity);
    uint64_t count = 10;
    for (uint64_t i = 0; i < 10; ++i) {
        s.ring[i].seq = i;
        s.ring[i].func = 0x80010000u + uint32_t(i);
    }
    // The slot's number no longer matches the one the walk expects there, so the record is left
    // out and the walk goes on: 9 records remain, and the one at index 3 is number 4.
    s.ring[3].seq = 3 + k_fn_entry_capacity;  // a later lap, half written
    freeze_traces_publish_fn_entry(s.ring, &count);
    json j = emit_json(debug_server_freeze_dump_fn_entry_json, 65536);
    ASSERT_EQ(j.size(), 9u);
    EXPECT_EQ(j[3]["seq"], 4);
    EXPECT_EQ(j[3]["func"], "0x80010004");
    EXPECT_EQ(emit(debug_server_freeze_dump_fn_entry_json, 0), "[]");
    // The slots still hold their records, but a count of zero means that nothing was logged, so
    // they must not be written.
    count = 0;
    EXPECT_EQ(emit(debug_server_freeze_dump_fn_entry_json, 10), "[]");
    freeze_traces_publish_fn_entry(nullptr, nullptr);
}

TEST(FreezeTraces, DirtyBlockLogKeepsOneRecord) {
    // This log is a pair of interpreter globals and not a published store, so both are saved here
    // and put back at the end for the tests that follow.
    const uint64_t saved_seq = g_dirty_ram_block_log_seq;
    const dirty_ram_block_log_rec saved = g_dirty_ram_block_log;
    // The sequence is the number of the next record, so the one kept must carry 5 - 1 = 4 to be
    // written. The 7 in the record is not part of the output, which goes from t1 to sp.
    g_dirty_ram_block_log_seq = 5;
    g_dirty_ram_block_log = {4, 0x80030000, 0x80031000, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00, 12};
    json j = emit_json(debug_server_freeze_dump_dirty_block_json, 1);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0], json::parse(R"({"seq":4,"target":"0x80030000","ra":"0x80031000","a0":"0x00000001",)"
                                R"("a1":"0x00000002","a2":"0x00000003","a3":"0x00000004","t0":"0x00000005",)"
                                R"("t1":"0x00000006","sp":"0x801FFF00","frame":12})"));
    EXPECT_EQ(emit(debug_server_freeze_dump_dirty_block_json, 0), "[]");
    g_dirty_ram_block_log.seq = 3;  // being rewritten: its number no longer matches
    EXPECT_EQ(emit(debug_server_freeze_dump_dirty_block_json, 1), "[]");
    g_dirty_ram_block_log_seq = saved_seq;
    g_dirty_ram_block_log = saved;
}

}  // namespace
