// The GPU snapshot section: byte layout, continuation of interrupted commands and transfers, and
// refusal of sections whose counts or positions the GPU could not hold.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu_test.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes take_snapshot() {
    Bytes b(gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}

void poke(Bytes& b, size_t off, int width, uint32_t v) {
    for (int i = 0; i < width; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

std::vector<uint16_t> vram_copy() {
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

void vram_restore(const std::vector<uint16_t>& saved) {
    std::memcpy(gpu_get_vram(), saved.data(), saved.size() * sizeof(uint16_t));
}

std::string cosim_text() {
    std::string s(4096, '\0');
    gpu_cosim_dump(s.data(), int(s.size()));
    s.resize(std::strlen(s.c_str()));
    return s;
}

using GpuSnapshot = GpuTest;

TEST_F(GpuSnapshot, WriterLaysOutFieldsLittleEndian) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
    gpu_snapshot_write(nullptr);  // writes nothing, must not crash
    gp0({0xE5001FFE});            // offset (-2, 3)
    gp1(0x0500C864);              // display area (100, 50)
    gpu_set_gp0_source(0x80012340);
    gp0({0x2C808080, 0x00100010});  // first two words of a textured quad
    const Bytes b = take_snapshot();
    auto rd32 = [&](size_t o) { return vxtest::rd32(b, o); };
    EXPECT_EQ(Bytes(b.begin() + 64, b.begin() + 68), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(rd32(68), 3u);
    EXPECT_EQ(rd32(96), 1u);      // display disabled after reset
    EXPECT_EQ(rd32(112), 100u);   // display_area_x
    EXPECT_EQ(rd32(116), 50u);    // display_area_y
    EXPECT_EQ(rd32(120), 0x200u);  // h_display_x1 after reset
    EXPECT_EQ(rd32(132), 256u);    // v_display_y2 after reset
    EXPECT_EQ(rd32(140), 1u);      // collecting
    EXPECT_EQ(rd32(144), 0x2C808080u);
    EXPECT_EQ(rd32(148), 0x00100010u);
    EXPECT_EQ(rd32(208), 2u);
    EXPECT_EQ(rd32(212), 9u);
    EXPECT_EQ(rd32(216), 0x80012340u);
    EXPECT_EQ(rd32(220), 0x80012340u);
    Bytes cosim(288);
    gpu_cosim_snapshot_write(cosim.data());
    EXPECT_EQ(cosim, b);
}

// Every field at its offset: a section with a distinct value in each field is restored, shows up
// under the right name in the text dump, and is written back byte for byte.
TEST_F(GpuSnapshot, ReaderRestoresEveryFieldFromItsOffset) {
    struct Field {
        const char* name;
        int offset, width;
        uint32_t value;
    };
    const Field fields[] = {
        {"texpage_x", 0, 4, 0x101}, {"texpage_y", 4, 4, 0x102}, {"semi_transparency", 8, 4, 0x103},
        {"texpage_colors", 12, 4, 0x104}, {"dither_enabled", 16, 4, 0x105}, {"draw_to_display", 20, 4, 0x106},
        {"texture_disable", 24, 4, 0x107}, {"texture_window_value", 28, 4, 0x12345}, {"set_mask_bit", 32, 4, 0x108},
        {"check_mask_bit", 36, 4, 0x109}, {"interlace_field", 40, 4, 0x10A}, {"reverse_flag", 44, 4, 0x10B},
        {"draw_area_left", 48, 4, 11}, {"draw_area_top", 52, 4, 12}, {"draw_area_right", 56, 4, 300},
        {"draw_area_bottom", 60, 4, 200}, {"draw_offset_x", 64, 4, 0xFFFFFFFE}, {"draw_offset_y", 68, 4, 7},
        {"hres1", 72, 4, 0x10C}, {"hres2", 76, 4, 0x10D}, {"vres", 80, 4, 0x10E}, {"video_mode", 84, 4, 0x10F},
        {"display_depth", 88, 4, 0x111}, {"vertical_interlace", 92, 4, 0x112}, {"display_disabled", 96, 4, 0x113},
        {"irq1_flag", 100, 4, 0x114}, {"dma_direction", 104, 4, 0x115}, {"lcf", 108, 4, 0x116},
        {"display_area_x", 112, 4, 21}, {"display_area_y", 116, 4, 22}, {"h_display_x1", 120, 4, 0x260},
        {"h_display_x2", 124, 4, 0xC60}, {"v_display_y1", 128, 4, 0x10}, {"v_display_y2", 132, 4, 0x100},
        {"gpuread_latch", 136, 4, 0xCAFEBABE}, {"gp0_state", 140, 4, 1},
        // gp0_cmd_buf at 144, 16 words: below
        {"gp0_words_collected", 208, 4, 5}, {"gp0_words_needed", 212, 4, 12},
        {"gp0_next_source_addr", 216, 4, 0x80011110}, {"gp0_cmd_source_addr", 220, 4, 0x80011100},
        {"polyline_color", 224, 2, 0x1234}, {"polyline_prev_x", 226, 4, 0xFFFFFFFB}, {"polyline_prev_y", 230, 4, 9},
        {"polyline_prev_c", 234, 2, 0x4321}, {"polyline_semi_trans", 236, 4, 0x117}, {"polyline_has_prev", 240, 4, 2},
        {"vram_write_x", 244, 2, 31}, {"vram_write_y", 246, 2, 32}, {"vram_write_w", 248, 2, 33},
        {"vram_write_h", 250, 2, 34}, {"vram_write_col", 252, 2, 5}, {"vram_write_row", 254, 2, 6},
        {"vram_write_remaining", 256, 4, 7}, {"vram_read_active", 260, 4, 1}, {"vram_read_x", 264, 2, 41},
        {"vram_read_y", 266, 2, 42}, {"vram_read_w", 268, 2, 43}, {"vram_read_h", 270, 2, 44},
        {"vram_read_col", 272, 2, 7}, {"vram_read_row", 274, 2, 8},
    };
    Bytes b(288, 0);
    std::string want;
    for (const Field& f : fields) {
        poke(b, size_t(f.offset), f.width, f.value);
        char text[64];
        std::snprintf(text, sizeof text, " %s %x", f.name, f.value);
        want += text;
        if (f.offset == 140)
            for (int i = 0; i < 16; ++i) {
                poke(b, 144 + 4 * size_t(i), 4, 0xA0000000u + uint32_t(i));
                std::snprintf(text, sizeof text, " gp0_cmd_buf%d %08x", i, 0xA0000000u + i);
                want += text;
            }
    }
    want += "\n";
    poke(b, 276, 4, 264);   // s_d24_upload_x1
    poke(b, 280, 4, 2);     // s_d24_present_hold
    poke(b, 284, 4, 0xF0);  // s_d24_prev_disp_h

    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    EXPECT_EQ(cosim_text(), want);
    EXPECT_EQ(take_snapshot(), b);
    // The backend learns the restored drawing area at once.
    EXPECT_EQ(rec::only({"draw_area"}), std::vector<std::string>{"draw_area(11,12,300,200)"});
    int area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(std::vector<int>(area, area + 6), (std::vector<int>{11, 12, 300, 200, -2, 7}));
    // The 24-bit streaming state: 264 columns uploaded (176 whole 24-bit pixels), two held presents.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 176);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST_F(GpuSnapshot, TextDumpStopsCleanlyWhenFull) {
    gpu_cosim_dump(nullptr, 100);
    char one = 'x';
    gpu_cosim_dump(&one, 0);
    EXPECT_EQ(one, 'x');
    gpu_cosim_dump(&one, 1);
    EXPECT_EQ(one, '\0');
    const std::string full = cosim_text();
    ASSERT_GT(full.size(), 100u);
    EXPECT_EQ(full.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
    char small[40];
    std::memset(small, '#', sizeof small);
    gpu_cosim_dump(small, 30);
    EXPECT_EQ(std::string(small), full.substr(0, 29));
    EXPECT_EQ(small[30], '#');
}

// One step of a scripted session: a GP0 or GP1 word, a GPUREAD, a vblank tick or a source address.
struct Step {
    enum Kind { GP0, GP1, READ, TICK, SOURCE } kind;
    uint32_t v = 0;
};

std::vector<Step> session() {
    std::vector<Step> s;
    auto g0 = [&](std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) s.push_back({Step::GP0, w});
    };
    s.push_back({Step::GP1, 0x08000001});  // 320 wide
    s.push_back({Step::GP1, 0x03000000});  // display on
    g0({0xE3000000, 0xE403BD3F, 0xE5002008});  // area (0, 0)-(319, 239), offset (8, 4)
    s.push_back({Step::SOURCE, 0x80020000});
    // Textured quad (9 words) and shaded textured quad (12 words, the largest command).
    g0({0x2C808080, 0x00100010, 0x7F020000, 0x00100050, 0x00950040, 0x00500010, 0x00004000, 0x00500050, 0x00004040});
    g0({0x3CFF0000, 0x00200020, 0x7F020000, 0x0000FF00, 0x00200060, 0x00950040, 0x000000FF, 0x00600020,
        0x00004000, 0x00FFFFFF, 0x00600060, 0x00004040});
    // An upload with mask bits, then a checked upload over it with an odd pixel count (the high
    // half of its last word is dropped), then a read-back of the area.
    g0({0xA0000000, 0x012C0258, 0x00020004, 0x80018002, 0x00030004, 0x80058006, 0x00070008});
    g0({0xE6000002});
    g0({0xA0000000, 0x012C0256, 0x00030005});
    for (uint32_t k = 0; k < 8; ++k) g0({0x11110000u + k * 0x00020002u});
    g0({0xC0000000, 0x012C0256, 0x00030005});
    for (int k = 0; k < 4; ++k) s.push_back({Step::READ});
    s.push_back({Step::GP1, 0x06C60260});  // a GP1 write between GP0 words changes nothing in intake
    for (int k = 0; k < 4; ++k) s.push_back({Step::READ});
    g0({0xE6000000});
    // Mono and shaded poly-lines, each ended by a terminator.
    g0({0x4A00FF00, 0x00050004, 0x00300040, 0x00100100, 0x55555555});
    g0({0x5800FF00, 0x00100010, 0x000000FF, 0x00200080, 0x00FF0000, 0x00400020, 0x50005000});
    s.push_back({Step::TICK});
    g0({0x30FF0000, 0x00000000, 0x0000FF00, 0x00000040, 0x000000FF, 0x00400020});  // shaded triangle
    g0({0x40FFFFFF, 0x00000000, 0x00300030});                                    // line
    g0({0x02123456, 0x00100010, 0x00200020});                                    // fill
    g0({0x80000000, 0x00000000, 0x00400040, 0x00100010});                        // copy
    s.push_back({Step::GP1, 0x07040010});
    return s;
}

// Everything observable of a run from some step on.
struct Trace {
    std::vector<std::string> log;  // backend calls
    std::vector<uint32_t> reads;   // GPUREAD values
};

void run_steps(const std::vector<Step>& steps, size_t from, size_t to, Trace* t) {
    for (size_t i = from; i < to; ++i) {
        const Step& st = steps[i];
        switch (st.kind) {
        case Step::GP0: gpu_write_gp0(st.v); break;
        case Step::GP1: gpu_write_gp1(st.v); break;
        case Step::READ: {
            const uint32_t r = gpu_read_gpuread();
            if (t) t->reads.push_back(r);
            break;
        }
        case Step::TICK: gpu_vblank_tick(); break;
        case Step::SOURCE: gpu_set_gp0_source(st.v); break;
        }
    }
}

// Saved at every step of the session (in a command, a poly-line, an upload or a read-back), then
// reset, disturbed, restored and finished: the rest of the run is exactly the uninterrupted one.
TEST_F(GpuSnapshot, SessionContinuesFromEveryStep) {
    const std::vector<Step> steps = session();
    gpu_init();
    std::vector<size_t> log_at, reads_at;
    Trace ref;
    for (size_t i = 0; i <= steps.size(); ++i) {
        log_at.push_back(rec::log.size());
        reads_at.push_back(ref.reads.size());
        if (i < steps.size()) run_steps(steps, i, i + 1, &ref);
    }
    ref.log = rec::log;
    const std::vector<uint16_t> ref_vram = vram_copy();
    const Bytes ref_end = take_snapshot();

    for (size_t cut = 0; cut <= steps.size(); ++cut) {
        SCOPED_TRACE("cut at step " + std::to_string(cut));
        gpu_init();
        run_steps(steps, 0, cut, nullptr);
        const Bytes saved = take_snapshot();
        const std::vector<uint16_t> saved_vram = vram_copy();

        // Another machine state in between: reset, a different environment, a command and an
        // upload left half done.
        gpu_init();
        for (uint32_t w : {0xE1000FFFu, 0xE5003FFFu, 0xE6000003u, 0xE3000401u, 0x38000000u, 0x00010001u})
            gpu_write_gp0(w);
        gpu_write_gp1(0x080000FF);
        gpu_write_gp0(0xC0000000);
        gpu_write_gp0(0x00000000);
        gpu_write_gp0(0x00100010);

        vram_restore(saved_vram);
        ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
        ASSERT_EQ(take_snapshot(), saved);
        rec::log.clear();
        Trace t;
        run_steps(steps, cut, steps.size(), &t);
        EXPECT_EQ(rec::log, std::vector<std::string>(ref.log.begin() + long(log_at[cut]), ref.log.end()));
        EXPECT_EQ(t.reads, std::vector<uint32_t>(ref.reads.begin() + long(reads_at[cut]), ref.reads.end()));
        EXPECT_TRUE(vram_copy() == ref_vram);
        EXPECT_EQ(take_snapshot(), ref_end);
    }
}

// The section names the state a GPU reaches through its ports, and nothing else: sections
// breaking a limit are refused and leave the GPU (and its backend) untouched.
TEST_F(GpuSnapshot, RefusesSectionsBeyondTheGpusLimits) {
    // Collecting a shaded textured quad, 3 of 12 words in.
    gp0({0x3C000000, 0x00010001, 0x00020002});
    const Bytes collecting = take_snapshot();
    // A 4 x 2 read-back at (0, 0) one word in, and a 4 x 2 upload at (10, 20) one word in.
    gpu_init();
    gp0({0xC0000000, 0x00000000, 0x00020004});
    gpu_read_gpuread();
    gp0({0xA0000000, 0x0014000A, 0x00020004, 0x12345678});
    const Bytes streaming = take_snapshot();

    struct Poke {
        int offset, width;
        uint32_t value;
    };
    struct Case {
        const char* what;
        const Bytes* base;
        std::vector<Poke> pokes;
        bool accepted;
    };
    const Case cases[] = {
        {"gp0 state beyond the poly-line states", &collecting, {{140, 4, 5}}, false},
        {"more words needed than any command has", &collecting, {{212, 4, 13}}, false},
        {"words collected past the command buffer", &collecting, {{208, 4, 16}, {212, 4, 12}}, false},
        {"collected count wrapped", &collecting, {{208, 4, 0xFFFFFFFF}}, false},
        {"collecting with no command word", &collecting, {{208, 4, 0}}, false},
        {"collecting with every word in", &collecting, {{208, 4, 12}}, false},
        {"collecting the last word", &collecting, {{208, 4, 11}}, true},
        {"idle after a complete command", &collecting, {{140, 4, 0}, {208, 4, 12}}, true},
        {"poly-line phase 3", &collecting, {{240, 4, 3}}, false},
        {"poly-line x past vertex plus offset", &collecting, {{226, 4, 2047}}, false},
        {"poly-line x at its least", &collecting, {{226, 4, uint32_t(-2048)}}, true},
        {"poly-line y at INT_MIN", &collecting, {{230, 4, 0x80000000}}, false},
        {"drawing area right 1024", &collecting, {{56, 4, 1024}}, false},
        {"drawing area bottom 1023", &collecting, {{60, 4, 1023}}, true},
        {"offset x 1024", &collecting, {{64, 4, 1024}}, false},
        {"offset y -1025", &collecting, {{68, 4, uint32_t(-1025)}}, false},
        {"offset y -1024", &collecting, {{68, 4, uint32_t(-1024)}}, true},
        {"display x 1024", &collecting, {{112, 4, 1024}}, false},
        {"display y 512", &collecting, {{116, 4, 512}}, false},
        {"horizontal range past 12 bits", &collecting, {{124, 4, 0x1000}}, false},
        {"vertical range past 10 bits", &collecting, {{128, 4, 0x400}}, false},
        {"24-bit extent past the row", &collecting, {{276, 4, 1025}}, false},
        {"24-bit extent negative", &collecting, {{276, 4, 0xFFFFFFFF}}, false},
        {"24-bit extent a whole row", &collecting, {{276, 4, 1024}}, true},
        {"24-bit hold of four presents", &collecting, {{280, 4, 4}}, false},
        {"24-bit display height past 10 bits", &collecting, {{284, 4, 0x400}}, false},
        {"upload wider than VRAM", &streaming, {{248, 2, 1025}}, false},
        {"upload taller than VRAM", &streaming, {{250, 2, 513}}, false},
        {"upload of nothing while streaming", &streaming, {{248, 2, 0}}, false},
        {"upload x past VRAM", &streaming, {{244, 2, 1024}}, false},
        {"upload y past VRAM", &streaming, {{246, 2, 512}}, false},
        {"upload column at its width", &streaming, {{252, 2, 4}}, false},
        {"upload row at its height", &streaming, {{254, 2, 2}}, false},
        {"upload at its last pixel", &streaming, {{252, 2, 3}, {254, 2, 1}, {256, 4, 1}}, true},
        {"upload of the whole VRAM", &streaming, {{248, 2, 1024}, {250, 2, 512}, {256, 4, 262144}}, true},
        {"upload expecting no more words", &streaming, {{256, 4, 0}}, false},
        {"upload expecting more words than it holds", &streaming, {{256, 4, 5}}, false},
        {"upload expecting every word", &streaming, {{256, 4, 4}}, true},
        {"upload finished, back to idle", &streaming, {{140, 4, 0}, {252, 2, 0}, {254, 2, 2}, {256, 4, 0}}, true},
        {"read-back flag 2", &streaming, {{260, 4, 2}}, false},
        {"read-back of nothing while active", &streaming, {{268, 2, 0}}, false},
        {"read-back taller than VRAM", &streaming, {{270, 2, 513}}, false},
        {"read-back column at its width", &streaming, {{272, 2, 4}}, false},
        {"read-back finished", &streaming, {{260, 4, 0}, {272, 2, 0}, {274, 2, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = *c.base;
        for (const Poke& p : c.pokes) poke(b, size_t(p.offset), p.width, p.value);
        const Bytes before = take_snapshot();
        rec::log.clear();
        ASSERT_EQ(gpu_snapshot_read(b.data(), uint32_t(b.size())), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(take_snapshot(), b);
        } else {
            EXPECT_EQ(take_snapshot(), before);
            EXPECT_TRUE(rec::log.empty());
        }
    }

    // A section of another size, or none, is refused whatever it holds.
    const Bytes before = take_snapshot();
    Bytes longer = collecting;
    longer.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(collecting.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(collecting.data(), 0), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(take_snapshot(), before);
}

// Whatever a guest sends through the ports, the section it leaves is one the reader accepts.
TEST_F(GpuSnapshot, AcceptsEveryStateTheGpuReaches) {
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto random_word = [&]() {
        uint32_t w = rng();
        const uint32_t op = w >> 24;
        // Transfer headers come from the case below with small sizes, so that they end inside
        // the run; opcodes that halt are not sent.
        if (op >= 0xA0 && op <= 0xDF) w = (w & 0x00FFFFFF) | (0xE0 + (op & 7)) << 24;
        if (op >= 0xF0 && op <= 0xFE) w ^= 0x20000000;
        if (op == 0x1F) w ^= 0x01000000;
        return w;
    };
    int reads = 0;
    for (int i = 0; i < 200000; ++i) {
        switch (pick(16)) {
        case 0: {
            static const uint32_t gp1s[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x10};
            gpu_write_gp1(gp1s[pick(10)] << 24 | (rng() & 0xFFFFFF));
            break;
        }
        case 1: gpu_read_gpuread(), ++reads; break;
        case 2: gpu_vblank_tick(); break;
        case 3: gpu_depth24_present_hold_tick(); break;
        case 4: {  // a small upload or read-back header
            const uint32_t size = (pick(40) + 1) | (pick(8) + 1) << 16;
            gpu_write_gp0(pick(2) ? 0xA0000000 : 0xC0000000);
            gpu_write_gp0(rng() & 0x01FF03FF);
            gpu_write_gp0(size);
            break;
        }
        default: gpu_write_gp0(random_word()); break;
        }
        if (i % 7 == 0) {
            const Bytes b = take_snapshot();
            ASSERT_EQ(gpu_snapshot_read(b.data(), uint32_t(b.size())), 1) << "step " << i << "\n" << cosim_text();
        }
    }
    EXPECT_GT(reads, 0);
}

}  // namespace
