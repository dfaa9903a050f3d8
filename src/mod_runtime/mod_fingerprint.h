// SHA-256 fingerprints of the user's files that mod manifests name: a whole disc image or game
// executable, and a byte range of the stock disc in raw-sector (2,352-byte) or user-data
// (2,048-byte) address space. Digests are 64 lowercase hex digits. A CHD image is fingerprinted by
// the raw sectors it decodes to, never its compressed bytes, so recompressing a disc keeps its
// fingerprint. Each routine opens its own reader or file and closes it before returning, so the
// running game's disc (and its mod patches) is never involved. Nothing is printed; every failure
// is one complete message.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace VantrelixV4 {

// The digest of an image or file. A cue sheet (or a BIN it owns) is fingerprinted by its data
// track's file; a ".chd" (any case) by its decoded raw sectors from LBA 0; anything else by its
// bytes. The empty path succeeds with an empty digest. `hex` is emptied first.
bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string& error);

// The image file behind a disc path: the first FILE of a cue sheet, lexically normalised, or the
// path itself when it is not a ".cue". Empty with a message when the sheet cannot be read or
// names no file.
std::filesystem::path raw_image_path(const std::filesystem::path& path, std::string& error);

// The digest of `length` bytes at `offset` of the stock disc in `target`'s address space (disc_raw
// or disc_user). `hex` is written only on success; a range that leaves the image fails.
bool sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& hex, std::string& error);

}  // namespace VantrelixV4
