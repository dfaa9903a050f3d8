// CD audio through the controller into the SPU's CD input ring: XA-ADPCM streams made by our own
// encoder from known waveforms (mono and stereo, 37.8 and 18.9 kHz, the volume matrix, the
// file/channel filter), and CD-DA from the sine track of the fixture disc (cue/bin and CHD) with
// its rate, position reports and end-of-track interrupt.
#include "cdrom_harness.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "sound_input/audio_trace.h"
#include "sound_input/spu_cd_input.h"
#include "xa_encoder.h"

namespace {

using namespace cdtest;

constexpr double kPi = 3.14159265358979323846;

// Everything waiting in the CD input ring, as interleaved frames.
std::vector<int16_t> drain_ring() {
    SpuCdInputState st;
    spu_cd_audio_get_state(&st);
    std::vector<int16_t> out(2 * size_t(st.frame_count));
    for (uint32_t i = 0; i < st.frame_count; ++i) spu_cd_audio_take(&out[2 * i], &out[2 * i + 1], 1);
    return out;
}

uint64_t pushed() {
    SpuCdInputState st;
    spu_cd_audio_get_state(&st);
    return st.push_frames;
}

struct Stream {
    uint8_t file = 1, channel = 0;
    bool stereo = false;
    int rate = 37800;
    uint8_t coding_extra = 0;  // coding bits ORed in beyond stereo and rate (to make bad codings)
};

// A disc image of XA sectors (and optional data sectors) written into the test's directory.
class XaDisc {
public:
    explicit XaDisc(const std::string& name) : path_(std::string(VX_TEST_WORK_DIR) + "/" + name + ".bin") {}

    // Appends `sectors` sectors of `s` carrying a sine of `hz` (left) and `hz` * 1.5 (right) at
    // amplitude `amp`; returns what a correct decoder delivers at 44,100 Hz.
    std::vector<int16_t> add_audio(const Stream& s, int sectors, double hz, double amp) {
        xatest::Encoder& enc = encoder(s);
        const int frames = s.stereo ? xatest::kStereoFrames : xatest::kMonoSamples;
        std::vector<int16_t> expect;
        for (int k = 0; k < sectors; ++k) {
            std::vector<int16_t> in(size_t(frames) * (s.stereo ? 2 : 1));
            for (int i = 0; i < frames; ++i) {
                const double t = double(phase(s) + i) / s.rate;
                if (s.stereo) {
                    in[2 * i] = int16_t(std::lround(amp * std::sin(2 * kPi * hz * t)));
                    in[2 * i + 1] = int16_t(std::lround(amp * std::sin(2 * kPi * hz * 1.5 * t)));
                } else {
                    in[i] = int16_t(std::lround(amp * std::sin(2 * kPi * hz * t)));
                }
            }
            phase(s) += frames;
            uint8_t groups[xatest::kGroupBytes];
            std::vector<int16_t> decoded;
            enc.encode_sector(in.data(), groups, decoded);
            const std::vector<int16_t> out = xatest::resample_sector(decoded.data(), frames, s.rate);
            expect.insert(expect.end(), out.begin(), out.end());
            append(xatest::mode2_sector(lba(), s.file, s.channel, xatest::kSubmodeAudio,
                                        uint8_t(xatest::coding(s.stereo, s.rate) | s.coding_extra), groups,
                                        xatest::kGroupBytes));
        }
        return expect;
    }
    // The next sectors of `s` start from a zero decoder history, as a new stream does.
    void restart(const Stream& s) { encoders_.erase(key(s)); }
    void add_data(uint8_t fill) {
        std::vector<uint8_t> user(2048, fill);
        append(xatest::mode2_sector(lba(), 1, 0, 0x08, 0, user.data(), 2048));
    }
    const std::string& write() {
        vxtest::write_file(path_, bytes_);
        return path_;
    }

private:
    int lba() const { return int(bytes_.size() / kRaw); }
    void append(const std::vector<uint8_t>& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    // One encoder (one decoder history) per stream identity: file, channel and coding.
    static int key(const Stream& s) {
        return s.file << 16 | s.channel << 8 | (xatest::coding(s.stereo, s.rate) | s.coding_extra);
    }
    xatest::Encoder& encoder(const Stream& s) {
        auto it = encoders_.find(key(s));
        if (it == encoders_.end()) it = encoders_.emplace(key(s), xatest::Encoder(s.stereo)).first;
        return it->second;
    }
    int& phase(const Stream& s) { return phases_[key(s)]; }

    std::string path_;
    std::vector<uint8_t> bytes_;
    std::map<int, xatest::Encoder> encoders_;
    std::map<int, int> phases_;
};

class CdromAudio : public CdromTest {
protected:
    // Reads `sectors` sectors from LBA 0 at double speed with `mode` (XA bits added).
    void read_sectors(int sectors, uint8_t mode = 0xC0) {
        exec(SETMODE, {mode});
        exec(SETLOC, msf_of(0));
        command(READN);
        const uint64_t t = now();
        run_to(t + 451584 + uint64_t(sectors - 1) * 225792 + 1000);
    }
};

TEST_F(CdromAudio, XaDecodesToTheEncodedWaveform) {
    struct Case {
        bool stereo;
        int rate;
        int frames_per_sector;
    };
    const Case cases[] = {{false, 37800, 4704}, {false, 18900, 9408}, {true, 37800, 2352}, {true, 18900, 4704}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.stereo ? "stereo " : "mono ") + std::to_string(c.rate));
        XaDisc d("xa_" + std::to_string(c.stereo) + "_" + std::to_string(c.rate));
        const Stream s{1, 0, c.stereo, c.rate};
        const double amp = 12000;
        const std::vector<int16_t> expect = d.add_audio(s, 3, 440, amp);
        mount(d.write());
        const uint64_t dataready = cdrom_get_dataready_fires();
        read_sectors(3);
        EXPECT_EQ(cdrom_get_dataready_fires(), dataready) << "audio sectors are not data";
        EXPECT_EQ(cdrom_xa_stream_active(), 1);
        EXPECT_EQ(cdrom_load_in_progress(), 0) << "a playing XA stream is not a load";
        const std::vector<int16_t> got = drain_ring();
        ASSERT_EQ(got.size(), 2 * size_t(3 * c.frames_per_sector));
        EXPECT_EQ(got, expect) << "bit-exact with the encoder's own reconstruction";
        // And within the ADPCM error of the waveform itself (at 44,100 Hz output times).
        double err2 = 0;
        for (size_t i = 0; i < got.size() / 2; ++i) {
            const double t = double(i) / 44100;
            const double l = amp * std::sin(2 * kPi * 440 * t);
            const double r = c.stereo ? amp * std::sin(2 * kPi * 660 * t) : l;
            err2 += (got[2 * i] - l) * (got[2 * i] - l) + (got[2 * i + 1] - r) * (got[2 * i + 1] - r);
        }
        const double rms = std::sqrt(err2 / double(got.size()));
        EXPECT_LT(rms, 0.01 * amp) << "RMS error " << rms;
        exec(PAUSE);
    }
}

TEST_F(CdromAudio, VolumeMatrixAndMute) {
    XaDisc d("xa_volume");
    const Stream s{1, 0, true, 37800};
    const std::vector<int16_t> plain = d.add_audio(s, 2, 440, 20000);
    mount(d.write());
    set_volumes(0x40, 0x20, 0x10, 0x80);  // LL half, a little crosstalk both ways
    read_sectors(2);
    const std::vector<int16_t> got = drain_ring();
    ASSERT_EQ(got.size(), plain.size());
    for (size_t i = 0; i < plain.size() / 2; ++i) {
        const int32_t l = plain[2 * i], r = plain[2 * i + 1];
        const int32_t el = std::clamp(((l * 0x40) >> 7) + ((r * 0x10) >> 7), -32768, 32767);
        const int32_t er = std::clamp(((r * 0x80) >> 7) + ((l * 0x20) >> 7), -32768, 32767);
        ASSERT_EQ(got[2 * i], el) << "frame " << i;
        ASSERT_EQ(got[2 * i + 1], er) << "frame " << i;
    }
    exec(PAUSE);
    // Muted XA is not decoded at all.
    exec(MUTE);
    read_sectors(2);
    EXPECT_EQ(pushed(), 0u);
}

TEST_F(CdromAudio, FilterSelectsOneChannel) {
    XaDisc d("xa_filter");
    std::vector<int16_t> wanted;
    for (int k = 0; k < 3; ++k) {
        d.add_audio(Stream{1, 0, true, 37800}, 1, 300, 8000);
        const std::vector<int16_t> w = d.add_audio(Stream{1, 1, true, 37800}, 1, 500, 8000);
        wanted.insert(wanted.end(), w.begin(), w.end());
        d.add_data(uint8_t(0xA0 + k));
    }
    mount(d.write());
    exec(SETFILTER, {0x01, 0x01});
    exec(SETMODE, {0xC8});
    exec(SETLOC, msf_of(0));
    command(READN);
    await();
    std::vector<uint8_t> data_bytes;
    for (int k = 0; k < 3; ++k) {
        const Irq r = await();
        ASSERT_EQ(r.type, 1) << "only the data sectors raise INT1";
        request(true);
        data_bytes.push_back(read_port(2048)[0]);
    }
    EXPECT_EQ(data_bytes, std::vector<uint8_t>({0xA0, 0xA1, 0xA2}));
    EXPECT_EQ(drain_ring(), wanted) << "channel 1 alone, its history continuing across the other channel";
    EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
}

// With the filter off, every change of file, channel or coding starts a new stream whose decoder
// history starts at zero; coming back to the first stream starts it afresh too.
TEST_F(CdromAudio, StreamChangeRestartsTheHistory) {
    struct Case {
        const char* name;
        Stream other;
    };
    const Stream first{1, 0, false, 37800};
    const Case cases[] = {
        {"another channel", Stream{1, 1, false, 37800}},
        {"another file", Stream{2, 0, false, 37800}},
        {"another coding", Stream{1, 0, false, 18900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XaDisc d(std::string("xa_change_") + c.name);
        std::vector<int16_t> expect = d.add_audio(first, 1, 440, 12000);
        const std::vector<int16_t> b = d.add_audio(c.other, 1, 700, 12000);
        d.restart(first);
        const std::vector<int16_t> a2 = d.add_audio(first, 1, 440, 12000);
        expect.insert(expect.end(), b.begin(), b.end());
        expect.insert(expect.end(), a2.begin(), a2.end());
        mount(d.write());
        read_sectors(3);
        EXPECT_EQ(drain_ring(), expect);
        exec(PAUSE);
    }
}

// Codings the decoder does not handle (8-bit samples, the reserved bits 4-5 and the reserved rates)
// are not played; with the filter off the sectors go to the data path instead.
TEST_F(CdromAudio, UnsupportedCodingsAreRefused) {
    const uint8_t extras[] = {0x10, 0x20, 0x30, 0x08, 0x0C};
    for (uint8_t extra : extras) {
        SCOPED_TRACE("coding bits " + std::to_string(extra));
        XaDisc d("xa_refused_" + std::to_string(extra));
        Stream s{1, 0, false, 37800, extra};
        d.add_audio(s, 2, 440, 12000);
        mount(d.write());
        exec(SETMODE, {0xC0});
        exec(SETLOC, msf_of(0));
        exec(READN);
        for (int k = 0; k < 2; ++k) EXPECT_EQ(await().type, 1) << "sector " << k << " is data with the filter off";
        EXPECT_EQ(pushed(), 0u) << "nothing reaches the CD input";
        EXPECT_EQ(cdrom_xa_stream_active(), 0);
        exec(PAUSE);
    }
}

class CdromCdda : public CdromTest {
protected:
    static constexpr int kTrack2 = 117 + 150;  // data track sectors, then the two-second pregap
    std::vector<int16_t> track_frames(int first_sector, int sectors) {
        const std::vector<uint8_t> bin = vxtest::read_file(disc("vxtest/vxtest_track02.bin"));
        std::vector<int16_t> out(size_t(sectors) * 588 * 2);
        std::memcpy(out.data(), bin.data() + size_t(150 + first_sector) * kRaw, out.size() * 2);
        return out;
    }
};

// A disc of three audio tracks of 10 sectors each in one BIN file (no pregaps); every sample of
// track k holds 1000 k, so the ring shows which tracks played.
std::string three_audio_tracks() {
    const std::string dir = std::string(VX_TEST_WORK_DIR) + "/";
    std::vector<uint8_t> bin;
    for (int k = 1; k <= 3; ++k)
        for (int i = 0; i < 10 * 588 * 2; ++i) {
            const int16_t v = int16_t(1000 * k);
            bin.push_back(uint8_t(v & 0xFF));
            bin.push_back(uint8_t(v >> 8));
        }
    vxtest::write_file(dir + "three_audio.bin", bin);
    const std::string cue =
        "FILE \"three_audio.bin\" BINARY\n"
        "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n"
        "  TRACK 03 AUDIO\n    INDEX 01 00:00:20\n";
    vxtest::write_file(dir + "three_audio.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
    return dir + "three_audio.cue";
}

// At the end of a track playing goes on into the next audio track, the last one included, unless
// auto-pause is on; the end of the disc, or of the track with auto-pause, stops with INT4.
TEST_F(CdromCdda, EndOfTrackGoesOnOrPauses) {
    struct Case {
        const char* name;
        uint8_t mode;
        int track;
        std::vector<int> played;  // the tracks heard, in order
    };
    const Case cases[] = {
        {"into the last track", 0x00, 2, {2, 3}},
        {"through every track", 0x00, 1, {1, 2, 3}},
        {"auto-pause", 0x02, 2, {2}},
        {"auto-pause on the first", 0x02, 1, {1}},
    };
    const std::string cue = three_audio_tracks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount(cue);
        exec(SETMODE, {c.mode});
        ASSERT_EQ(exec(PLAY, {bcd(c.track)}).type, 3);
        Irq end;
        for (int i = 0; i < 3 && end.type != 4; ++i) end = await();
        EXPECT_EQ(end.type, 4);
        std::vector<int16_t> want;
        for (int k : c.played) want.insert(want.end(), 10 * 588 * 2, int16_t(1000 * k));
        EXPECT_EQ(drain_ring(), want);
    }
}

TEST_F(CdromCdda, SineTrackReachesTheInputRingAt44100Hz) {
    for (const char* image : {"vxtest/vxtest.cue", "vxtest/vxtest.chd"}) {
        SCOPED_TRACE(image);
        mount(disc(image));
        const uint64_t trace_before = audio_trace_tap_total(AUDIO_TAP_CD_IN);
        const Irq play = exec(PLAY, {0x02});
        EXPECT_EQ(play.response, std::vector<uint8_t>({0x82}));
        const uint64_t t = play.cycle - 5000;
        // One sector of 588 frames every 451,584 cycles: 44,100 frames per 33,868,800 cycles.
        for (int k = 1; k <= 75; ++k) {
            run_to(t + uint64_t(k) * 451584 + 16384);
            ASSERT_EQ(pushed(), uint64_t(k) * 588) << "after " << k << " sector periods";
        }
        EXPECT_EQ(drain_ring(), track_frames(0, 75)) << "the track's samples, in order";
        EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_IN) - trace_before, 75u * 588);
        const Irq locp = exec(GETLOCP);
        EXPECT_EQ(locp.response[0], 0x02);
        EXPECT_EQ(locp.response[2], 0x00);
        EXPECT_EQ(locp.response[3], 0x01) << "75 sectors into the track: 00:01:00";
        exec(STOP);
        await();
    }
}

TEST_F(CdromCdda, ReportsThenEndOfTrack) {
    mount(disc("vxtest/vxtest.cue"));
    exec(SETMODE, {0x04});
    exec(PLAY, {0x02});
    // Reports on sectors 0, 10, 20, ... of each second: relative time on odd tens, absolute on even.
    const Irq r1 = await();
    ASSERT_EQ(r1.type, 1);
    ASSERT_EQ(r1.response.size(), 8u);
    const int16_t peak = int16_t(r1.response[6] | r1.response[7] << 8);
    EXPECT_EQ(std::vector<uint8_t>(r1.response.begin(), r1.response.begin() + 6),
              std::vector<uint8_t>({0x82, 0x02, 0x01, 0x00, 0x80, 0x08}))
        << "absolute frame 425 (q = 50): 8 sectors into the track";
    EXPECT_GT(peak, 15000) << "the sine's peak";
    const Irq r2 = await();
    EXPECT_EQ(std::vector<uint8_t>(r2.response.begin(), r2.response.begin() + 6),
              std::vector<uint8_t>({0x82, 0x02, 0x01, 0x00, 0x05, 0x60}))
        << "absolute frame 435 (q = 60): 00:05:60";
    // The end of the last track stops playing with INT4.
    Irq r;
    for (int i = 0; i < 40 && r.type != 4; ++i) r = await();
    EXPECT_EQ(r.type, 4);
    EXPECT_EQ(r.response, std::vector<uint8_t>({0x02}));
    EXPECT_EQ(pushed(), 188u * 588) << "the whole track";
}

TEST_F(CdromCdda, EndOfTrackWaitsForAnOutstandingInterrupt) {
    mount(disc("vxtest/vxtest.chd"));
    exec(SETLOC, msf_of(kTrack2 + 185));
    const Irq play = exec(PLAY);  // no track: from the Setloc target, inside track 2
    EXPECT_EQ(play.type, 3);
    command(GETSTAT);
    run(4 * 451584);  // the end comes while Getstat's INT3 is unacknowledged
    EXPECT_EQ(flag(), 3);
    i_stat = 0;
    response();
    ack();
    const Irq end = await();
    EXPECT_EQ(end.type, 4);
    EXPECT_EQ(pushed(), 3u * 588);
}

// A position report never takes the place of an interrupt the guest has not acknowledged: the
// reports due meanwhile are not made.
TEST_F(CdromCdda, NoReportWhileAnInterruptIsOutstanding) {
    mount(disc("vxtest/vxtest.cue"));
    exec(SETMODE, {0x04});
    exec(PLAY, {0x02});
    command(GETSTAT);
    run(40 * 451584);  // four reports are due while Getstat's INT3 waits
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x82})) << "Getstat's answer, untouched";
    i_stat = 0;
    ack();
    const Irq next = await();
    EXPECT_EQ(next.type, 1) << "reports go on after the acknowledge";
    EXPECT_EQ(next.response.size(), 8u);
}

// The device schedule counts the drive's last answer down between its events. CD audio is no event
// of the drive's, yet a sector played in the middle of a step may arm a report; a controller reset
// drops an interrupt waiting to be presented. The services after either plan from the drive's
// fresh answer.
TEST_F(CdromCdda, AnswersMovedBetweenTheDrivesEventsReachTheSchedule) {
    struct Case {
        const char* name;
        uint8_t mode;
        std::function<void()> before;  // after Play, the state whose answer the schedule keeps
        std::function<void()> change;
        uint32_t step;  // cycles between services
        int services;
    };
    const std::string cue = disc("vxtest/vxtest.cue");
    const Case cases[] = {
        {"report while playing", 0x04, [] {}, [] {}, 1000, 12 * 451584 / 1000},
        // Getstat's answer waits to be presented when the reset comes.
        {"controller reset", 0x00, [] { command(GETSTAT); }, [cue] { cdrom_init(cue.c_str()); }, 100, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount(cue);
        exec(SETMODE, {c.mode});
        ASSERT_EQ(exec(PLAY, {0x02}).type, 3);
        c.before();
        g_psx_sched_check = 0;  // a stale answer shows below rather than stopping the run
        psx_cycle_count += 1;
        psx_devices_service_to_now();  // its answer is kept
        c.change();
        for (int i = 0; i < c.services; ++i) {
            psx_cycle_count += c.step;
            psx_devices_service_to_now();
            ASSERT_EQ(psx_next_service_cycle - psx_cycle_count, std::min(vxtest::devices_answer(), 16384u))
                << "service " << i;
        }
        g_psx_sched_check = 1;
    }
}

// CD audio plays a sector at whichever advance of the drive crosses its time. Polls that keep the
// devices' events leave a playing drive behind only while no sector falls due meanwhile, so every
// sector reaches the SPU's input on the cycle where a full sync at every poll has it.
TEST_F(CdromCdda, SectorsArriveOnTheSameCycleWhetherPollsBringTheDriveOrLeaveIt) {
    constexpr uint32_t GPUSTAT = 0x1F801814;
    std::vector<uint64_t> arrivals[2];
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full syncs" : "GPUSTAT polls");
        mount(disc("vxtest/vxtest.cue"));
        ASSERT_EQ(exec(PLAY, {0x02}).type, 3);
        const uint64_t base = now();
        uint64_t last = pushed();
        while (arrivals[full].size() < 4 && now() - base < 4000000) {
            psx_cyc_charge(97);
            if (full) psx_devices_mmio_sync();
            else (void)psx_read_word(GPUSTAT);
            if (pushed() != last) {
                last = pushed();
                arrivals[full].push_back(now() - base);
            }
        }
        EXPECT_EQ(arrivals[full].size(), 4u);
    }
    EXPECT_EQ(arrivals[0], arrivals[1]);
}

// A CD-DA sector reaches the SPU's input on the cycle it falls due, however far apart the
// services are: the mix of every sample boundary after it takes its frames, none before.
TEST_F(CdromCdda, SectorsArriveOnTheirOwnCycleHoweverLongTheSteps) {
    std::vector<uint64_t> arrivals[2];
    for (const bool long_steps : {false, true}) {
        SCOPED_TRACE(long_steps ? "long steps" : "short steps");
        mount(disc("vxtest/vxtest.cue"));
        audio_trace_init();
        ASSERT_EQ(exec(PLAY, {0x02}).type, 3);
        const uint64_t base = now();
        while (now() - base < 4 * 451584) psx_advance_cycles(long_steps ? 60000 : 97);
        std::vector<AudioEvent> events(static_cast<size_t>(audio_trace_events_total()));
        events.resize(size_t(audio_trace_events_get(events.data(), int(events.size()))));
        for (const AudioEvent& e : events)
            if (e.kind == AUDIO_EV_CD_PUSH) arrivals[long_steps].push_back(e.a - uint32_t(base));
        EXPECT_GE(arrivals[long_steps].size(), 3u);
    }
    EXPECT_EQ(arrivals[0], arrivals[1]);
}

TEST_F(CdromCdda, PlayErrorsAndMutedPlayback) {
    mount(disc("vxtest/vxtest.cue"));
    EXPECT_EQ(exec(PLAY, {0x01}).response, std::vector<uint8_t>({0x03, 0x10})) << "a data track";
    EXPECT_EQ(exec(PLAY, {0x03}).response, std::vector<uint8_t>({0x03, 0x10})) << "no such track";
    exec(MUTE);
    const Irq play = exec(PLAY, {0x02});
    run_to(play.cycle - 5000 + 3 * 451584 + 16384);
    EXPECT_EQ(pushed(), 3u * 588) << "muted CD-DA keeps its timing";
    for (int16_t v : drain_ring()) ASSERT_EQ(v, 0);
}

}  // namespace
