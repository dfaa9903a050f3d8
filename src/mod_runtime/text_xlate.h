// Translation of the game's on-screen text while it runs. Translators write tables (every ".toml"
// file directly in <base>/translations) that map the game's Shift-JIS strings to translations;
// the module then:
//   - on every guest dispatch, looks at the argument registers a0..a3: a pointer to a known string
//     is redirected to a translated copy in a scratch slot below the guest stack, and, when
//     capture is on, unknown Japanese strings are recorded in an inventory for the translators;
//   - every 512 dispatches, patches text in place where the tables name its address (messages,
//     fixed-width glyph labels, message separators) once the expected bytes are there;
//   - after each CPU-to-VRAM upload, swaps pre-drawn glyph images for replacement pixels;
//   - answers the debug server's "xlate" report.
// All tables are guarded by one mutex; the hooks test their enable flags without it first.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

// Chooses the language (PSX_LANG when set and not empty, else `default_lang` when not empty, else
// the current one), sets the table directory to <base_dir>/translations when `base_dir` is not
// empty, reads PSX_XLATE_CAPTURE (beginning "0": capture off, "1": on, else unchanged) and loads
// the tables. Either argument may be null. Prints the load line on standard error when the table
// directory exists.
void text_xlate_init(const char* base_dir, const char* default_lang);

// Switches to `lang` (PSX_LANG wins when set and not empty; null is the empty language, which turns
// replacement off) and reloads the tables when the language changed.
void text_xlate_set_language(const char* lang);

// The per-dispatch callback: `pc` is the guest function being called. May point ctx's a0..a3 at
// translated copies and patch guest RAM. Returns at once while neither replacement nor capture is on.
void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc);

// After a CPU-to-VRAM upload of the rectangle (x, y, w, h): applies every VRAM patch lying wholly
// inside it whose source pixels VRAM now shows. Returns the number of patches applied.
int text_xlate_vram_upload(int x, int y, int w, int h);

// The module's report as one JSON text for the mode ("stats" when null; "reload", "vpatch",
// "glyph", "todo", anything else: the capture inventory) in buf, always complete JSON and NUL-
// terminated. Lists stop early rather than be cut. Returns the bytes written (below `size`); 0,
// with nothing written beyond an empty text, when buf is null, size is 0 or less, or not even the
// empty report fits.
int text_xlate_debug_json(const char* mode, char* buf, int size);
}

// ---- Inspection for tests ----
namespace text_xlate {
// The active language and the table directory.
const char* active_language();
// Clears every table, the capture inventory, the scratch ring and the counters, and turns capture
// off: the state of a fresh process, except that the language and directory stay.
void reset_for_tests();
// Turns capture on or off, as PSX_XLATE_CAPTURE does at start-up.
void set_capture(bool on);
// Re-reads PSX_XLATE_LE and PSX_XLATE_ALLOW_NUL on next use.
void reset_switches();
}  // namespace text_xlate
