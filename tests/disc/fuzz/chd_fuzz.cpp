// libFuzzer target: any bytes through chd_open_memory, the metadata walk and every hunk read.
// Errors are expected; crashes, leaks and out-of-bounds accesses are not.
#include <cstdint>
#include <vector>

#include "disc/chd/chd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    chd_file* chd = nullptr;
    if (chd_open_memory(data, size, &chd) != CHDERR_NONE) return 0;
    const chd_header* h = chd_get_header(chd);
    char text[256];
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t len = 0, tag = 0;
        uint8_t flags = 0;
        chd_get_metadata(chd, CHDMETATAG_WILDCARD, i, text, sizeof text - 1, &len, &tag, &flags);
    }
    std::vector<uint8_t> hunk(h->hunkbytes);
    const uint32_t hunks = h->totalhunks < 64 ? h->totalhunks : 64;
    for (uint32_t i = 0; i < hunks; ++i) chd_read(chd, i, hunk.data());
    chd_read(chd, h->totalhunks, hunk.data());
    chd_close(chd);
    return 0;
}
