// Save-state menu image and on-screen messages (see host_osd.h). The image sources
// that never give an image in this system are in host_osd_images.cpp.
//
// The image is drawn into one 640 x 480 ARGB array with a handful of primitives (fill, outline,
// 8 x 8 text at one or two pixels a dot, a filled disc) and cached until something it shows
// changes; the presenters only upload it. The SDL path keeps one streaming texture per overlay and
// makes it again when the image size or the renderer changes.
#include "state/host_osd.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
#include "state/savestate.h"

namespace {

// Draws the save-state menu into a static pixel array and hands it to whoever presents the frame.
// The frontend changes the open flag and the selected slot, which marks the image dirty. The next
// request for the image while the menu is open repaints it, and later requests return the same
// pixels until something marks it dirty again. The SDL path asks for that image on each draw and
// copies it into a texture stretched over the target. Submitting a choice asks the save-state code
// for a save or load, and the notification for a finished save marks the slots for reading again.
constexpr int W = SAVESTATE_MENU_W, H = SAVESTATE_MENU_H;
constexpr int k_thumb_w = SAVESTATE_THUMB_W, k_thumb_h = SAVESTATE_THUMB_H;
constexpr int k_slots = int(SAVESTATE_SLOTS);

// Colours of the menu, 0xAARRGGBB.
constexpr uint32_t k_bg = 0xFF0F1118, k_band = 0xFF171B25, k_gold = 0xFFFFD24D, k_grey = 0xFFB8BDC8,
                   k_page = 0xFF7F8796, k_card = 0xFF191D27, k_card_sel = 0xFF2B2830, k_card_edge = 0xFF303746,
                   k_text = 0xFFE2E5EB, k_box = 0xFF242A35, k_box_edge = 0xFF3A4352, k_new = 0xFF707887,
                   k_date = 0xFFB2B8C2, k_white = 0xFFFFFFFF, k_dpad = 0xFFD7DCE6, k_cross = 0xFF5FA8FF,
                   k_square = 0xFFFF7EB6, k_circle = 0xFFFF6B6B;

// 8 x 8 glyphs for the characters 32 (space) to 90 ("Z"): one byte per row, top row first,
// bit 0 the leftmost pixel.
const uint8_t FONT8[59][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x08},  // '!'
    {0x00, 0x14, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00},  // '"'
    {0x00, 0x14, 0x14, 0x3E, 0x14, 0x3E, 0x14, 0x14},  // '#'
    {0x00, 0x08, 0x3C, 0x0A, 0x1C, 0x28, 0x1E, 0x08},  // '$'
    {0x00, 0x06, 0x26, 0x10, 0x08, 0x04, 0x32, 0x30},  // '%'
    {0x00, 0x0C, 0x12, 0x0A, 0x04, 0x2A, 0x12, 0x2C},  // '&'
    {0x00, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00},  // "'"
    {0x00, 0x10, 0x08, 0x04, 0x04, 0x04, 0x08, 0x10},  // '('
    {0x00, 0x04, 0x08, 0x10, 0x10, 0x10, 0x08, 0x04},  // ')'
    {0x00, 0x00, 0x08, 0x2A, 0x1C, 0x2A, 0x08, 0x00},  // '*'
    {0x00, 0x00, 0x08, 0x08, 0x3E, 0x08, 0x08, 0x00},  // '+'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x08, 0x04},  // ','
    {0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00},  // '-'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // '.'
    {0x00, 0x00, 0x20, 0x10, 0x08, 0x04, 0x02, 0x00},  // '/'
    {0x00, 0x1C, 0x22, 0x32, 0x2A, 0x26, 0x22, 0x1C},  // '0'
    {0x00, 0x08, 0x0C, 0x08, 0x08, 0x08, 0x08, 0x1C},  // '1'
    {0x00, 0x1C, 0x22, 0x20, 0x10, 0x08, 0x04, 0x3E},  // '2'
    {0x00, 0x3E, 0x10, 0x08, 0x10, 0x20, 0x22, 0x1C},  // '3'
    {0x00, 0x10, 0x18, 0x14, 0x12, 0x3E, 0x10, 0x10},  // '4'
    {0x00, 0x3E, 0x02, 0x1E, 0x20, 0x20, 0x22, 0x1C},  // '5'
    {0x00, 0x18, 0x04, 0x02, 0x1E, 0x22, 0x22, 0x1C},  // '6'
    {0x00, 0x3E, 0x20, 0x10, 0x08, 0x04, 0x04, 0x04},  // '7'
    {0x00, 0x1C, 0x22, 0x22, 0x1C, 0x22, 0x22, 0x1C},  // '8'
    {0x00, 0x1C, 0x22, 0x22, 0x3C, 0x20, 0x10, 0x0C},  // '9'
    {0x00, 0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // ':'
    {0x00, 0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x08, 0x04},  // ';'
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10},  // '<'
    {0x00, 0x00, 0x00, 0x3E, 0x00, 0x3E, 0x00, 0x00},  // '='
    {0x00, 0x04, 0x08, 0x10, 0x20, 0x10, 0x08, 0x04},  // '>'
    {0x00, 0x1C, 0x22, 0x20, 0x10, 0x08, 0x00, 0x08},  // '?'
    {0x00, 0x1C, 0x22, 0x20, 0x2C, 0x2A, 0x2A, 0x1C},  // '@'
    {0x00, 0x1C, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x22},  // 'A'
    {0x00, 0x1E, 0x22, 0x22, 0x1E, 0x22, 0x22, 0x1E},  // 'B'
    {0x00, 0x1C, 0x22, 0x02, 0x02, 0x02, 0x22, 0x1C},  // 'C'
    {0x00, 0x0E, 0x12, 0x22, 0x22, 0x22, 0x12, 0x0E},  // 'D'
    {0x00, 0x3E, 0x02, 0x02, 0x1E, 0x02, 0x02, 0x3E},  // 'E'
    {0x00, 0x3E, 0x02, 0x02, 0x1E, 0x02, 0x02, 0x02},  // 'F'
    {0x00, 0x1C, 0x22, 0x02, 0x3A, 0x22, 0x22, 0x3C},  // 'G'
    {0x00, 0x22, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x22},  // 'H'
    {0x00, 0x1C, 0x08, 0x08, 0x08, 0x08, 0x08, 0x1C},  // 'I'
    {0x00, 0x38, 0x10, 0x10, 0x10, 0x10, 0x12, 0x0C},  // 'J'
    {0x00, 0x22, 0x12, 0x0A, 0x06, 0x0A, 0x12, 0x22},  // 'K'
    {0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x3E},  // 'L'
    {0x00, 0x22, 0x36, 0x2A, 0x2A, 0x22, 0x22, 0x22},  // 'M'
    {0x00, 0x22, 0x22, 0x26, 0x2A, 0x32, 0x22, 0x22},  // 'N'
    {0x00, 0x1C, 0x22, 0x22, 0x22, 0x22, 0x22, 0x1C},  // 'O'
    {0x00, 0x1E, 0x22, 0x22, 0x1E, 0x02, 0x02, 0x02},  // 'P'
    {0x00, 0x1C, 0x22, 0x22, 0x22, 0x2A, 0x12, 0x2C},  // 'Q'
    {0x00, 0x1E, 0x22, 0x22, 0x1E, 0x0A, 0x12, 0x22},  // 'R'
    {0x00, 0x3C, 0x02, 0x02, 0x1C, 0x20, 0x20, 0x1E},  // 'S'
    {0x00, 0x3E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // 'T'
    {0x00, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x1C},  // 'U'
    {0x00, 0x22, 0x22, 0x22, 0x22, 0x22, 0x14, 0x08},  // 'V'
    {0x00, 0x22, 0x22, 0x22, 0x2A, 0x2A, 0x2A, 0x14},  // 'W'
    {0x00, 0x22, 0x22, 0x14, 0x08, 0x14, 0x22, 0x22},  // 'X'
    {0x00, 0x22, 0x22, 0x14, 0x08, 0x08, 0x08, 0x08},  // 'Y'
    {0x00, 0x3E, 0x20, 0x10, 0x08, 0x04, 0x02, 0x3E},  // 'Z'

};

// ---- menu state ----
int s_open = 0;
// Zero-based, while the text on screen counts from 1. psx_savestate_menu_set_state is the only
// writer and clamps it, so it can index the slot arrays directly.
int s_selected = 0;
// Starts at 1 so that the first opening paints the panel even when the slot is still 0.
int s_dirty = 1;
// Static because its address is given out: presenters read these pixels after the call that
// returned them, and the next redraw overwrites them in place.
uint32_t s_panel[W * H];
uint32_t s_thumbs[k_slots][k_thumb_w * k_thumb_h];
// Says whether the matching s_thumbs entry may be shown. It is filled by redraw and read by
// draw_card, so the thumbnails must be read before any card is drawn.
int s_have_thumb[k_slots];
constexpr int k_menu_hotkey = 6;  // the "SaveStateMenu" action of the host hotkeys

// ---- host state ----
char s_last_message[96] = {};  // messages are not drawn; the last one is kept for queries
SDL_Renderer* s_sdl_ren = nullptr;

// A texture together with the size and renderer it was made for. sdl_blit_argb compares these with
// the current call to decide whether the texture can be used again.
struct OverlayTexture {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    SDL_Renderer* ren = nullptr;
};
OverlayTexture s_menu_tex;  // the rewind overlay never gives an image in this system

// ---- drawing primitives, clipped to the image ----

void put_px(int x, int y, uint32_t c) {
    // Overwrites the pixel and does not blend, so later shapes cover earlier ones and a pixel
    // drawn twice does no harm.
    if (x >= 0 && x < W && y >= 0 && y < H) s_panel[y * W + x] = c;
}

void fill_rect(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
    // The corners are clamped before the loops, so rectangles partly outside the image need no
    // test per pixel, and one with x1 below x0 or y1 below y0 draws nothing.
    for (int y = std::max(y0, 0); y <= std::min(y1, H - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, W - 1); ++x) s_panel[y * W + x] = c;
}

void stroke_rect(int x0, int y0, int x1, int y1, uint32_t c) {  // one-pixel outline, inclusive
    // Clipping happens per pixel in put_px, so an outline partly outside the image loses just the
    // outside part and gains no false edge at the border.
    for (int x = x0; x <= x1; ++x) put_px(x, y0, c), put_px(x, y1, c);
    for (int y = y0; y <= y1; ++y) put_px(x0, y, c), put_px(x1, y, c);
}

const uint8_t* glyph(char ch) {
    // The font stops at "Z", so small letters are folded to capitals first. "_" (95) and bytes
    // outside ASCII become "?", which keeps the index within 0 to 58.
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    if (ch < 32 || ch > 90) ch = '?';
    return FONT8[ch - 32];
}

// Text at (x, y): `scale` pixels per font dot, 8 * scale pixels per character; set bits only.
void draw_text(int x, int y, const char* text, uint32_t c, int scale = 1) {
    // There is no wrapping or newline handling. "SAVE STATES" at scale 2 takes 11 * 16 = 176
    // pixels, so text starting at x = 24 ends at 199.
    for (; *text; ++text, x += 8 * scale) {
        const uint8_t* g = glyph(*text);
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 8; ++b)
                if ((g[r] >> b) & 1)
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) put_px(x + b * scale + dx, y + r * scale + dy, c);
    }
}

// Keeps the points whose squared distance from the centre is at most r * r, without square roots.
// Radius 8 gives a disc 17 pixels across, with one pixel in its top row.
void fill_disc(int cx, int cy, int r, uint32_t c) {
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x)
            if (x * x + y * y <= r * r) put_px(cx + x, cy + y, c);
}

// ---- the menu ----

void draw_card(int k, int slot) {
    const bool sel = slot == s_selected;
    // Cards are 108 pixels high and 114 apart, leaving a gap of 6. The three start at 58, 172 and
    // 286, and the last ends at 393, above the footer band at 410.
    const int y0 = 58 + 114 * k;
    char text[48];
    fill_rect(28, y0, 611, y0 + 107, sel ? k_card_sel : k_card);
    stroke_rect(28, y0, 611, y0 + 107, sel ? k_gold : k_card_edge);
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    draw_text(46, y0 + 18, text, sel ? k_gold : k_text);
    // The factor 16/17 maps x = 135 to source column 127 and y = 101 to row 95, so the last card
    // pixel still reads inside the thumbnail. Alpha is forced to 255 because the SDL texture is
    // drawn with blending, and a stored alpha of 0 would let the game picture through.
    if (s_have_thumb[slot]) {
        // 128 x 96 stretched to 136 x 102, nearest neighbour.
        for (int y = 0; y < 102; ++y)
            for (int x = 0; x < 136; ++x)
                put_px(146 + x, y0 + 3 + y, s_thumbs[slot][(y * 16 / 17) * k_thumb_w + x * 16 / 17] | 0xFF000000u);
    } else {
        fill_rect(146, y0 + 3, 281, y0 + 104, k_box);
        stroke_rect(146, y0 + 3, 281, y0 + 104, k_box_edge);
        draw_text(197, y0 + 46, "NEW", k_new);
    }
    time_t mtime = 0;
    // Asked separately from the thumbnail, so a slot that has a date but no readable thumbnail
    // shows its date beside the "NEW" box.
    if (savestate_slot_mtime(slot, &mtime)) {
        struct tm lt;
        localtime_r(&mtime, &lt);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &lt);
    } else {
        std::snprintf(text, sizeof text, "NEW SLOT");
    }
    draw_text(306, y0 + 42, text, sel ? k_white : k_date);
    if (sel) draw_text(524, y0 + 82, "SELECT", k_gold);
}

// All symbols are centred on row 433 and must be drawn after the footer band, which would
// otherwise paint over them.
void draw_legend(void) {
    // Direction pad: a plus of two bars with a dark centre.
    fill_rect(40, 431, 52, 435, k_dpad);
    fill_rect(44, 427, 48, 439, k_dpad);
    put_px(46, 433, k_band);
    draw_text(56, 428, "SLOT", k_text);
    // Cross: two diagonals, two pixels thick.
    for (int i = 0; i <= 12; ++i) {
        // The two strokes run in opposite directions and meet at i = 6, around x = 144, y = 433.
        // Each row sets two neighbouring pixels per stroke for the thickness.
        put_px(138 + i, 427 + i, k_cross), put_px(139 + i, 427 + i, k_cross);
        put_px(150 - i, 427 + i, k_cross), put_px(151 - i, 427 + i, k_cross);
    }
    draw_text(156, 428, "LOAD", k_text);
    stroke_rect(233, 427, 245, 439, k_square);
    stroke_rect(234, 428, 244, 438, k_square);
    draw_text(254, 428, "SAVE", k_text);
    fill_disc(340, 433, 8, k_circle);
    draw_text(352, 428, "BACK", k_text);
}

void redraw(void) {
    // Reads all the slots, not just the three shown, so each repaint, including one caused by
    // moving the selection, fetches every thumbnail again.
    for (int s = 0; s < k_slots; ++s) s_have_thumb[s] = savestate_read_thumb(s, s_thumbs[s], k_thumb_w, k_thumb_h);
    // Painted from back to front: the background clears the previous image, then bands, text and
    // cards go on top.
    fill_rect(0, 0, W - 1, H - 1, k_bg);
    fill_rect(0, 0, W - 1, 45, k_band);
    draw_text(24, 14, "SAVE STATES", k_gold, 2);
    char text[64], label[32];
    host_keymap_label(k_menu_hotkey, label, sizeof label);
    // An empty label falls back to "F7", so the heading always names a key.
    std::snprintf(text, sizeof text, "%s MENU", label[0] ? label : "F7");
    draw_text(432, 18, text, k_grey);
    // Keeps the selection in the middle card except at the ends of the list. With twelve slots,
    // selection 0 shows 01-03, selection 5 shows 05-07 and selection 11 shows 10-12.
    const int first = std::clamp(s_selected - 1, 0, k_slots - 3);
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, k_slots);
    draw_text(24, 42, text, k_page);
    for (int k = 0; k < 3; ++k) draw_card(k, first + k);
    fill_rect(0, 410, W - 1, H - 1, k_band);
    draw_legend();
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", k_grey);
    s_dirty = 0;
}

// Uploads an ARGB image into the overlay's streaming texture and draws it over (0, 0, w, h).
void sdl_blit_argb(SDL_Renderer* ren, OverlayTexture& t, const uint32_t* px, int iw, int ih, int w, int h) {
    // After a failed creation the texture stays null, so the next call tries again although size
    // and renderer already match.
    if (!t.tex || t.w != iw || t.h != ih || t.ren != ren) {
        if (t.tex) SDL_DestroyTexture(t.tex);
        t.tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, iw, ih);
        t.w = iw, t.h = ih, t.ren = ren;
        if (!t.tex) return;
        // The blend mode belongs to the texture, so it is set once per creation.
        SDL_SetTextureBlendMode(t.tex, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(t.tex, nullptr, &dst, &pitch) != 0) return;
    // Copied row by row because the locked pitch may be larger than the image row of iw * 4 bytes,
    // 2560 for the menu.
    for (int y = 0; y < ih; ++y)
        std::memcpy(static_cast<uint8_t*>(dst) + size_t(y) * size_t(pitch), px + size_t(y) * size_t(iw), size_t(iw) * 4);
    SDL_UnlockTexture(t.tex);
    const SDL_Rect r{0, 0, w, h};
    SDL_RenderCopy(ren, t.tex, nullptr, &r);
}

}  // namespace

extern "C" {

void psx_savestate_menu_set_state(int open, int slot) {
    slot = std::clamp(slot, 0, k_slots - 1);
    // Reduced to 0 or 1 before the comparison, so another nonzero value for an open menu does not
    // cause a needless repaint. The comparison must come before the new values are stored.
    open = open ? 1 : 0;
    if (open != s_open || slot != s_selected) s_dirty = 1;
    s_open = open;
    s_selected = slot;
}

void psx_savestate_menu_note_slots_changed(void) { s_dirty = 1; }
int psx_savestate_menu_needs_present(void) { return s_open; }

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    constexpr int kNoticeMs = 2000;
    char text[64];
    // A failed save leaves the cached image as it is.
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
    if (is_load && ok) psx_frontend_arm_input_guard();
    const char* fmt = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d") : (ok ? "Saved slot %d" : "Save failed slot %d");
    std::snprintf(text, sizeof text, fmt, slot + 1);
    host_osd_push(text, kNoticeMs);
}

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    // The outputs are cleared first so that a closed menu leaves no stale pointer or size with the
    // caller. Each output pointer may be null.
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    if (!s_open) return 0;
    if (s_dirty) redraw();
    if (pixels) *pixels = s_panel;
    if (width) *width = W;
    if (height) *height = H;
    return 1;
}

void savestate_menu_submit(int save) {
    const int slot = s_selected;
    int accepted = 0;
    if (save) {
        accepted = savestate_request_save(slot);
    } else {
        // An empty slot gives a message and leaves the menu open, without arming the guard or
        // requesting a load.
        if (!savestate_slot_exists(slot)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            host_osd_push(text, 1200);
            return;
        }
        // Armed before the request, and again by psx_frontend_on_savestate_notify once the load
        // has succeeded.
        psx_frontend_arm_input_guard();
        accepted = savestate_request_load(slot);
    }
    // The menu closes only when the request was accepted, and keeps its selection for the next
    // opening. A refused request leaves it open.
    if (accepted && s_open) psx_savestate_menu_set_state(0, slot);
}

int host_osd_needs_present(void) { return psx_savestate_menu_needs_present(); }

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    s_sdl_ren = renderer;
    if (!renderer) return;
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    if (!psx_savestate_menu_overlay_image(&px, &iw, &ih)) return;
    int w = 0, h = 0;
    SDL_RenderGetLogicalSize(renderer, &w, &h);
    // SDL reports a logical size of 0 x 0 when none was set, so the output size is used then, and
    // the menu's own size if that is not positive either.
    if (w <= 0 || h <= 0) SDL_GetRendererOutputSize(renderer, &w, &h);
    if (w <= 0) w = W;
    if (h <= 0) h = H;
    sdl_blit_argb(renderer, s_menu_tex, px, iw, ih, w, h);
}

// Keeps at most 95 characters and cuts the rest. Null is stored as an empty text, and the duration
// is ignored.
void host_osd_push(const char* text, int) { std::snprintf(s_last_message, sizeof s_last_message, "%s", text ? text : ""); }
const char* host_osd_last_message(void) { return s_last_message; }
void host_osd_set_status(const char*) {}
void host_osd_show_volume(void) {}
}
