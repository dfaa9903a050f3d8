// libFuzzer target: any bytes as the two kinds of disc file the user names by path: a cue sheet
// (parse_cue_sheet and its queries) and a single raw or ISO image (ISOReader::Open, then a read
// of every sector it claims, up to 64). Errors are expected; crashes, undefined behaviour and
// reads out of bounds are not.
#include <cstdint>

#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = vxfuzz::input_file(data, size);
    const VantrelixV4::CueSheet sheet = VantrelixV4::parse_cue_sheet(path);
    (void)sheet.usable();
    (void)sheet.data_file_index();
    for (const VantrelixV4::CueTrack& t : sheet.tracks)
        if (t.file_index >= sheet.files.size()) __builtin_trap();  // a track always names a listed file

    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    if (reader.GetSectorCount() == 0 || reader.TrackCount() != 1) __builtin_trap();  // a disc has sectors
    uint8_t sector[2352];
    bool valid = false;
    for (uint32_t lba = 0; lba < reader.GetSectorCount() && lba < 64; ++lba) {
        if (!reader.ReadSector(lba, sector)) __builtin_trap();
        reader.ReadRawSector(lba, sector);
        reader.ReadSubChannelQ(lba, sector, &valid);
    }
    return 0;
}
