// Finding a BIOS dump by its model rather than its exact file name: a dump named scph1001.rom
// serves a request for SCPH1001.BIN, in the requested folder or its "bios" subfolder. Nothing
// here reads or checks the image; every call asks the file system afresh.
#pragma once
#include <filesystem>
#include <string>

namespace VantrelixV4 {

// The model token of a file name: the stem (name without its last extension), only the part
// after its last '-' when it holds one, ASCII letters upper-cased. scph-1001.bin gives "1001",
// openbios.bin "OPENBIOS"; a stem ending in '-' gives "". Never fails.
std::string bios_model_token(const std::filesystem::path& path);

// An empty request, or one that exists and is not a directory, is returned unchanged. Otherwise
// the first .bin or .rom file (extension in any case) with the request's model token, in the
// request's folder and then in its "bios" subfolder, each listed in the file system's order; the
// request unchanged when there is none. Never throws; callers compare the result with the request.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& requested);

}  // namespace VantrelixV4
