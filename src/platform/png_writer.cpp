// PNG writer with stored deflate blocks (see png_writer.h). Chunk CRCs and the stream's Adler-32
// come from zlib; the layout is fixed here so both presenters write identical files.
#include "platform/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace vx::platform {

namespace {

constexpr size_t kMaxStoredBlock = 65535;

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// One chunk: length, type, data, CRC of type and data.
void write_chunk(FILE* f, const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8];
    put_be32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    // zlib's crc32 takes at most a uInt at a time.
    for (size_t off = 0; off < size;) {
        const uInt n = uInt(size - off > 0x40000000u ? 0x40000000u : size - off);
        crc = crc32(crc, data + off, n);
        off += n;
    }
    uint8_t tail[4];
    put_be32(tail, uint32_t(crc));
    std::fwrite(head, 1, 8, f);
    if (size) std::fwrite(data, 1, size, f);
    std::fwrite(tail, 1, 4, f);
}

}  // namespace

size_t png_zlib_stored_size(size_t data_size) {
    const size_t blocks = data_size == 0 ? 1 : (data_size + kMaxStoredBlock - 1) / kMaxStoredBlock;
    return 2 + 5 * blocks + data_size + 4;
}

}  // namespace vx::platform

extern "C" int png_write_rgb(FILE* file, const uint8_t* rgb, int width, int height) {
    using namespace vx::platform;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(kSignature, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // colour type RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (each row uses filter 0, None)
    ihdr[12] = 0;  // no interlace
    write_chunk(file, "IHDR", ihdr, sizeof ihdr);

    // Filtered image data: a filter byte 0 before each row.
    const size_t row = size_t(width) * 3;
    const size_t data_size = size_t(height) * (row + 1);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(data_size ? data_size : 1));
    if (!data) return 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* d = data + size_t(y) * (row + 1);
        d[0] = 0;
        std::memcpy(d + 1, rgb + size_t(y) * row, row);
    }
    uint8_t* z = static_cast<uint8_t*>(std::malloc(png_zlib_stored_size(data_size)));
    if (!z) {
        std::free(data);
        return 0;
    }
    size_t n = 0;
    z[n++] = 0x78;
    z[n++] = 0x01;
    size_t off = 0;
    do {
        const size_t len = data_size - off < kMaxStoredBlock ? data_size - off : kMaxStoredBlock;
        z[n++] = off + len == data_size ? 1 : 0;  // BFINAL on the last block, BTYPE 00 (stored)
        z[n++] = uint8_t(len), z[n++] = uint8_t(len >> 8);
        z[n++] = uint8_t(~len), z[n++] = uint8_t(~len >> 8);
        std::memcpy(z + n, data + off, len);
        n += len, off += len;
    } while (off < data_size);
    // zlib's adler32 reduces in runs of at most 5,552 bytes itself; it takes a uInt at a time.
    uLong adler = adler32(0L, Z_NULL, 0);
    for (size_t o = 0; o < data_size;) {
        const uInt k = uInt(data_size - o > 0x40000000u ? 0x40000000u : data_size - o);
        adler = adler32(adler, data + o, k);
        o += k;
    }
    put_be32(z + n, uint32_t(adler));
    n += 4;
    write_chunk(file, "IDAT", z, n);
    write_chunk(file, "IEND", nullptr, 0);
    std::free(z);
    std::free(data);
    return 1;
}
