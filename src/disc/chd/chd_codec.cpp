// The hunk decompressors of the CHD reader: zlib, LZMA and zstd hunks, and the CD codecs that
// split a hunk into sector data and subcode, compress each with one of those (or FLAC for audio),
// and strip the sync pattern and parity that the reader regenerates. Each codec decodes exactly
// one hunk's size and reports any mismatch as a failure.
#include "disc/chd/chd_codec.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/cd_sector.h"
#include "disc/chd/chd.h"

namespace chd {
namespace {

constexpr size_t kFrameBytes = 2448;  // 2,352 sector bytes + 96 subcode bytes
constexpr size_t kSectorBytes = 2352;
constexpr size_t kSubcodeBytes = 96;

// Raw deflate streams (no zlib header).
class ZlibCodec final : public HunkCodec {
public:
    ZlibCodec() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~ZlibCodec() override {
        if (ok_) inflateEnd(&z_);
    }
    bool decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) override {
        if (!ok_ || inflateReset(&z_) != Z_OK) return false;
        z_.next_in = const_cast<Bytef*>(src);
        z_.avail_in = uInt(src_len);
        z_.next_out = dst;
        z_.avail_out = uInt(dst_len);
        const int r = inflate(&z_, Z_FINISH);
        // A stream may end exactly when the output is full without reporting its end marker.
        return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && z_.avail_out == 0;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// Raw LZMA streams without an end marker. The properties are those the writer derives from the
// size it compresses: lc 3, lp 0, pb 2 and a dictionary just large enough for one hunk.
class LzmaCodec final : public HunkCodec {
public:
    explicit LzmaCodec(uint32_t reduce_size) {
        uint32_t dict = 1u << 26;
        if (dict > reduce_size) {
            for (unsigned i = 11; i <= 30; ++i) {
                if (reduce_size <= (2u << i)) { dict = 2u << i; break; }
                if (reduce_size <= (3u << i)) { dict = 3u << i; break; }
            }
        }
        dict_ = dict;
    }
    ~LzmaCodec() override { lzma_end(&strm_); }
    bool decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) override {
        lzma_options_lzma opt{};
        opt.dict_size = dict_;
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        opt.ext_size_low = uint32_t(dst_len);
        opt.ext_size_high = 0;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return false;
        strm_.next_in = src;
        strm_.avail_in = src_len;
        strm_.next_out = dst;
        strm_.avail_out = dst_len;
        const lzma_ret r = lzma_code(&strm_, LZMA_FINISH);
        return (r == LZMA_STREAM_END || r == LZMA_OK) && strm_.avail_out == 0;
    }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
    uint32_t dict_;
};

class ZstdCodec final : public HunkCodec {
public:
    ZstdCodec() : ctx_(ZSTD_createDStream()) {}
    ~ZstdCodec() override { ZSTD_freeDStream(ctx_); }
    bool decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) override {
        if (!ctx_ || ZSTD_isError(ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only))) return false;
        ZSTD_inBuffer in{src, src_len, 0};
        ZSTD_outBuffer out{dst, dst_len, 0};
        while (out.pos < out.size) {
            const size_t before_in = in.pos, before_out = out.pos;
            const size_t r = ZSTD_decompressStream(ctx_, &out, &in);
            if (ZSTD_isError(r)) return false;
            if (in.pos == before_in && out.pos == before_out) return false;  // no progress: truncated
        }
        return true;
    }

private:
    ZSTD_DStream* ctx_;
};

// CD hunk layout: a bitmap with one bit per frame whose sync pattern and parity were stripped
// (they are regenerated), the compressed length of the sector data (2 bytes, 3 for hunks of
// 64 KiB or more), the sector data stream, then the subcode stream. Frames are reassembled as
// 2,352 sector bytes followed by their 96 subcode bytes.
class CdCodec final : public HunkCodec {
public:
    CdCodec(std::unique_ptr<HunkCodec> base, std::unique_ptr<HunkCodec> sub, uint32_t hunk_bytes)
        : base_(std::move(base)), sub_(std::move(sub)), frames_(hunk_bytes / kFrameBytes),
          buf_(size_t(frames_) * kFrameBytes) {}
    bool decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) override {
        if (dst_len != size_t(frames_) * kFrameBytes) return false;
        const size_t ecc_bytes = (frames_ + 7) / 8;
        const size_t len_bytes = dst_len < 65536 ? 2 : 3;
        const size_t header = ecc_bytes + len_bytes;
        if (src_len < header) return false;
        size_t base_len = (size_t(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
        if (len_bytes == 3) base_len = (base_len << 8) | src[ecc_bytes + 2];
        if (base_len > src_len - header) return false;
        uint8_t* sectors = buf_.data();
        uint8_t* subcode = sectors + size_t(frames_) * kSectorBytes;
        if (!base_->decode(src + header, base_len, sectors, size_t(frames_) * kSectorBytes)) return false;
        if (!sub_->decode(src + header + base_len, src_len - header - base_len, subcode,
                          size_t(frames_) * kSubcodeBytes))
            return false;
        for (uint32_t f = 0; f < frames_; ++f) {
            uint8_t* frame = dst + size_t(f) * kFrameBytes;
            std::memcpy(frame, sectors + size_t(f) * kSectorBytes, kSectorBytes);
            std::memcpy(frame + kSectorBytes, subcode + size_t(f) * kSubcodeBytes, kSubcodeBytes);
            if (src[f / 8] & (1u << (f % 8))) {
                std::memcpy(frame, cd::kSync, cd::kSyncSize);
                // Mode 2 parity is computed as if the address were zero.
                cd::ecc_generate(frame, frame[15] == 2);
            }
        }
        return true;
    }

private:
    std::unique_ptr<HunkCodec> base_, sub_;
    uint32_t frames_;
    std::vector<uint8_t> buf_;
};

// CD hunks whose sector data is one FLAC stream of 16-bit stereo samples (the sector bytes read
// as big-endian samples, as CD audio is stored in CHD files), followed by deflated subcode. The
// stream carries no header: a STREAMINFO block describing 44.1 kHz stereo is put in front of it.
class CdFlacCodec final : public HunkCodec {
public:
    explicit CdFlacCodec(uint32_t hunk_bytes)
        : frames_(hunk_bytes / kFrameBytes), buf_(size_t(frames_) * kFrameBytes) {
        uint32_t block = uint32_t(frames_ * kSectorBytes / 4);
        while (block > kSectorBytes) block /= 2;
        static const uint8_t kTemplate[kHeaderSize] = {
            'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22,  // last metadata block: STREAMINFO, 34 bytes
            0x00, 0x00, 0x00, 0x00,                      // min/max block size (filled below)
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00,          // frame sizes unknown
            0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00,  // 44,100 Hz, 2 channels, 16 bits
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // no MD5
        std::memcpy(header_, kTemplate, kHeaderSize);
        header_[8] = header_[10] = uint8_t(block >> 8);
        header_[9] = header_[11] = uint8_t(block);
        dec_ = FLAC__stream_decoder_new();
        ok_ = dec_ && FLAC__stream_decoder_init_stream(dec_, &read_cb, nullptr, &tell_cb, nullptr, nullptr,
                                                       &write_cb, nullptr, &error_cb,
                                                       this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }
    ~CdFlacCodec() override {
        if (dec_) {
            FLAC__stream_decoder_finish(dec_);
            FLAC__stream_decoder_delete(dec_);
        }
    }
    bool decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) override {
        if (!ok_ || dst_len != size_t(frames_) * kFrameBytes) return false;
        src_ = src;
        src_len_ = src_len;
        pos_ = 0;
        out_ = buf_.data();
        want_ = size_t(frames_) * kSectorBytes / 4;
        got_ = 0;
        failed_ = false;
        if (!FLAC__stream_decoder_reset(dec_)) return false;
        if (!FLAC__stream_decoder_process_until_end_of_metadata(dec_) || failed_) return false;
        while (got_ < want_) {
            if (!FLAC__stream_decoder_process_single(dec_) || failed_) return false;
            const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(dec_);
            if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
        }
        if (got_ != want_) return false;
        FLAC__uint64 position = 0;
        if (!FLAC__stream_decoder_get_decode_position(dec_, &position)) return false;
        if (position < kHeaderSize || position - kHeaderSize > src_len) return false;
        const size_t used = size_t(position - kHeaderSize);
        uint8_t* subcode = buf_.data() + size_t(frames_) * kSectorBytes;
        if (!sub_.decode(src + used, src_len - used, subcode, size_t(frames_) * kSubcodeBytes)) return false;
        for (uint32_t f = 0; f < frames_; ++f) {
            uint8_t* frame = dst + size_t(f) * kFrameBytes;
            std::memcpy(frame, buf_.data() + size_t(f) * kSectorBytes, kSectorBytes);
            std::memcpy(frame + kSectorBytes, subcode + size_t(f) * kSubcodeBytes, kSubcodeBytes);
        }
        return true;
    }

private:
    static constexpr size_t kHeaderSize = 42;

    static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* client) {
        auto* self = static_cast<CdFlacCodec*>(client);
        const size_t total = kHeaderSize + self->src_len_;
        size_t n = 0;
        while (n < *bytes && self->pos_ < total) {
            if (self->pos_ < kHeaderSize) {
                const size_t k = std::min(*bytes - n, kHeaderSize - self->pos_);
                std::memcpy(buffer + n, self->header_ + self->pos_, k);
                n += k;
                self->pos_ += k;
            } else {
                const size_t off = self->pos_ - kHeaderSize;
                const size_t k = std::min(*bytes - n, self->src_len_ - off);
                std::memcpy(buffer + n, self->src_ + off, k);
                n += k;
                self->pos_ += k;
            }
        }
        *bytes = n;
        return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
        *offset = static_cast<CdFlacCodec*>(client)->pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client) {
        auto* self = static_cast<CdFlacCodec*>(client);
        const uint32_t n = frame->header.blocksize;
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || n > self->want_ - self->got_) {
            self->failed_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        uint8_t* out = self->out_ + self->got_ * 4;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t l = uint16_t(buffer[0][i]), r = uint16_t(buffer[1][i]);
            out[0] = uint8_t(l >> 8);
            out[1] = uint8_t(l);
            out[2] = uint8_t(r >> 8);
            out[3] = uint8_t(r);
            out += 4;
        }
        self->got_ += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        static_cast<CdFlacCodec*>(client)->failed_ = true;
    }

    uint32_t frames_;
    std::vector<uint8_t> buf_;
    ZlibCodec sub_;
    uint8_t header_[kHeaderSize];
    FLAC__StreamDecoder* dec_ = nullptr;
    bool ok_ = false;
    const uint8_t* src_ = nullptr;
    size_t src_len_ = 0;
    size_t pos_ = 0;
    uint8_t* out_ = nullptr;
    size_t want_ = 0, got_ = 0;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<HunkCodec> make_codec(uint32_t id, uint32_t hunk_bytes) {
    const bool whole_frames = hunk_bytes >= kFrameBytes && hunk_bytes % kFrameBytes == 0;
    const uint32_t sector_bytes = uint32_t(hunk_bytes / kFrameBytes * kSectorBytes);
    switch (id) {
    case CHD_CODEC_ZLIB: return std::make_unique<ZlibCodec>();
    case CHD_CODEC_LZMA: return std::make_unique<LzmaCodec>(hunk_bytes);
    case CHD_CODEC_ZSTD: return std::make_unique<ZstdCodec>();
    case CHD_CODEC_CD_ZLIB:
        if (!whole_frames) return nullptr;
        return std::make_unique<CdCodec>(std::make_unique<ZlibCodec>(), std::make_unique<ZlibCodec>(), hunk_bytes);
    case CHD_CODEC_CD_LZMA:
        if (!whole_frames) return nullptr;
        return std::make_unique<CdCodec>(std::make_unique<LzmaCodec>(sector_bytes), std::make_unique<ZlibCodec>(),
                                         hunk_bytes);
    case CHD_CODEC_CD_ZSTD:
        if (!whole_frames) return nullptr;
        return std::make_unique<CdCodec>(std::make_unique<ZstdCodec>(), std::make_unique<ZstdCodec>(), hunk_bytes);
    case CHD_CODEC_CD_FLAC:
        if (!whole_frames) return nullptr;
        return std::make_unique<CdFlacCodec>(hunk_bytes);
    default: return nullptr;
    }
}

}  // namespace chd
