// Our own reader of CHD version 5 files: the header, the hunk map (uncompressed, or the
// compressed map with its Huffman-coded kinds), hunks copied from other hunks, and the metadata.
// Every size and offset read from the file is checked before it is used: a malformed image is an
// error, never a crash or an out-of-bounds read. Small parser classes (a bit reader, the map's
// Huffman code) keep each format rule in one place.
#include "disc/chd/chd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/chd/chd_codec.h"
#include "disc/file_io.h"
#include "platform/host_paths.h"

namespace {

// Bounds that every CD image respects with a wide margin (99 minutes of 2,448-byte frames fit
// 445,500 hunks of one frame); beyond them a header is taken as damaged, not allocated for.
constexpr uint32_t kMaxHunkBytes = 1u << 20;
constexpr uint64_t kMaxHunks = 1u << 20;
// A CD image carries one metadata entry per track (at most 99); a longer chain is damage or an
// attack on the time it takes to walk.
constexpr size_t kMaxMetadataEntries = 1024;
constexpr size_t kMetaHeaderBytes = 16;  // tag, flags, 24-bit length, next offset

// Hunk kinds of the decoded map. 0..3 select a codec slot of the header.
enum : uint8_t {
    kStored = 4,  // uncompressed in the file
    kSelf = 5,    // the same bytes as an earlier hunk
    kParent = 6,  // in the parent image
    kAbsent = 7,  // not in the file: zeros
};

// Kinds used only inside the compressed map's type stream.
enum : uint8_t {
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,
    kSelf1 = 10,
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
};

struct MapEntry {
    uint64_t offset;  // file offset, or the hunk (kSelf) / unit (kParent) copied
    uint32_t length;  // compressed length
    uint16_t crc;     // CRC-16 of the decompressed hunk
    uint8_t kind;
    bool has_crc;
};

// One entry of the metadata chain; its data follow its 16-byte header in the file.
struct MetaEntry {
    uint64_t offset;  // of the entry's header
    uint32_t tag;
    uint32_t length;  // of the data
    uint8_t flags;
};

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
uint64_t be48(const uint8_t* p) { return (uint64_t(p[0]) << 40) | (uint64_t(p[1]) << 32) | be32(p + 2); }

// Reads bits most significant first; reading past the end yields zeros and marks an overflow.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : data_(data), bits_(uint64_t(bytes) * 8) {}
    uint32_t read(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (pos_ < bits_) bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
            ++pos_;
            v = (v << 1) | bit;
        }
        return v;
    }
    uint32_t peek(unsigned n) const {
        uint32_t v = 0;
        uint64_t p = pos_;
        for (unsigned i = 0; i < n; ++i, ++p) v = (v << 1) | (p < bits_ ? (data_[p >> 3] >> (7 - (p & 7))) & 1 : 0);
        return v;
    }
    void skip(unsigned n) { pos_ += n; }
    bool overflow() const { return pos_ > bits_; }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// The map's Huffman code: 16 symbols, codes of at most 8 bits, lengths sent run-length coded,
// codes assigned canonically with the longest codes taking the lowest values.
class MapHuffman {
public:
    static constexpr int kCodes = 16;
    static constexpr int kMaxBits = 8;

    bool import_tree(BitReader& br) {
        int lengths[kCodes] = {};
        int n = 0;
        while (n < kCodes) {
            int bits = int(br.read(4));
            if (bits != 1) {
                lengths[n++] = bits;
                continue;
            }
            bits = int(br.read(4));
            if (bits == 1) {
                lengths[n++] = 1;
                continue;
            }
            const int repeat = int(br.read(4)) + 3;
            if (n + repeat > kCodes) return false;
            for (int i = 0; i < repeat; ++i) lengths[n++] = bits;
        }
        uint32_t histo[kMaxBits + 1] = {};
        for (int c = 0; c < kCodes; ++c) {
            if (lengths[c] > kMaxBits) return false;
            ++histo[lengths[c]];
        }
        uint32_t start[kMaxBits + 1] = {};
        uint32_t cur = 0;
        for (int len = kMaxBits; len > 0; --len) {
            const uint32_t next = (cur + histo[len]) >> 1;
            if (len != 1 && next * 2 != cur + histo[len]) return false;
            start[len] = cur;
            cur = next;
        }
        for (auto& e : lookup_) e = 0;  // length 0: not a code
        for (int c = 0; c < kCodes; ++c) {
            const int len = lengths[c];
            if (len == 0) continue;
            const uint32_t code = start[len]++;
            const int shift = kMaxBits - len;
            const uint32_t first = code << shift, last = ((code + 1) << shift) - 1;
            if (last >= 256) return false;
            for (uint32_t i = first; i <= last; ++i) lookup_[i] = uint16_t((c << 5) | len);
        }
        return !br.overflow();
    }
    // -1 for a bit pattern that is no code.
    int decode(BitReader& br) const {
        const uint16_t e = lookup_[br.peek(kMaxBits)];
        if ((e & 0x1F) == 0) return -1;
        br.skip(e & 0x1F);
        return e >> 5;
    }

private:
    uint16_t lookup_[1 << kMaxBits] = {};
};

}  // namespace

struct chd_file {
    std::FILE* file = nullptr;
    const uint8_t* mem = nullptr;
    uint64_t size = 0;
    chd_header header{};
    std::vector<MapEntry> map;
    std::vector<MetaEntry> meta;  // the metadata chain in order, walked once at open
    std::unique_ptr<chd::HunkCodec> codecs[4];
    std::vector<uint8_t> scratch;

    ~chd_file() {
        if (file) std::fclose(file);
    }

    bool read_at(uint64_t off, void* dst, size_t n) {
        if (off > size || n > size - off) return false;
        if (n == 0) return true;
        if (mem) {
            std::memcpy(dst, mem + off, n);
            return true;
        }
        return disc_io::read_at(file, off, dst, n);
    }

    chd_error parse_header();
    chd_error read_raw_map();
    chd_error read_compressed_map();
    chd_error read_metadata_chain();
};

chd_error chd_file::parse_header() {
    uint8_t h[CHD_V5_HEADER_SIZE];
    if (size < 16 || !read_at(0, h, 16)) return CHDERR_INVALID_FILE;
    if (std::memcmp(h, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
    header.length = be32(h + 8);
    header.version = be32(h + 12);
    if (header.version != CHD_HEADER_VERSION) return CHDERR_UNSUPPORTED_VERSION;
    if (header.length != CHD_V5_HEADER_SIZE || !read_at(0, h, CHD_V5_HEADER_SIZE)) return CHDERR_INVALID_FILE;
    for (int i = 0; i < 4; ++i) header.compression[i] = be32(h + 16 + 4 * i);
    header.logicalbytes = be64(h + 32);
    header.mapoffset = be64(h + 40);
    header.metaoffset = be64(h + 48);
    header.hunkbytes = be32(h + 56);
    header.unitbytes = be32(h + 60);
    std::memcpy(header.rawsha1, h + 64, 20);
    std::memcpy(header.sha1, h + 84, 20);
    std::memcpy(header.parentsha1, h + 104, 20);
    for (uint8_t b : header.parentsha1)
        if (b) return CHDERR_REQUIRES_PARENT;
    if (header.hunkbytes == 0 || header.hunkbytes > kMaxHunkBytes) return CHDERR_INVALID_FILE;
    if (header.unitbytes == 0 || header.unitbytes > header.hunkbytes) return CHDERR_INVALID_FILE;
    const uint64_t hunks = header.logicalbytes / header.hunkbytes + (header.logicalbytes % header.hunkbytes ? 1 : 0);
    if (hunks > kMaxHunks) return CHDERR_UNSUPPORTED_FORMAT;
    header.totalhunks = uint32_t(hunks);
    header.unitcount = header.logicalbytes / header.unitbytes;
    for (int i = 0; i < 4; ++i) {
        if (header.compression[i] == CHD_CODEC_NONE) continue;
        codecs[i] = chd::make_codec(header.compression[i], header.hunkbytes);
        if (!codecs[i]) return CHDERR_UNSUPPORTED_FORMAT;
    }
    if (header.mapoffset < CHD_V5_HEADER_SIZE || header.mapoffset >= size) return CHDERR_INVALID_FILE;
    return CHDERR_NONE;
}

// Uncompressed images: one big-endian u32 per hunk, its file offset in hunks (0: absent).
chd_error chd_file::read_raw_map() {
    const uint32_t n = header.totalhunks;
    if (uint64_t(n) * 4 > size - header.mapoffset) return CHDERR_INVALID_FILE;
    std::vector<uint8_t> raw(size_t(n) * 4);
    if (!read_at(header.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
    map.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t off = uint64_t(be32(&raw[size_t(i) * 4])) * header.hunkbytes;
        MapEntry& e = map[i];
        e = MapEntry{off, header.hunkbytes, 0, off ? kStored : kAbsent, false};
        if (off && (off > size || header.hunkbytes > size - off)) return CHDERR_INVALID_FILE;
    }
    return CHDERR_NONE;
}

// Compressed images: a 16-byte map header (compressed length, offset of the first hunk, CRC-16 of
// the decoded map, bit widths of lengths, self and parent references) and a bit stream holding
// the Huffman-coded hunk kinds, then each hunk's length, reference and CRC.
chd_error chd_file::read_compressed_map() {
    uint8_t mh[16];
    if (!read_at(header.mapoffset, mh, sizeof mh)) return CHDERR_INVALID_FILE;
    const uint32_t map_bytes = be32(mh);
    const uint64_t first_offset = be48(mh + 4);
    const uint16_t map_crc = uint16_t((mh[10] << 8) | mh[11]);
    const unsigned length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHDERR_INVALID_DATA;
    if (map_bytes > size - header.mapoffset - sizeof mh) return CHDERR_INVALID_FILE;
    std::vector<uint8_t> packed(map_bytes);
    if (!read_at(header.mapoffset + sizeof mh, packed.data(), packed.size())) return CHDERR_READ_ERROR;

    const uint32_t n = header.totalhunks;
    BitReader br(packed.data(), packed.size());
    MapHuffman huff;
    if (!huff.import_tree(br)) return CHDERR_INVALID_DATA;
    std::vector<uint8_t> kinds(n);
    uint32_t repeat = 0;
    uint8_t last = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (repeat > 0) {
            kinds[i] = last;
            --repeat;
            continue;
        }
        const int v = huff.decode(br);
        if (v == kRleSmall || v == kRleLarge) {
            kinds[i] = last;
            const int a = huff.decode(br);
            if (a < 0) return CHDERR_INVALID_DATA;
            if (v == kRleSmall) {
                repeat = 2 + uint32_t(a);
            } else {
                const int b = huff.decode(br);
                if (b < 0) return CHDERR_INVALID_DATA;
                repeat = 2 + 16 + (uint32_t(a) << 4) + uint32_t(b);
            }
        } else if (v < 0) {
            return CHDERR_INVALID_DATA;
        } else {
            kinds[i] = last = uint8_t(v);
        }
        if (br.overflow()) return CHDERR_INVALID_DATA;
    }

    map.resize(n);
    std::vector<uint8_t> raw(size_t(n) * 12);  // the map as its CRC covers it
    uint64_t cur = first_offset, last_self = 0, last_parent = 0;
    uint32_t max_len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        MapEntry e{cur, 0, 0, kinds[i], false};
        switch (kinds[i]) {
        case 0: case 1: case 2: case 3:
            e.length = br.read(length_bits);
            e.crc = uint16_t(br.read(16));
            e.has_crc = true;
            cur += e.length;
            if (!codecs[e.kind] || e.length == 0) return CHDERR_INVALID_DATA;
            if (e.offset > size || e.length > size - e.offset) return CHDERR_INVALID_FILE;
            if (e.length > max_len) max_len = e.length;
            break;
        case kStored:
            e.length = header.hunkbytes;
            e.crc = uint16_t(br.read(16));
            e.has_crc = true;
            cur += e.length;
            if (e.offset > size || e.length > size - e.offset) return CHDERR_INVALID_FILE;
            break;
        case kSelf:
            e.offset = last_self = br.read(self_bits);
            break;
        case kParent:
            e.offset = last_parent = br.read(parent_bits);
            break;
        case kSelf1:
            ++last_self;
            [[fallthrough]];
        case kSelf0:
            e.kind = kSelf;
            e.offset = last_self;
            break;
        case kParentSelf:
            e.kind = kParent;
            e.offset = last_parent = uint64_t(i) * header.hunkbytes / header.unitbytes;
            break;
        case kParent1:
            last_parent += header.hunkbytes / header.unitbytes;
            [[fallthrough]];
        case kParent0:
            e.kind = kParent;
            e.offset = last_parent;
            break;
        default:
            return CHDERR_INVALID_DATA;
        }
        if (br.overflow()) return CHDERR_INVALID_DATA;
        // Only earlier hunks can be copied, so a chain of copies always ends.
        if (e.kind == kSelf && e.offset >= i) return CHDERR_INVALID_DATA;
        // No parent is ever attached: an image that refers to one cannot be read.
        if (e.kind == kParent) return CHDERR_REQUIRES_PARENT;
        uint8_t* r = &raw[size_t(i) * 12];
        r[0] = e.kind;
        r[1] = uint8_t(e.length >> 16);
        r[2] = uint8_t(e.length >> 8);
        r[3] = uint8_t(e.length);
        for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(e.offset >> (8 * (5 - k)));
        r[10] = uint8_t(e.crc >> 8);
        r[11] = uint8_t(e.crc);
        map[i] = e;
    }
    if (cd::crc16_ccitt(0xFFFF, raw.data(), raw.size()) != map_crc) return CHDERR_INVALID_DATA;
    scratch.resize(max_len);
    return CHDERR_NONE;
}

// Walks the metadata chain once, so that lookups never follow file offsets again: every entry and
// its data lie inside the file, no offset is visited twice, and the chain is not longer than
// kMaxMetadataEntries.
chd_error chd_file::read_metadata_chain() {
    std::vector<uint64_t> seen;  // offsets visited, kept sorted
    for (uint64_t off = header.metaoffset; off != 0;) {
        if (meta.size() == kMaxMetadataEntries) return CHDERR_INVALID_METADATA;
        const auto at = std::lower_bound(seen.begin(), seen.end(), off);
        if (at != seen.end() && *at == off) return CHDERR_INVALID_METADATA;  // the chain loops
        seen.insert(at, off);
        uint8_t h[kMetaHeaderBytes];
        if (!read_at(off, h, sizeof h)) return CHDERR_INVALID_METADATA;
        const MetaEntry e{off, be32(h), (uint32_t(h[5]) << 16) | (uint32_t(h[6]) << 8) | h[7], h[4]};
        if (e.length > size - off - sizeof h) return CHDERR_INVALID_METADATA;
        meta.push_back(e);
        off = be64(h + 8);
    }
    return CHDERR_NONE;
}

namespace {

chd_error finish_open(std::unique_ptr<chd_file> f, chd_file** out) {
    chd_error err = f->parse_header();
    if (err == CHDERR_NONE) err = f->header.compression[0] == CHD_CODEC_NONE ? f->read_raw_map() : f->read_compressed_map();
    if (err == CHDERR_NONE) err = f->read_metadata_chain();
    if (err != CHDERR_NONE) return err;
    *out = f.release();
    return CHDERR_NONE;
}

}  // namespace

extern "C" {

chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd) {
    if (chd) *chd = nullptr;
    if (!filename || !chd) return CHDERR_INVALID_PARAMETER;
    if (mode != CHD_OPEN_READ) return CHDERR_FILE_NOT_WRITEABLE;
    if (parent) return CHDERR_INVALID_PARENT;
    try {
        auto f = std::make_unique<chd_file>();
        // Never blocks on a FIFO or device: only a regular file is opened.
        f->file = vx::platform::open_regular_file(filename, nullptr);
        if (!f->file) return CHDERR_FILE_NOT_FOUND;
        const int64_t end = disc_io::size(f->file);
        if (end < 0) return CHDERR_READ_ERROR;
        f->size = uint64_t(end);
        return finish_open(std::move(f), chd);
    } catch (const std::bad_alloc&) {
        return CHDERR_OUT_OF_MEMORY;
    }
}

chd_error chd_open_memory(const void* data, size_t size, chd_file** chd) {
    if (chd) *chd = nullptr;
    if (!data || !chd) return CHDERR_INVALID_PARAMETER;
    try {
        auto f = std::make_unique<chd_file>();
        f->mem = static_cast<const uint8_t*>(data);
        f->size = size;
        return finish_open(std::move(f), chd);
    } catch (const std::bad_alloc&) {
        return CHDERR_OUT_OF_MEMORY;
    }
}

void chd_close(chd_file* chd) { delete chd; }

const chd_header* chd_get_header(chd_file* chd) { return chd ? &chd->header : nullptr; }

chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
    if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    const MapEntry* e = &chd->map[hunknum];
    while (e->kind == kSelf) e = &chd->map[size_t(e->offset)];  // offsets only point backwards
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    const uint32_t hunk_bytes = chd->header.hunkbytes;
    switch (e->kind) {
    case kAbsent:
        std::memset(dst, 0, hunk_bytes);
        return CHDERR_NONE;
    case kStored:
        if (!chd->read_at(e->offset, dst, hunk_bytes)) return CHDERR_READ_ERROR;
        break;
    case 0: case 1: case 2: case 3:
        if (!chd->read_at(e->offset, chd->scratch.data(), e->length)) return CHDERR_READ_ERROR;
        if (!chd->codecs[e->kind]->decode(chd->scratch.data(), e->length, dst, hunk_bytes))
            return CHDERR_DECOMPRESSION_ERROR;
        break;
    default:
        return CHDERR_REQUIRES_PARENT;
    }
    if (e->has_crc && cd::crc16_ccitt(0xFFFF, dst, hunk_bytes) != e->crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    for (const MetaEntry& e : chd->meta) {
        if (searchtag != CHDMETATAG_WILDCARD && e.tag != searchtag) continue;
        if (searchindex-- > 0) continue;
        const uint32_t n = e.length < outputlen ? e.length : outputlen;
        if (n && (!output || !chd->read_at(e.offset + kMetaHeaderBytes, output, n))) return CHDERR_READ_ERROR;
        if (resultlen) *resultlen = e.length;
        if (resulttag) *resulttag = e.tag;
        if (resultflags) *resultflags = e.flags;
        return CHDERR_NONE;
    }
    return CHDERR_METADATA_NOT_FOUND;
}

chd_error chd_get_hunk_info(chd_file* chd, uint32_t hunknum, chd_hunk_info* info) {
    if (!chd || !info) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    const MapEntry& e = chd->map[hunknum];
    *info = chd_hunk_info{e.kind, e.length, e.offset};
    return CHDERR_NONE;
}

const char* chd_error_string(chd_error err) {
    switch (err) {
    case CHDERR_NONE: return "no error";
    case CHDERR_OUT_OF_MEMORY: return "out of memory";
    case CHDERR_INVALID_FILE: return "not a valid CHD file (damaged or truncated)";
    case CHDERR_INVALID_PARAMETER: return "invalid parameter";
    case CHDERR_INVALID_DATA: return "the CHD hunk map is damaged";
    case CHDERR_FILE_NOT_FOUND: return "file not found";
    case CHDERR_REQUIRES_PARENT: return "this CHD is a difference image that needs its parent CHD, which is not supported";
    case CHDERR_FILE_NOT_WRITEABLE: return "CHD files are opened for reading only";
    case CHDERR_READ_ERROR: return "read error (the file may be truncated)";
    case CHDERR_INVALID_PARENT: return "parent CHDs are not supported";
    case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
    case CHDERR_DECOMPRESSION_ERROR: return "a CHD hunk is corrupt (decompression or checksum failed)";
    case CHDERR_METADATA_NOT_FOUND: return "metadata not found";
    case CHDERR_INVALID_METADATA: return "the CHD metadata is damaged";
    case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version (only version 5 is read; convert older files with chdman copy)";
    case CHDERR_UNSUPPORTED_FORMAT: return "unsupported CHD compression or geometry";
    default: return "CHD error";
    }
}

}  // extern "C"
