// CD audio: XA-ADPCM sound groups met by the read stream and CD-DA tracks played by Play, both
// turned into 44,100 Hz stereo frames with the guest's volume matrix and pushed into the SPU's
// CD-audio input ring. XA sectors are decoded whole (18 sound groups of 4-bit ADPCM), then
// resampled by linear interpolation; CD-DA sectors are already 44,100 Hz and also drive the
// position reports (INT1) and the end-of-track interrupt (INT4).
//
// Decoding works in fixed buffers of one sector's worth; nothing is allocated.
#include <algorithm>
#include <cstring>

#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu_cd_input.h"

namespace cdrom {

namespace {

constexpr int k_groups = 18;
constexpr int k_group_bytes = 128;
constexpr int k_unit_samples = 28;
constexpr int k_max_decoded = k_groups * 8 * k_unit_samples;   // 4,032 (mono)
constexpr int k_max_resampled = 9408;                          // mono at 18,900 Hz
constexpr int k_out_rate = 44100;
constexpr int k_cdda_frames = 588;                             // one CD-DA sector
constexpr int k_max_cdda_sectors_per_advance = 16;
constexpr int k_zero_run_min = 64;
constexpr uint32_t k_zero_run_len_max = 0x3FFF;
constexpr uint32_t k_second_scan = 0x10000000;

constexpr uint8_t CODING_STEREO = 0x01;
constexpr uint8_t CODING_RATE_MASK = 0x0C;
constexpr uint8_t CODING_RATE_18900 = 0x04;
constexpr uint8_t CODING_BITS_MASK = 0x30;

// The four ADPCM prediction filters, in 1/64.
constexpr int32_t k_filter_k0[4] = {0, 60, 115, 98};
constexpr int32_t k_filter_k1[4] = {0, 0, -52, -55};

int16_t s_decoded[k_max_decoded * 2];    // interleaved left, right
int16_t s_resampled[k_max_resampled * 2];
int16_t s_cdda[k_cdda_frames * 2];

int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Runs of at least 64 silent frames go to the audio trace (they show dropouts in a stream).
void report_zero_runs(const int16_t* f, int count, int lba, uint32_t scan) {
    int start = -1;
    for (int i = 0; i <= count; ++i) {
        const bool zero = i < count && f[2 * i] == 0 && f[2 * i + 1] == 0;
        if (zero) {
            if (start < 0) start = i;
            continue;
        }
        if (start >= 0 && i - start >= k_zero_run_min) {
            const uint32_t len = std::min<uint32_t>(uint32_t(i - start), k_zero_run_len_max);
            audio_trace_event(AUDIO_EV_XA_ZERO, uint32_t(lba), (len | uint32_t(start) << 14) + scan);
        }
        start = -1;
    }
}

// Decodes the 28 samples of sound unit `u` of a group into every `stride`-th int16 of `out`.
void decode_unit(const uint8_t* group, int u, int32_t hist[2], int16_t* out, int stride) {
    const uint8_t header = group[4 + u];
    const int range = header & 0x0F, filter = (header >> 4) & 3;
    const int shift = range <= 12 ? 12 - range : 0;
    const int32_t k0 = k_filter_k0[filter], k1 = k_filter_k1[filter];
    for (int j = 0; j < k_unit_samples; ++j) {
        const uint8_t b = group[16 + u / 2 + 4 * j];
        const int32_t nibble = ((((u & 1) ? b >> 4 : b) & 0x0F) ^ 8) - 8;  // signed -8..7
        const int32_t s = clamp16(nibble * (1 << shift) + ((hist[0] * k0 + hist[1] * k1 + 32) >> 6));
        hist[1] = hist[0];
        hist[0] = s;
        out[j * stride] = int16_t(s);
    }
}

// Decodes a sector's 18 sound groups; returns the frames.
int decode_xa_sector(const uint8_t* raw, bool stereo) {
    const uint8_t* data = raw + k_raw_user_offset;
    int frames = 0;
    if (stereo) {
        for (int g = 0; g < k_groups; ++g) {
            const uint8_t* group = data + g * k_group_bytes;
            for (int pair = 0; pair < 4; ++pair, frames += k_unit_samples) {
                decode_unit(group, 2 * pair, cd.xa.hist_l, &s_decoded[2 * frames], 2);
                decode_unit(group, 2 * pair + 1, cd.xa.hist_r, &s_decoded[2 * frames + 1], 2);
            }
        }
        return frames;
    }
    int32_t hist[2] = {cd.xa.hist_l[0], cd.xa.hist_l[1]};
    int16_t unit[k_unit_samples];
    for (int g = 0; g < k_groups; ++g) {
        const uint8_t* group = data + g * k_group_bytes;
        for (int u = 0; u < 8; ++u) {
            decode_unit(group, u, hist, unit, 1);
            for (int j = 0; j < k_unit_samples; ++j, ++frames) s_decoded[2 * frames] = s_decoded[2 * frames + 1] = unit[j];
        }
    }
    std::memcpy(cd.xa.hist_l, hist, sizeof hist);
    std::memcpy(cd.xa.hist_r, hist, sizeof hist);
    return frames;
}

// Linear interpolation from `rate` to 44,100 Hz; the phase starts at 0 for each sector.
int resample(const int16_t* in, int n, int rate, int16_t* out) {
    int produced = 0;
    int j = 0, ph = 0;
    while (j < n && produced < k_max_resampled) {
        const int nx = j + 1 < n ? j + 1 : j;
        for (int c = 0; c < 2; ++c) {
            const int64_t a = in[2 * j + c], b = in[2 * nx + c];
            out[2 * produced + c] = int16_t(a + (b - a) * ph / k_out_rate);
        }
        ++produced;
        ph += rate;
        if (ph >= k_out_rate) {
            ++j;
            ph -= k_out_rate;
        }
    }
    return produced;
}

// Position report of a CD-DA sector, on sectors 0, 10, 20, ... of each second.
void cdda_report(int16_t peak) {
    const int32_t a = std::max(cd.cdda.lba + k_lead_in, 0);
    const int q = (a % 4500) % 75;
    if (q % 10 != 0) return;
    const int32_t track_start = int32_t(iso_track_start_lba(disc, cd.cdda.track));
    uint8_t r[8];
    r[0] = cd.stat_reg;
    r[1] = to_bcd(cd.cdda.track);
    r[2] = cd.cdda.lba >= track_start ? 1 : 0;
    if ((q / 10) % 2 == 0) {
        r[3] = to_bcd(a / 4500);
        r[4] = to_bcd((a % 4500) / 75);
        r[5] = to_bcd(q);
    } else {
        // Odd tens report the time within the track, marked by bit 7 of the seconds.
        const int32_t rel = cd.cdda.lba >= track_start ? cd.cdda.lba - track_start : track_start - cd.cdda.lba;
        r[3] = to_bcd(rel / 4500);
        r[4] = uint8_t(to_bcd((rel % 4500) / 75) | 0x80);
        r[5] = to_bcd(rel % 75);
    }
    r[6] = uint8_t(peak & 0xFF);
    r[7] = uint8_t((peak >> 8) & 0xFF);
    answer_bytes(r, 8, INT1);
}

// Plays one CD-DA sector; false when playing stopped at the end of the track or disc.
bool play_cdda_sector() {
    if (!disc || !iso_read_raw_sector(disc, cd.cdda.lba, reinterpret_cast<uint8_t*>(s_cdda), k_raw_bytes))
        std::memset(s_cdda, 0, sizeof s_cdda);  // a failed read plays silence
    if ((cd.mode_reg & MODE_CDDA_REPORT) && cd.irq_flag == 0) {
        int32_t peak = 0;
        for (int i = 0; i < k_cdda_frames; ++i) peak = std::max(peak, s_cdda[2 * i] < 0 ? -int32_t(s_cdda[2 * i]) : s_cdda[2 * i]);
        cdda_report(int16_t(std::min(peak, 0x7FFF)));
    }
    if (cd.cd_muted) std::memset(s_cdda, 0, sizeof s_cdda);  // muted CD-DA keeps its timing
    apply_cd_volume(s_cdda, k_cdda_frames);
    spu_cd_audio_push(s_cdda, k_cdda_frames);
    ++cd.cdda.sectors_played;
    trace('a', 0, uint32_t(cd.cdda.lba), uint8_t(cd.cdda.track));
    cd.cdda.delay += int32_t(k_sector_1x);
    ++cd.cdda.lba;

    const int tracks = iso_track_count(disc);
    const int t = cd.cdda.track;
    const int64_t end = (t > 0 && t < tracks) ? int64_t(iso_track_pregap_lba(disc, t + 1)) : int64_t(iso_sector_count(disc));
    if (cd.cdda.lba < end) return true;
    if (!(cd.mode_reg & MODE_CDDA_AUTOPAUSE) && t + 1 <= tracks && iso_track_is_audio(disc, t + 1)) {
        cd.cdda.track = t + 1;
        return true;
    }
    cd.cdda.playing = 0;
    cd.cdda.track = 0;
    cd.cdda.delay = 0;
    cd.stat_reg &= 0x7F;
    if (cd.irq_flag == 0) answer({cd.stat_reg}, INT4);
    else cd.cdda.data_end_pending = 1;
    return false;
}

}  // namespace

void apply_cd_volume(int16_t* f, int count) {
    const int32_t ll = cd.cd_decode_vol[0], lr = cd.cd_decode_vol[1], rl = cd.cd_decode_vol[2],
                  rr = cd.cd_decode_vol[3];
    if (ll == 0x80 && rr == 0x80 && lr == 0 && rl == 0) return;
    for (int i = 0; i < count; ++i) {
        const int32_t l = f[2 * i], r = f[2 * i + 1];
        f[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        f[2 * i + 1] = clamp16(((r * rr) >> 7) + ((l * lr) >> 7));
    }
}

int maybe_deliver_xa_audio(const uint8_t* raw, int lba, const SectorHeader& h) {
    if (!(cd.mode_reg & MODE_XA_ADPCM) || cd.cd_muted || h.mode != 2 || (h.submode & SUBMODE_RT_AUDIO) != SUBMODE_RT_AUDIO)
        return 0;
    const uint32_t identity = uint32_t(h.file) << 16 | uint32_t(h.channel) << 8 | h.coding;
    if ((cd.mode_reg & MODE_XA_FILTER) && (h.file != cd.filter_file || h.channel != cd.filter_channel)) {
        trace('a', 0, identity, 0);
        return 0;
    }
    const uint8_t rate_bits = h.coding & CODING_RATE_MASK;
    if ((rate_bits != 0 && rate_bits != CODING_RATE_18900) || (h.coding & CODING_BITS_MASK)) {
        trace('X', 0, identity, 0);  // 8-bit samples and reserved rates are not decoded
        return 0;
    }
    const int rate = rate_bits ? 18900 : 37800;
    const bool stereo = h.coding & CODING_STEREO;
    XaStream& xa = cd.xa;
    if (!(xa.active && h.file == xa.file && h.channel == xa.channel && h.coding == xa.coding)) {
        xa.hist_l[0] = xa.hist_l[1] = xa.hist_r[0] = xa.hist_r[1] = 0;
        xa.active = 1;
        xa.file = h.file;
        xa.channel = h.channel;
        xa.coding = h.coding;
    }
    const int decoded = decode_xa_sector(raw, stereo);
    report_zero_runs(s_decoded, decoded, lba, 0);
    const int frames = resample(s_decoded, decoded, rate, s_resampled);
    apply_cd_volume(s_resampled, frames);
    report_zero_runs(s_resampled, frames, lba, k_second_scan);
    spu_cd_audio_push(s_resampled, frames);
    trace('A', 0, uint32_t(h.file) << 24 | uint32_t(h.channel) << 16 | uint32_t(h.coding) << 8 | ((frames >> 5) & 0xFF), 0);
    return 1;
}

// The sectors that fell due (process_cdda_stream, cdrom_internal.h).
void play_due_cdda_sectors() {
    psx_devices_note_change();  // a sector may end the track and answer
    for (int k = 0; k < k_max_cdda_sectors_per_advance && cd.cdda.delay <= 0; ++k)
        if (!play_cdda_sector()) break;
    // More than 16 sectors behind: the rest is skipped rather than played in a burst.
    if (cd.cdda.playing && cd.cdda.delay <= 0) cd.cdda.delay = int32_t(k_sector_1x);
}

void answer_data_end() {
    cd.cdda.data_end_pending = 0;
    answer({cd.stat_reg}, INT4);
}

}  // namespace cdrom
