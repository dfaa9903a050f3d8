// libFuzzer target: settings.toml text through the lenient reader, then the writer and the
// reader again. The reader must never throw, and whatever it accepted must be written so that it
// reads back equal (turbo_loads, which the writer drops on purpose, aside); the only refused write
// is one of a text that is not UTF-8.
//
// Both files live in the working directory, which the fuzz test makes for the run and removes
// after it: the target creates no folder of its own.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/user_settings.h"
#include "diagnostics/report_text.h"

namespace {

bool utf8(const std::string& s) { return vx::debug::utf8_first_invalid(s.c_str(), s.size()) == s.size(); }

bool all_text_utf8(const VantrelixV4::UserSettings& s) {
    bool ok = utf8(s.player_name.value) && utf8(s.lobby_url.value) && utf8(s.language.value) &&
              utf8(s.lurvoth_mode.value);
    for (const auto* p : {&s.bios_path, &s.disc_path, &s.memcard_dir, &s.memcard_card1, &s.memcard_card2})
        ok = ok && utf8(p->value.generic_string());
    for (const auto& d : s.player_device) ok = ok && utf8(d.value);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path in = "settings.toml", out = "saved.toml";
    std::ofstream(in, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    VantrelixV4::UserSettings first = VantrelixV4::load_user_settings(in);
    if (first.parse_failed) return 0;
    if (!VantrelixV4::save_user_settings(out, first)) {
        if (all_text_utf8(first)) abort();  // refused a record it can write
        return 0;
    }
    first.turbo_loads = {};
    if (!(VantrelixV4::load_user_settings(out) == first)) abort();
    return 0;
}
