// libFuzzer target: settings.toml text through the lenient reader, then the writer and the
// reader again. The reader must never throw, and whatever it accepted must be written so that it
// reads back equal (turbo_loads, which the writer drops on purpose, aside); the only refused write
// is one of a text that is not UTF-8.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/user_settings.h"
#include "debug/report_text.h"

namespace {

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx_fuzz_settings_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(work_dir(), ec);
        });
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

bool utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if ((n = vx::debug::utf8_length(p + i)) == 0) return false;
    return true;
}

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
    const std::filesystem::path in = work_dir() / "settings.toml", out = work_dir() / "saved.toml";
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
