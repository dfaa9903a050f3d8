// Finding a BIOS dump by its model rather than its exact file name: a dump named scph1001.rom
// serves a request for SCPH1001.BIN, in the requested folder or its "bios" subfolder, and a
// relative request is also looked for beside the executable and in its ancestors. Nothing here
// reads or checks the image; every call asks the file system afresh and nothing reports errors.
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
// request's folder and then in its "bios" subfolder, the first by file name in each; the
// request unchanged when there is none. Never throws; callers compare the result with the request.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& requested);

}  // namespace VantrelixV4

// Turns BIOS path text (UTF-8; may be null) into the file to load. In order, the first hit wins:
// the path relative to the working directory when it exists; a model-token match beside it or in
// its "bios" subfolder; for a relative path only, the path beside the executable or in one of its
// ancestors, then a token match there (nearest first), then under "vantrelix-v4" beside the
// executable or above it. Otherwise the path as given (the caller's existence test then fails);
// empty for null or empty text. Found paths are absolute.
std::filesystem::path resolve_bios_path(const char* text, const char* argv0);
