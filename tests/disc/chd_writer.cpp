/*
 * Builds a whole CHD image in memory. write_chd pads the data to full hunks, writes the header and
 * the metadata chain, then the hunk data, and last the map, whose offset is patched into the
 * header once the file size is known. Compressed hunks go through cd_zstd_hunk, and BitWriter
 * packs the bits of their map. metadata_offsets and set_metadata_next work on the finished bytes,
 * so a test can find an entry and relink it.
 */
#include "chd_writer.h"

#include <zstd.h>

#include <cstring>
#include <stdexcept>

#include "disc/cd_sector.h"
#include "disc/chd/chd.h"

namespace chdw {
namespace {

constexpr uint32_t kFrame = 2448, kSector = 2352, kSub = 96;

// Appends the low `bytes` bytes of v, highest first, and drops any bits above them: put_be(out,
// 0x1234, 3) appends 00 12 34.
void put_be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void set_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// CRC-16 with polynomial 0x1021, starting at 0xFFFF, high bit first and with no final inversion.
// It covers both the hunk contents and the expanded map.
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        r ^= uint16_t(p[i] << 8);
        for (int k = 0; k < 8; ++k) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
    }
    return r;
}

// Packs bits from the top of each byte down. A fresh zero byte is added whenever n_ is a multiple
// of 8, so unused bits at the end stay zero: put(5, 3) on an empty writer gives the single byte
// 0xA0.
class BitWriter {
public:
    void put(uint64_t v, unsigned bits) {
        for (int i = int(bits) - 1; i >= 0; --i) {
            if (n_ % 8 == 0) bytes_.push_back(0);
            if ((v >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (n_ % 8));
            ++n_;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t n_ = 0;
};

std::vector<uint8_t> zstd(const uint8_t* p, size_t n) {
    // The bound is the largest size zstd can need for n bytes, so the output is cut to the real
    // size afterwards.
    std::vector<uint8_t> out(ZSTD_compressBound(n));
    const size_t r = ZSTD_compress(out.data(), out.size(), p, n, 3);
    if (ZSTD_isError(r)) throw std::runtime_error("zstd");
    out.resize(r);
    return out;
}

// The cdzs form of one hunk.
std::vector<uint8_t> cd_zstd_hunk(const uint8_t* hunk, uint32_t hunk_bytes) {
    const uint32_t frames = hunk_bytes / kFrame;
    std::vector<uint8_t> sectors(size_t(frames) * kSector), sub(size_t(frames) * kSub);
    // The output starts with one bit per frame, rounded up to whole bytes: 8 frames take 1 byte, 9
    // take 2. A set bit tells the reader to rebuild the sync and parity of that frame.
    std::vector<uint8_t> out((frames + 7) / 8, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* s = &sectors[size_t(f) * kSector];
        std::memcpy(s, hunk + size_t(f) * kFrame, kSector);
        std::memcpy(&sub[size_t(f) * kSub], hunk + size_t(f) * kFrame + kSector, kSub);
        // Only a sector whose sync and parity both match what a reader would regenerate may be
        // stripped; any other is kept byte for byte.
        if (std::memcmp(s, cd::kSync, cd::kSyncSize) == 0 && cd::ecc_verify(s, s[15] == 2)) {
            out[f / 8] |= uint8_t(1u << (f % 8));
            std::memset(s, 0, cd::kSyncSize);
            // Parity fills the last 276 bytes: 12 sync, 4 header, 2048 data, 4 EDC and 8 reserved
            // bytes come to 2076.
            std::memset(s + 2076, 0, kSector - 2076);
        }
    }
    const std::vector<uint8_t> base = zstd(sectors.data(), sectors.size());
    const std::vector<uint8_t> subz = zstd(sub.data(), sub.size());
    // Only the sector stream has its length stored, in 2 or 3 bytes depending on the hunk size;
    // the subcode stream takes what is left of the hunk.
    put_be(out, base.size(), hunk_bytes < 65536 ? 2 : 3);
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), subz.begin(), subz.end());
    return out;
}

}  // namespace

std::string cht2(int track, const std::string& type, int frames, int pregap, const std::string& pgtype) {
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

// Starts from the header field at 48 and follows the link 8 bytes into each entry. The walk stops
// only at a zero link, so the chain must end; a link beyond the file makes at() throw.
std::vector<uint64_t> metadata_offsets(const std::vector<uint8_t>& file) {
    std::vector<uint64_t> out;
    uint64_t off = 0;
    for (int i = 0; i < 8; ++i) off = (off << 8) | file.at(48 + size_t(i));
    // write_chd places the entries one after another, each linked to the next.
    while (off != 0) {
        out.push_back(off);
        uint64_t next = 0;
        for (int i = 0; i < 8; ++i) next = (next << 8) | file.at(size_t(off) + 8 + size_t(i));
        off = next;
    }
    return out;
}

// Overwrites only the link and does not check `next`, so an entry can be pointed anywhere.
void set_metadata_next(std::vector<uint8_t>& file, uint64_t entry, uint64_t next) {
    set_be(&file.at(size_t(entry) + 8), next, 8);
}

std::string chtr(int track, const std::string& type, int frames) {
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames);
}

std::vector<uint8_t> write_chd(const std::vector<uint8_t>& data_in, const std::vector<Meta>& meta, const Options& o) {
    const uint32_t hb = o.hunk_bytes;
    std::vector<uint8_t> data = data_in;
    const uint64_t logical = data.size();
    // Rounds up: 20000 bytes in hunks of 19584 make 2 hunks. The header still gets the unpadded
    // size, taken before the resize.
    const uint32_t hunks = uint32_t((logical + hb - 1) / hb);
    data.resize(size_t(hunks) * hb, 0);

    std::vector<uint8_t> file(CHD_V5_HEADER_SIZE, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    set_be(&file[8], CHD_V5_HEADER_SIZE, 4);
    set_be(&file[12], 5, 4);
    if (o.compressed) set_be(&file[16], CHD_CODEC_CD_ZSTD, 4);
    set_be(&file[32], logical, 8);
    set_be(&file[56], hb, 4);
    set_be(&file[60], kFrame, 4);

    // Metadata right after the header, chained in order.
    set_be(&file[48], meta.empty() ? 0 : file.size(), 8);
    for (size_t i = 0; i < meta.size(); ++i) {
        const std::string& t = meta[i].text;
        // file.size() is still this entry's own offset here, so this must come before the pushes
        // below. An entry is 16 header bytes, the text and a NUL: with 10 characters at offset
        // 124, the next one starts at 151.
        const uint64_t next = i + 1 < meta.size() ? file.size() + 16 + t.size() + 1 : 0;
        put_be(file, meta[i].tag, 4);
        file.push_back(0x01);
        put_be(file, t.size() + 1, 3);
        put_be(file, next, 8);
        file.insert(file.end(), t.begin(), t.end());
        file.push_back(0);
    }

    if (!o.compressed) {
        std::vector<uint32_t> entries(hunks, 0);
        for (uint32_t h = 0; h < hunks; ++h) {
            const uint8_t* src = &data[size_t(h) * hb];
            bool zero = true;
            for (uint32_t i = 0; i < hb && zero; ++i) zero = src[i] == 0;
            if (zero) continue;  // absent hunks read as zeros
            // The uncompressed map stores offsets in units of whole hunks, so data must start on a
            // multiple of hb. The header already fills part of unit 0, which leaves 0 free to mean
            // an absent hunk.
            file.resize((file.size() + hb - 1) / hb * hb, 0);
            entries[h] = uint32_t(file.size() / hb);
            file.insert(file.end(), src, src + hb);
        }
        set_be(&file[40], file.size(), 8);
        for (uint32_t e : entries) put_be(file, e, 4);
        return file;
    }

    // Kind 0 is a cdzs hunk, 4 a raw one and 5 a copy of an earlier hunk, whose ref is a hunk
    // number and not a file offset.
    struct Entry { uint8_t kind; uint32_t length; uint64_t ref; uint16_t crc; };
    std::vector<Entry> map(hunks);
    const uint64_t first = file.size();
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* src = &data[size_t(h) * hb];
        Entry& e = map[h];
        e.crc = crc16(src, hb);
        if (o.dedupe) {
            // The lowest match wins, so a reference points at a hunk that is itself stored, never
            // at another reference.
            for (uint32_t k = 0; k < h; ++k) {
                if (std::memcmp(&data[size_t(k) * hb], src, hb) == 0) {
                    e = Entry{5, 0, k, 0};
                    break;
                }
            }
            if (e.kind == 5) continue;
        }
        std::vector<uint8_t> z = cd_zstd_hunk(src, hb);
        if (z.size() < hb) {
            e.kind = 0;
            e.length = uint32_t(z.size());
            file.insert(file.end(), z.begin(), z.end());
        } else {
            e.kind = 4;
            e.length = hb;
            file.insert(file.end(), src, src + hb);
        }
    }

    BitWriter bw;
    for (int c = 0; c < 16; ++c) bw.put(4, 4);  // every symbol a 4-bit code: the code is the symbol
    // All kinds come first, then the fields of each hunk in the same order. The 24 and 32 bit
    // widths below must equal the ones written in the map header.
    for (const Entry& e : map) bw.put(e.kind, 4);
    std::vector<uint8_t> raw;
    for (const Entry& e : map) {
        if (e.kind == 0) {
            bw.put(e.length, 24);
            bw.put(e.crc, 16);
        } else if (e.kind == 4) {
            bw.put(e.crc, 16);
        } else {
            bw.put(e.ref, 32);
        }
    }
    // Offsets are not in the bit stream; a reader adds up lengths from `first`, and this loop does
    // the same. Stored hunks of 100 and 50 bytes with a reference between them lie at first and
    // first + 100.
    uint64_t cur = first;
    for (const Entry& e : map) {
        const uint64_t off = e.kind == 5 ? e.ref : cur;
        if (e.kind != 5) cur += e.length;
        raw.push_back(e.kind);
        put_be(raw, e.length, 3);
        put_be(raw, off, 6);
        put_be(raw, e.crc, 2);
    }
    // Must be taken before the 16-byte map header is appended, since the field points at that
    // header.
    set_be(&file[40], file.size(), 8);
    put_be(file, bw.bytes().size(), 4);
    put_be(file, first, 6);
    // The checksum covers the expanded 12-byte entries, not the packed bits, so a reader can check
    // it only after decoding the map.
    put_be(file, crc16(raw.data(), raw.size()), 2);
    file.push_back(24);  // length bits
    file.push_back(32);  // self-reference bits
    file.push_back(0);   // parent-reference bits
    file.push_back(0);
    file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
    return file;
}

}  // namespace chdw
