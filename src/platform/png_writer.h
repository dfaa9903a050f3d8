// A small PNG writer for screenshots and picture dumps: 8-bit RGB, no interlace, one IDAT chunk
// holding a zlib stream of stored (uncompressed) deflate blocks, so no compressor is involved and
// the file is about width x height x 3 bytes. Used by both presenters (the SDL software
// presentation and the OpenGL buffer swap) and by the debug commands that save pictures, so every
// picture the runtime writes has the same layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_target.h"

extern "C" {
// Writes one chunk: the data length (u32 big-endian), the four type bytes, the data and the
// CRC-32 of type and data (big-endian). Returns 1, or 0 when the file refused a write.
int png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);
// Writes the PNG of width x height pixels (rgb: 3 bytes a pixel, rows top first; width and height
// at least 1) to a file open for writing. Returns 1, or 0 when a working buffer cannot be
// allocated (the file then holds only the signature and the IHDR chunk) or the file refused a
// write.
int png_write_rgb(FILE* file, const uint8_t* rgb, int width, int height);
// Creates (or truncates) the file at `path` and writes the PNG to it. Returns 1 only when every
// write and the closing flush succeeded; 0 when the file cannot be opened, a buffer cannot be
// allocated, or a write or the close fails (a full disk, a quota, an I/O error), so a caller never
// reports an incomplete file as saved.
int png_write_rgb_file(const char* path, const uint8_t* rgb, int width, int height);
}

namespace vx::platform {
// Size of the zlib stream png_write_rgb builds for `data_size` bytes of filtered image data: the
// two header bytes, five bytes per stored block of at most 65,535 bytes, the data and the Adler-32.
size_t png_zlib_stored_size(size_t data_size);

enum class PngSave { ok, encode_failed, write_failed };
// Encodes the PNG in memory, then replaces the file at `target` whole through write_file_atomic:
// a failure leaves any old file, and a symbolic link at the name is replaced, never written
// through. Anything but a file or a link at the name (a device, a FIFO, a folder) is left alone:
// write_failed. encode_failed when a buffer cannot be had; write_failed when the file cannot be
// replaced.
PngSave png_save_rgb(FileTarget target, const uint8_t* rgb, int width, int height);
}  // namespace vx::platform
