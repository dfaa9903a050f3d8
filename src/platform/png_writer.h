// A small PNG writer for screenshots: 8-bit RGB, no interlace, one IDAT chunk holding a zlib
// stream of stored (uncompressed) deflate blocks, so no compressor is involved and the file is
// about width x height x 3 bytes. Used by both presenters (the SDL software presentation and the
// OpenGL buffer swap).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
// Writes the PNG of width x height pixels (rgb: 3 bytes a pixel, rows top first) to a file open for
// writing. Returns 1, or 0 when a working buffer cannot be allocated (the file then holds only the
// signature and the IHDR chunk). Write errors of the file itself are not detected.
int png_write_rgb(FILE* file, const uint8_t* rgb, int width, int height);
}

namespace vx::platform {
// Size of the zlib stream png_write_rgb builds for `data_size` bytes of filtered image data: the
// two header bytes, five bytes per stored block of at most 65,535 bytes, the data and the Adler-32.
size_t png_zlib_stored_size(size_t data_size);
}  // namespace vx::platform
