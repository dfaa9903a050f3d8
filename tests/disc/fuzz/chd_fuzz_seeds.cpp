// Writes the damaged CHD images that seed the CHD fuzz test beside the chdman fixtures: metadata
// chains that loop, leave the file or run longer than any CD needs, and a header whose metadata
// offset lies past the end. Each is a small valid image with one thing broken, so the fuzzer
// starts next to the checks that refuse them.
//   chd_fuzz_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "chd_writer.h"
#include "disc/cd_sector.h"
#include "disc/chd/chd.h"

namespace {

std::vector<uint8_t> with_chain(size_t extra_entries) {
    std::vector<uint8_t> data;
    chdw::append_track(data, 8, [](int i, uint8_t* f) {
        uint8_t user[2048];
        for (int k = 0; k < 2048; ++k) user[k] = uint8_t(i + k / 32);
        cd::build_mode1_sector(f, uint32_t(i), user);
    });
    std::vector<chdw::Meta> meta(extra_entries, chdw::Meta{CHD_MAKE_TAG('X', 'T', 'R', 'A'), "x"});
    meta.push_back({CDROM_TRACK_METADATA2_TAG, chdw::cht2(1, "MODE1_RAW", 8)});
    return chdw::write_chd(data, meta, {4 * 2448, true, true});
}

bool write(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) return false;
    if (!ok) std::fprintf(stderr, "chd_fuzz_seeds: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: chd_fuzz_seeds <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<uint8_t> good = with_chain(2);
    const std::vector<uint64_t> at = chdw::metadata_offsets(good);

    std::vector<uint8_t> self = good, back = good, past = good, long_data = good, meta_past = good;
    chdw::set_metadata_next(self, at[0], at[0]);
    chdw::set_metadata_next(back, at[2], at[0]);
    chdw::set_metadata_next(past, at[1], past.size() + 4096);
    long_data[size_t(at[2]) + 5] = 0xFF;
    meta_past[48 + 5] = 0x7F;  // the header's metadata offset, far past the end
    const bool ok = write(dir, "meta_ok.chd", good) && write(dir, "meta_loop_self.chd", self) &&
                    write(dir, "meta_loop_back.chd", back) && write(dir, "meta_link_past_end.chd", past) &&
                    write(dir, "meta_data_past_end.chd", long_data) &&
                    write(dir, "meta_offset_past_end.chd", meta_past) &&
                    write(dir, "meta_too_many.chd", with_chain(1024));
    return ok ? 0 : 1;
}
