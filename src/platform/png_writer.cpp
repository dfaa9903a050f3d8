// PNG writer with stored deflate blocks (see png_writer.h). Chunk CRCs and the stream's Adler-32
// come from zlib (the PNG CRC-32 and RFC 1950's Adler-32, reduced in runs of at most 5,552 bytes);
// the layout is fixed here so every writer of pictures produces identical files. Write errors are
// tracked through the stream's error flag and the result of fclose, which is where a buffered
// write to a full disk first fails.
#include "platform/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/host_paths.h"

namespace vx::platform {

namespace {

constexpr size_t kMaxStoredBlock = 65535;
// zlib's checksum functions take at most a uInt at a time.
constexpr size_t kChecksumRun = 0x40000000u;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourRgb = 2;
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest level
constexpr uint8_t kStoredLast = 0x01, kStoredMore = 0x00;  // BFINAL bit, BTYPE 00 (stored)

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

template <class F> uLong checksum(F f, uLong init, const uint8_t* data, size_t size) {
    for (size_t off = 0; off < size;) {
        const uInt n = uInt(size - off > kChecksumRun ? kChecksumRun : size - off);
        init = f(init, data + off, n);
        off += n;
    }
    return init;
}

bool put(FILE* f, const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, f) == size; }

// Filtered image data: each row a filter byte 0 (None), then its pixels.
void filter_rows(uint8_t* out, const uint8_t* rgb, int width, int height) {
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* d = out + size_t(y) * (row + 1);
        d[0] = 0;
        std::memcpy(d + 1, rgb + size_t(y) * row, row);
    }
}

// The zlib stream of `data` in stored blocks; returns its length.
size_t build_stored_stream(uint8_t* z, const uint8_t* data, size_t data_size) {
    size_t n = 0;
    z[n++] = kZlibHeader[0];
    z[n++] = kZlibHeader[1];
    size_t off = 0;
    do {
        const size_t len = data_size - off < kMaxStoredBlock ? data_size - off : kMaxStoredBlock;
        z[n++] = off + len == data_size ? kStoredLast : kStoredMore;
        z[n++] = uint8_t(len), z[n++] = uint8_t(len >> 8);
        z[n++] = uint8_t(~len), z[n++] = uint8_t(~len >> 8);
        std::memcpy(z + n, data + off, len);
        n += len, off += len;
    } while (off < data_size);
    put_be32(z + n, uint32_t(checksum(adler32, adler32(0L, Z_NULL, 0), data, data_size)));
    return n + 4;
}

}  // namespace

size_t png_zlib_stored_size(size_t data_size) {
    const size_t blocks = data_size == 0 ? 1 : (data_size + kMaxStoredBlock - 1) / kMaxStoredBlock;
    return 2 + 5 * blocks + data_size + 4;
}

}  // namespace vx::platform

extern "C" {

int png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    using namespace vx::platform;
    uint8_t head[8], tail[4];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    const uLong crc = checksum(crc32, crc32(0L, reinterpret_cast<const Bytef*>(type), 4), data, length);
    put_be32(tail, uint32_t(crc));
    return put(file, head, sizeof head) && put(file, data, length) && put(file, tail, sizeof tail) ? 1 : 0;
}

int png_write_rgb(FILE* file, const uint8_t* rgb, int width, int height) {
    using namespace vx::platform;
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = kBitDepth;
    ihdr[9] = kColourRgb;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (each row uses filter 0, None)
    ihdr[12] = 0;  // no interlace
    if (!put(file, kSignature, sizeof kSignature) || !png_chunk(file, "IHDR", ihdr, sizeof ihdr)) return 0;

    const size_t data_size = size_t(height) * (size_t(width) * 3 + 1);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(data_size ? data_size : 1));
    if (!data) return 0;
    filter_rows(data, rgb, width, height);
    uint8_t* z = static_cast<uint8_t*>(std::malloc(png_zlib_stored_size(data_size)));
    if (!z) {
        std::free(data);
        return 0;
    }
    const size_t n = build_stored_stream(z, data, data_size);
    const int ok = png_chunk(file, "IDAT", z, uint32_t(n)) && png_chunk(file, "IEND", nullptr, 0);
    std::free(z);
    std::free(data);
    return ok;
}

int png_write_rgb_file(const char* path, const uint8_t* rgb, int width, int height) {
    FILE* f = path && path[0] ? std::fopen(path, "wb") : nullptr;
    if (!f) return 0;
    const int written = png_write_rgb(f, rgb, width, height) && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    return written && closed ? 1 : 0;
}
}

namespace vx::platform {

PngSave png_save_rgb(FileTarget target, const uint8_t* rgb, int width, int height) {
    // The atomic writer refuses to replace anything but a file or a link (a device at the name).
    if (!target.path) return PngSave::write_failed;
    char* data = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&data, &size);
    if (!mem) return PngSave::encode_failed;
    const int encoded = png_write_rgb(mem, rgb, width, height);
    const bool closed = std::fclose(mem) == 0;
    PngSave result = PngSave::encode_failed;
    if (encoded && closed) result = write_file_atomic(target, data, size) ? PngSave::ok : PngSave::write_failed;
    std::free(data);
    return result;
}

}  // namespace vx::platform
