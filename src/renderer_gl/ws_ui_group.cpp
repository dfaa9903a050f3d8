// Sprite tags and automatic UI squash. In squash mode the presented frame is stretched by
// xden/xnum, right for the compressed 3-D scene but too wide for flat 2-D elements, so those are
// compressed by xnum/xden around an anchor that keeps each element attached to the left edge, the
// centre or the right edge. Three sources choose the primitives and their anchors, in order of
// precedence: sprite tags that compiled code leaves for the packet it builds; a pre-pass over the
// GPU linked list that groups the axis-aligned quads and rectangles of the top ordering-table
// slot into UI elements; and the thirds rule for any other sprite (HUD sprite squash).
//
// The tag table is open addressing with 8 probes and no deletion: a tag only matters for 2
// frames, so stale entries are overwritten. The pre-pass records live in a fixed array rebuilt at
// every linked-list transfer; the grouping is a union-find over that array.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_internal.h"
#include "renderer_gl/ws_interp_hooks.h"

namespace {

// Keeps a word-aligned offset within 2 MB, so the same RAM word seen through different address
// mirrors compares equal: 0x80123456 and 0x00123456 both become 0x123454.
constexpr uint32_t k_packet_mask = 0x1FFFFCu;
constexpr uint32_t k_no_source = 0xFFFFFFFFu;
// The table size has to stay a power of two, because slots are wrapped with k_tags - 1.
constexpr int k_tags = 4096, k_probes = 8;
constexpr uint32_t k_tag_valid_frames = 2;
constexpr int k_max_records = 2048;
constexpr int k_rankdrop_max = 8;
constexpr uint32_t k_node_limit = 0x40001;  // a list longer than this is taken as a loop
constexpr uint32_t k_list_end = 0xFFFFFF;
// More candidates than this in one slot (outside GTE game mode) is a full-screen 2-D layout.
constexpr int k_dense_over = 31;
// Boxes join a group across this many pixels horizontally, 4 vertically.
constexpr int k_join_gap = 24, k_join_vgap = 4;
constexpr int k_band_rows = 24;
constexpr uint32_t k_key_mult = 0x9E3779B1u;
constexpr int k_reg_a0 = 4;

// One table slot. A packet of 0 means the slot was never used, which is why psx_ws_sprite_tag
// refuses to tag packet 0.
struct Tag {
    uint32_t packet, frame;
    int32_t anchor;
};
Tag s_tags[k_tags];

// A candidate element from the linked list. x is relative to the viewport base, while anchor is in
// frame coordinates once select_and_group has filled it in. cmd, the masked address of the command
// word, is what later ties a drawn primitive back to its record.
struct Record {
    uint32_t key;
    int32_t x, width, y, height, anchor;
    uint32_t index, cmd;
    uint16_t rank;
    int32_t dbg_y, dbg_height;
    uint8_t opcode;
};
struct RankDrop {
    int32_t x, y, width, height;
    uint16_t rank;
    uint8_t opcode;
};
enum Reject { REJ_OPCODE, REJ_NOT_AXIS, REJ_DEGENERATE, REJ_TOO_BIG, REJ_CAP, REJ_RANK, REJ_N };

// State of the latest list. Records, rank, dense flag and reject counts restart with each list,
// whereas candidates and transforms add up until a reset asks for the counters.
struct Prepass {
    Record rec[k_max_records];
    int count;
    uint16_t rank;  // 0xFFFF none
    uint32_t reject[REJ_N];
    RankDrop rankdrop[k_rankdrop_max];
    int rankdrop_count;
    uint32_t dense;
    uint64_t candidates, transforms;
};
Prepass s_pp = {{}, 0, 0xFFFF, {}, {}, 0, 0, 0, 0};

WsUiGroupEntry s_work[k_max_records];
// Union-find links, indexed like s_work; an entry that points to itself is the root of its group.
int s_parent[k_max_records];

// Packets are word-aligned, so the two low bits are dropped. Addresses 16 KB apart share a home
// slot: 0x1000 and 0x5000 both give 0x400, and the probes separate them.
int home_slot(uint32_t packet) { return int((packet >> 2) & (k_tags - 1)); }

// The age limit is inclusive: a tag written in frame 10 still matches in frame 12 and is stale in
// frame 13.
bool tag_valid(const Tag& t, uint32_t packet) {
    return t.packet == packet && ws::now() - t.frame <= k_tag_valid_frames;
}

// Looks at all the probe slots without stopping at a mismatch, since stale or foreign entries may
// sit in front of the wanted one.
const Tag* find_tag(uint32_t packet) {
    const int h = home_slot(packet);
    for (int i = 0; i < k_probes; ++i) {
        const Tag& t = s_tags[(h + i) & (k_tags - 1)];
        if (tag_valid(t, packet)) return &t;
    }
    return nullptr;
}

// The tag of the current GP0 command: its packet header word first, then the word itself.
const Tag* current_tag_entry() {
    // With a header at 0x1000, the node's first command at 0x1004 finds the tag through src - 4. A
    // later command at 0x1010 tries only 0x100C and 0x1010, so it does not inherit the packet's
    // tag.
    const uint32_t src = gpu_gp0_cmd_source_addr();
    if (ws_mode == 0 || src == k_no_source) return nullptr;
    if (const Tag* t = find_tag((src - 4) & k_packet_mask)) return t;
    return find_tag(src & k_packet_mask);
}

int viewport_base() {
    ws::LocalViewport v;
    return ws::local_viewport(&v) ? v.base : 0;
}

// Width the transforms measure against: the local viewport's or the display's (0 counts as 320).
int reference_width() {
    ws::LocalViewport v;
    if (ws::local_viewport(&v)) return v.width;
    const int w = ws_disp_w();
    return w ? w : 320;
}

bool covers_display(int x, int width, int y, int height, int base, int w, int h) {
    return x <= base && x + width >= base + w && y <= 0 && y + height >= h;
}

// Backgrounds and large panels must keep their width. At 320 x 240, an element 161 wide and 61
// tall is too big, but a 300 x 60 bar still passes because both limits have to be exceeded.
bool too_big(int x, int width, int y, int height, int base, int w, int h) {
    return covers_display(x, width, y, height, base, w, h) || (width > w / 2 && height > h / 4);
}

// Takes six times the element's centre, which avoids dividing by three. For w = 320, x = 10 and
// width 20 give 120, below 640, so the anchor is 0; x = 280 and width 30 give 1770, above 1280, so
// it is 320. A centre exactly on a third's boundary counts as the middle.
int third_anchor(int twice_centre_x3, int w) {
    if (twice_centre_x3 < 2 * w) return 0;
    if (twice_centre_x3 > 4 * w) return w;
    return w / 2;
}

// Distance between two intervals, 0 when they touch or overlap: 0..10 and 30..40 give 30 - 10 =
// 20.
int gap(int a0, int a1, int b0, int b1) { return std::max(0, std::max(a0, b0) - std::min(a1, b1)); }

// Each step also relinks the node to its grandparent, so chains shorten as they are searched.
// s_parent must have been initialised for the index.
int find_root(int i) {
    while (s_parent[i] != i) i = s_parent[i] = s_parent[s_parent[i]];
    return i;
}

bool auto_squash_live() {
    return ws::auto_ui_squash_on() && ws::squash_configured() && !gpu_ws_present_native_43();
}

// Finds the record by command address, so it answers only for primitives that the pre-pass kept
// from the latest list. Null means the primitive gets no automatic squash.
const Record* record_for_current() {
    const uint32_t src = gpu_gp0_cmd_source_addr();
    if (src == k_no_source) return nullptr;
    const uint32_t cmd = src & k_packet_mask;
    for (int i = 0; i < s_pp.count; ++i)
        if (s_pp.rec[i].cmd == cmd) return &s_pp.rec[i];
    return nullptr;
}

// Elements that share a key can be joined over larger gaps. The row band comes from the vertical
// centre: y = 100 with height 16 gives centre 108, band 4, stored as 32. Bands repeat after 32 of
// them, centres above the screen use band 0, and a result of 0 is replaced by 1.
uint32_t make_key(int y, int height, uint32_t page, uint32_t clut, uint32_t kind) {
    const int centre = y + height / 2;
    const uint32_t band = centre < 0 ? 0 : (uint32_t(centre / k_band_rows) << 3) & 0xFF;
    const uint32_t key = (band ^ page ^ (clut * k_key_mult)) ^ kind;
    return key ? key : 1;
}

// One command of a list node: classify it and maybe append a record.
void consider(const uint32_t* w, uint32_t cmd_addr, int rank) {
    if (s_pp.count >= k_max_records) {
        ++s_pp.reject[REJ_CAP];
        return;
    }
    const uint32_t op = w[0] >> 24;
    int x, y, width, height;
    uint32_t page = 0, kind;
    if (op >= 0x20 && op <= 0x3F) {
        // Only textured quads qualify among the polygons; triangles and untextured quads are
        // counted as rejected.
        if ((op & 0x0C) != 0x0C) {
            ++s_pp.reject[REJ_OPCODE];
            return;
        }
        const bool shaded = op & 0x10;
        // A vertex takes a position word and a texture word, plus a colour word when shaded.
        // Positions are therefore at words 1, 3, 5, 7 or at 1, 4, 7, 10.
        const int stride = shaded ? 3 : 2, first = 1;
        int xs[4], ys[4];
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = w[first + k * stride];
            xs[k] = gpu_sext11(v);
            ys[k] = gpu_sext11(v >> 16);
        }
        if (!ws_axis_aligned_quad(xs, ys)) {
            ++s_pp.reject[REJ_NOT_AXIS];
            return;
        }
        const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
        const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
        x = x0, width = x1 - x0, y = y0, height = y1 - y0;
        // The texture page is in the upper half of the second vertex's texture word: word 4 for a
        // flat quad, word 5 for a shaded one.
        page = ((w[first + stride + 1] >> 16) << 11) & 0xFF800;
        kind = 1;
    } else if (op >= 0x60 && op <= 0x7F) {
        const bool textured = op & 4;
        x = gpu_sext11(w[1]);
        y = gpu_sext11(w[1] >> 16);
        switch ((op >> 3) & 3) {
        case 1: width = height = 1; break;
        case 2: width = height = 8; break;
        case 3: width = height = 16; break;
        default: {
            // A textured rectangle has its texture coordinates and CLUT in word 2, which moves the
            // size to word 3. Textured sizes wrap through the masks, so a width of 1024 becomes 0
            // and is rejected below; untextured sizes are clamped instead.
            const uint32_t sw = textured ? w[3] : w[2];
            if (textured) width = int(sw & 0x3FF), height = int((sw >> 16) & 0x1FF);
            else width = std::min(int(sw & 0xFFFF), 1023), height = std::min(int(sw >> 16), 511);
        }
        }
        if (width == 0 || height == 0) {
            ++s_pp.reject[REJ_DEGENERATE];
            return;
        }
        kind = 2;
    } else {
        ++s_pp.reject[REJ_OPCODE];
        return;
    }
    const int base = viewport_base();
    if (too_big(x, width, y, height, base, ws_disp_w(), ws::display_height())) {
        ++s_pp.reject[REJ_TOO_BIG];
        return;
    }
    Record& r = s_pp.rec[s_pp.count];
    r = {make_key(y, height, page, w[2] >> 16, kind), x - base, width, y, height, 0, uint32_t(s_pp.count),
         cmd_addr & k_packet_mask, uint16_t(rank), y, height, uint8_t(op)};
    ++s_pp.count;
}

// Walks the list as the DMA will; false when it does not end within the node limit.
bool walk(uint32_t start) {
    uint32_t addr = start;
    // An empty node opens a new ordering-table slot, so rank counts slots in drawing order.
    // Packets met before the first empty node belong to no slot and are passed over.
    int rank = -1;
    for (uint32_t nodes = 0;; ++nodes) {
        if (nodes >= k_node_limit) return false;
        const uint32_t node = psx_mod_gpu_dma_resolve_address(addr);
        const uint32_t header = psx_read_word(node);
        const uint32_t n = header >> 24, next = header & 0xFFFFFF;
        if (n == 0) ++rank;
        else if (rank >= 0) {
            uint32_t used = 0;
            while (used < n) {
                const uint32_t cmd_addr = psx_mod_gpu_dma_resolve_address(node + 4 + 4 * used);
                uint32_t words[12] = {psx_read_word(cmd_addr)};
                const uint8_t op = uint8_t(words[0] >> 24);
                const int c = gp0_command_word_count(op);
                // Stops reading this node when the command's length is unknown, when it is an
                // image upload whose data words must not be parsed as commands, or when it would
                // run past the node's end. The walk still goes on with the next node.
                if (c <= 0 || (op >= 0xA0 && op <= 0xBF) || used + uint32_t(c) > n) break;
                // Twelve words hold the longest polygon command, a shaded textured quad. Longer
                // commands are cut here, but used still advances by their full length.
                for (int k = 1; k < std::min(c, 12); ++k)
                    words[k] = psx_read_word(psx_mod_gpu_dma_resolve_address(node + 4 + 4 * (used + k)));
                consider(words, cmd_addr, rank);
                used += uint32_t(c);
            }
        }
        if (next == k_list_end) return true;
        addr = next;
    }
}

// Keeps the records of the slot drawn last, then groups and anchors them.
void select_and_group() {
    if (s_pp.count == 0) return;
    uint16_t top = 0;
    // The highest rank was walked last and so is drawn on top of the others; this is where the
    // flat interface elements are looked for.
    for (int i = 0; i < s_pp.count; ++i) top = std::max(top, s_pp.rec[i].rank);
    s_pp.rank = top;
    int kept = 0;
    for (int i = 0; i < s_pp.count; ++i) {
        const Record& r = s_pp.rec[i];
        if (r.rank == top) {
            // Compacts in place. kept never passes i, so no unread record is overwritten.
            s_pp.rec[kept++] = r;
            continue;
        }
        if (s_pp.rankdrop_count < k_rankdrop_max)
            s_pp.rankdrop[s_pp.rankdrop_count++] = {r.x, r.y, r.width, r.height, r.rank, r.opcode};
        ++s_pp.reject[REJ_RANK];
    }
    s_pp.count = kept;
    // Dense begins at 32 kept records, and never when ws_gte_game_mode_cfg is set.
    s_pp.dense = kept > k_dense_over && !ws_gte_game_mode_cfg;
    for (int i = 0; i < kept; ++i) {
        const Record& r = s_pp.rec[i];
        s_work[i] = {int32_t(r.key), r.x, r.width, r.y, r.height, 0, 0};
    }
    ws_ui_group_assign(s_work, kept, ws_disp_w(), int(s_pp.dense));
    // Grouping works relative to the viewport, so its origin is added back to make the anchors
    // usable on the coordinates of the drawn primitives.
    const int dx = ws_disp_x();
    for (int i = 0; i < kept; ++i) s_pp.rec[i].anchor = dx + s_work[i].anchor;
}

}  // namespace

namespace ws {

// The two kinds of reset are separate: with counters set, the running totals are cleared and the
// reject statistics stay; without it, the reverse happens. The records are dropped in both cases.
void ui_prepass_reset(bool counters) {
    s_pp.count = 0;
    s_pp.rank = 0xFFFF;
    s_pp.dense = 0;
    if (counters) {
        s_pp.candidates = s_pp.transforms = 0;
        return;
    }
    std::fill(std::begin(s_pp.reject), std::end(s_pp.reject), 0u);
    s_pp.rankdrop_count = 0;
}

UiDebug ui_debug() {
    return {s_pp.dense, s_pp.rank == 0xFFFF ? -1 : int32_t(s_pp.rank), s_pp.candidates, s_pp.transforms};
}

bool current_tag(int32_t* anchor) {
    const Tag* t = current_tag_entry();
    if (t && anchor) *anchor = t->anchor;
    return t != nullptr;
}

}  // namespace ws

extern "C" {

void psx_ws_sprite_tag(CPUState* ctx) {
    if (ws_mode == 0 || ws_anchor_addr == 0 || !ctx) return;
    const uint32_t p = ctx->gpr[k_reg_a0] & k_packet_mask;
    if (p == 0) return;
    // The anchor is a signed halfword, so 0xFFF0 is read as -16.
    const int32_t anchor = int16_t(ctx->read_word(ws_anchor_addr) & 0xFFFF);
    const uint32_t now = ws::now();
    const int h = home_slot(p);
    Tag* slot = nullptr;
    for (int i = 0; i < k_probes && !slot; ++i) {
        Tag& t = s_tags[(h + i) & (k_tags - 1)];
        // Slots never become empty again, so a packet already in the table is reached before an
        // empty slot and is updated rather than entered twice.
        if (t.packet == p || t.packet == 0) slot = &t;
    }
    if (!slot) {
        // Every probe slot holds another live packet: reuse the last one old enough to be stale.
        slot = &s_tags[h];
        // If no probe slot is stale, the choice stays on the home slot and its live tag is lost.
        for (int i = 1; i < k_probes; ++i) {
            Tag& t = s_tags[(h + i) & (k_tags - 1)];
            if (now - t.frame > k_tag_valid_frames) slot = &t;
        }
    }
    *slot = {p, now, anchor};
    ws_last_tag_stamp = int32_t(now);
}

int psx_ws_prim_is_tagged(void) { return current_tag_entry() != nullptr; }

int ws_tagged_anchor(int* anchor_x) {
    if (!ws::squash_active()) return 0;
    const Tag* t = current_tag_entry();
    if (!t) return 0;
    if (anchor_x) *anchor_x = t->anchor;
    return 1;
}

// Has to run before the list's commands are drawn, because the transforms look up the records made
// here. The old records go first, even when the squash is off, so addresses reused by a new list
// cannot match them.
void gpu_ws_prepass_linked_list(uint32_t addr) {
    ws::ui_prepass_reset(false);
    if (!auto_squash_live()) return;
    if (!walk(addr)) {
        // A list that never ended may have produced repeated or partial records, so none are used.
        s_pp.count = 0;
        return;
    }
    select_and_group();
}

void ws_ui_group_assign(WsUiGroupEntry* e, int n, int ref_w, int dense) {
    if (!e || n <= 0 || ref_w <= 0) return;
    n = std::min(n, k_max_records);
    // In a full-screen layout, splitting elements by thirds would pull the picture apart.
    // Everything is squashed about the centre instead, each entry as its own group.
    if (dense) {
        for (int i = 0; i < n; ++i) e[i].anchor = ref_w / 2, e[i].group = i;
        return;
    }
    for (int i = 0; i < n; ++i) s_parent[i] = i;
    for (int i = 0; i < n; ++i)
        for (int k = i + 1; k < n; ++k) {
            const WsUiGroupEntry &a = e[i], &b = e[k];
            // Boxes that merely touch do not overlap here, but their horizontal gap is 0, so the
            // other two join rules can still apply.
            const bool xover = a.x < b.x + b.width && b.x < a.x + a.width;
            const int hgap = gap(a.x, a.x + a.width, b.x, b.x + b.width);
            const int vgap = gap(a.y, a.y + a.height, b.y, b.y + b.height);
            const bool same_key = a.key == b.key;
            // Three ways to join: stacked boxes that are close or share a key, side-by-side boxes
            // with the same key, and direct neighbours in the list that are close both ways.
            // Glyphs of one key at x = 10 and x = 30, both 8 wide, have a gap of 12 and join.
            // Joining is transitive, so a long text line becomes one group.
            const bool join = (xover && (vgap <= k_join_vgap || same_key)) ||
                              (!xover && same_key && hgap <= k_join_gap) ||
                              (k == i + 1 && !xover && hgap <= k_join_gap && vgap <= k_join_vgap);
            if (join) s_parent[find_root(k)] = find_root(i);
        }
    // The extent of each group, gathered at its root.
    static int left[k_max_records], right[k_max_records];
    for (int i = 0; i < n; ++i) left[i] = 0x7FFFFFFF, right[i] = -0x7FFFFFFF;
    for (int i = 0; i < n; ++i) {
        const int r = find_root(i);
        e[i].group = r;
        left[r] = std::min(left[r], e[i].x);
        right[r] = std::max(right[r], e[i].x + e[i].width);
    }
    // All members use the anchor of the whole group's extent, which keeps their relative spacing
    // when squashed. An extent of 20..100 gives 360, below 640 for a width of 320, so the group
    // holds to the left edge.
    for (int i = 0; i < n; ++i) e[i].anchor = third_anchor(3 * (left[e[i].group] + right[e[i].group]), ref_w);
}

int ws_ui_anchor_for_bounds(int x, int width, int ref_w) { return third_anchor(3 * (2 * x + width), ref_w); }

// Changes only xs. A tagged primitive is left alone because its tag's anchor takes precedence, and
// applying both would squash it twice.
void ws_auto_ui_transform_quad(int xs[4], int ys[4]) {
    if (!auto_squash_live() || gpu_gp0_cmd_source_addr() == k_no_source || current_tag_entry()) return;
    if (!ws_axis_aligned_quad(xs, ys)) return;
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    if (too_big(x0, x1 - x0, y0, y1 - y0, viewport_base(), reference_width(), ws::display_height())) return;
    const Record* r = record_for_current();
    if (!r) return;
    ++s_pp.candidates;
    for (int k = 0; k < 4; ++k) xs[k] = ws::scale_about(xs[k], r->anchor, ws_xnum, ws_xden);
    ++s_pp.transforms;
}

// Returns 1 when the rectangle was squashed; on 0, x and w are untouched and the caller may try
// its next rule.
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h) {
    if (!x || !w || *w <= 0) return 0;
    if (!auto_squash_live() || gpu_gp0_cmd_source_addr() == k_no_source || current_tag_entry()) return 0;
    if (too_big(*x, *w, y, h, viewport_base(), reference_width(), ws::display_height())) return 0;
    const Record* r = record_for_current();
    if (!r) return 0;
    *x = ws::scale_about(*x, r->anchor, ws_xnum, ws_xden);
    *w = ws::squash_width(*w);
    ++s_pp.candidates;
    ++s_pp.transforms;
    return 1;
}

// For square sprites, so width also serves as the height. Tries the tag, then the group record,
// then the thirds rule. Returns the new width with x moved, or 0 when nothing applied.
int ws_sprt_fixed_transform(int* x, int y, int width) {
    if (!x) return 0;
    int32_t anchor = 0;
    if (ws::squash_active() && ws::current_tag(&anchor)) {
        *x = ws::scale_about(*x, anchor, ws_xnum, ws_xden);
        return ws::squash_width(width);
    }
    int nx = *x, nw = width;
    if (ws_auto_ui_transform_rect(&nx, y, &nw, width)) {
        *x = nx;
        return nw;
    }
    if (!ws_hud_sprt) return 0;
    const int base = viewport_base(), w = ws_disp_w();
    const int a = base + third_anchor(6 * (*x - base) + 3 * width, w);
    *x = ws::scale_about(*x, a, ws_xnum, ws_xden);
    return ws::squash_width(width);
}

// Writes the members of a JSON object without the enclosing braces, for the caller to embed.
int psx_ws_ui_groups_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t* j = s_pp.reject;
    int len = std::snprintf(buf, size_t(size),
                            "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,"
                            "\"join_gap\":%d,\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,"
                            "\"too_big\":%u,\"cap\":%u,\"rank\":%u},\"n\":%u,",
                            int(ws::squash_active()), ws::auto_ui_squash_on() ? 1 : 0, int(s_pp.dense),
                            s_pp.rank == 0xFFFF ? -1 : int(s_pp.rank), ws_disp_x(), reference_width(), k_join_gap,
                            j[REJ_OPCODE], j[REJ_NOT_AXIS], j[REJ_DEGENERATE], j[REJ_TOO_BIG], j[REJ_CAP], j[REJ_RANK],
                            uint32_t(s_pp.count));
    // snprintf returns the length it wanted, so len can exceed size after a truncation. This test
    // then fails and keeps later writes from starting beyond the buffer.
    auto room = [&](int need) { return len >= 0 && size - len >= need; };
    if (room(2)) len += std::snprintf(buf + len, size_t(size - len), "\"rank_dropped\":[");
    for (int i = 0; i < s_pp.rankdrop_count && room(120); ++i) {
        const RankDrop& d = s_pp.rankdrop[i];
        len += std::snprintf(buf + len, size_t(size - len), "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}",
                             i ? "," : "", d.opcode, unsigned(d.rank), d.x, d.width, d.y, d.height);
    }
    if (room(2)) len += std::snprintf(buf + len, size_t(size - len), "],\"items\":[");
    for (int i = 0; i < s_pp.count && room(220); ++i) {
        const Record& r = s_pp.rec[i];
        const int centre = r.dbg_y + r.dbg_height / 2;
        const unsigned band = centre < 0 ? 0 : unsigned(centre / k_band_rows) & 0x1F;
        len += std::snprintf(buf + len, size_t(size - len),
                             "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,"
                             "\"h\":%d,\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                             i ? "," : "", unsigned(i), r.opcode, r.key, r.index, r.x, r.width, r.dbg_y, r.dbg_height,
                             band, r.opcode < 0x60 ? 1u : 2u, r.anchor, r.cmd);
    }
    if (room(2)) len += std::snprintf(buf + len, size_t(size - len), "]");
    // Limits the result to the characters that fit ahead of the terminating zero.
    return std::clamp(len, 0, size - 1);
}

}  // extern "C"
