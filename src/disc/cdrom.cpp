// CD-ROM controller: the guest-visible face. Four byte registers banked by an index register, a
// parameter FIFO the guest fills before writing a command, a response FIFO with a first answer
// and, for slow commands, a second answer scheduled on the cycle clock. At most one interrupt is
// outstanding: a command written meanwhile is queued, and second responses, data-ready, CD-DA
// reports and the lid wait for the guest's acknowledge. An armed interrupt reaches IRQ 2 no
// earlier than 5,000 cycles later, and only while its type is enabled.
//
// The command table is `exec_command`; everything about reading sectors is cdrom_read.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/io_map.h"
#include "core/psx_cycles.h"
#include "diagnostics/event_ring.h"
#include "disc/cdrom_internal.h"
#include "sound_input/spu_cd_input.h"

namespace cdrom {

// State before cdrom_init runs. An LBA of -1 means no Setloc target and no sector read yet. The
// volume bytes run left to left, left to right, right to left, right to right, so this matrix
// passes each channel straight through; cdrom_init itself writes neither volume array.
Controller cd = [] {
    Controller c{};
    c.irq_enable = 0x1F;
    c.setloc_lba = -1;
    c.last.lba = -1;
    const uint8_t unity[4] = {0x80, 0x00, 0x00, 0x80};
    std::memcpy(c.cd_pending_vol, unity, 4);
    std::memcpy(c.cd_decode_vol, unity, 4);
    c.xa.file = c.xa.channel = c.xa.coding = 0xFF;
    return c;
}();
Counters counters{};
// Null while no image is open. cdrom_init closes the old handle before it opens another, so a copy
// of this pointer must not be kept across that call.
iso_handle disc = nullptr;

namespace {

constexpr IoWindow k_window = io_window(IoDevice::Cdrom);  // four byte registers
constexpr uint32_t k_reg_status = k_window.first;
constexpr uint32_t k_reg_1 = k_window.first + 1;
constexpr uint32_t k_reg_2 = k_window.first + 2;
constexpr uint32_t k_reg_3 = k_window.first + 3;
static_assert(k_reg_3 == k_window.last);

constexpr int k_event_detail_command = 0x11;
constexpr int k_event_detail_irq = 0x13;

// Delays in cycles of the clock that now() reads; schedule_second adds them to the current time.
constexpr uint32_t k_motor_delay = 30000;
constexpr uint32_t k_seek_far_delay = 1806336;
constexpr uint32_t k_seek_near_delay = 2048;
constexpr int k_seek_far_sectors = 16;
constexpr uint32_t k_init_delay = 131072;
constexpr uint32_t k_getid_delay = 33868;
constexpr uint32_t k_readtoc_delay = 30000000;
constexpr uint32_t k_pause_idle_delay = 5000;

// Both are bits of a value written to register 3, but in different banks: 0x40 counts in bank 1
// along with the acknowledge, 0x20 in bank 3.
constexpr uint8_t k_ack_clear_params = 0x40;
constexpr uint8_t k_apply_volume = 0x20;
constexpr uint8_t k_gettd_disc_end = 0xAA;
constexpr uint8_t k_test_version = 0x20;
// Test 0x20 answers the controller's firmware date and version.
constexpr uint8_t k_firmware_version[4] = {0x94, 0x09, 0x19, 0xC0};
// GetID: a licensed Mode 2 disc, region string "SCEA" (the one game this build carries is a US
// release).
constexpr uint8_t k_getid_region[4] = {'S', 'C', 'E', 'A'};

// Error codes of INT5 answers.
constexpr uint8_t ERR_WRONG_TRACK = 0x10;
constexpr uint8_t ERR_MOTOR_ON = 0x20;
constexpr uint8_t ERR_NO_DISC = 0x80;
constexpr uint8_t k_lid_error = 0x08;
constexpr uint8_t k_lid_stat = STAT_SHELL_OPEN | STAT_ERROR;

// ---- interrupts ----

// Arms an interrupt of `type` for the response already in the FIFO.
void arm_irq(uint8_t type, bool fire) {
    psx_devices_note_change();  // a new interrupt to present
    // Arming replaces the outstanding type instead of merging with it, so an unacknowledged
    // interrupt is lost to the guest; the loss is noted here.
    if (cd.irq_flag != 0) note_irq_overwrite(cd.irq_flag, type);
    cd.irq_flag = type;
    ++cd.irq_generation;
    // The new interrupt needs its own raise, even when the one it replaces had already reached the
    // interrupt controller.
    cd.intc_request_latched = 0;
    cd.irq_present_due = now() + k_irq_present_delay;
    event_ring_record_aux(EVT_DEQ, k_event_detail_irq, type);
    trace('I', 0, type, 0);
    if (fire) fire_irq();
}

// The raise test; `trace_masked` notes a refusal for a masked type.
void raise_if_due(bool trace_masked) {
    if (cd.irq_flag == 0) return;
    // One shared bit is enough: type 3 passes with enable mask 0x1F or 0x02, but not with 0x18.
    // This test comes before the timing test, so a masked type is traced even while it is not yet
    // due.
    if ((cd.irq_flag & cd.irq_enable & 7) == 0) {
        // Stays outstanding: raised as soon as the guest enables it and the device is serviced.
        if (trace_masked) trace('f', 0, cd.irq_flag, 0);
        return;
    }
    if (cd.irq_present_due != 0 && now() < cd.irq_present_due) return;
    // One raise per arming: the latch holds until the acknowledge clears the flag or arm_irq arms
    // a new type.
    if (cd.intc_request_latched) return;
    psx_devices_note_change();  // latched: no more event until the acknowledge
    psx_irq_raise(PSX_IRQ_CDROM, cd.irq_flag);
    cd.intc_request_latched = 1;
    cd.intc_latched_generation = cd.irq_generation;
    event_ring_record(EVT_ISTAT_RAISE, PSX_IRQ_CDROM);
    trace('F', 0, cd.irq_flag, 0);
    if ((cd.irq_flag & 7) == INT1) timing_mark_raised();
}

// There is a single slot for second answers. process_pending delivers it once the due cycle has
// passed and no interrupt is outstanding, so `delay` is a minimum, not an exact time.
void schedule_second(uint8_t cmd, uint32_t delay) {
    cd.pending.cmd = cmd;
    cd.pending.active = 1;
    cd.pending.phase = 1;
    cd.pending.due_cycle = now() + delay;
    probe_note_schedule(cmd, delay);
}

// ---- delays ----

uint32_t motor_delay() { return cd.xa.active ? k_motor_delay : accelerated_command_delay(k_motor_delay); }

// cmd_setloc decides near or far when the target is set, not when the seek starts. While XA audio
// is active the unaccelerated delay is kept, as in motor_delay.
uint32_t seek_delay() {
    const uint32_t base = cd.setloc_seek_far ? k_seek_far_delay : k_seek_near_delay;
    return cd.xa.active ? base : accelerated_command_delay(base);
}

int32_t read_position_lba() { return msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect); }
int32_t seek_target_lba() { return msf_to_lba(cd.seek_min, cd.seek_sec, cd.seek_sect); }

// Pause takes longer the further out the head is; never accelerated.
uint32_t pause_delay() {
    int64_t p;
    // While reading, the head is at the read position; otherwise the last sector read stands in
    // for it. That may still be -1, which the clamp below turns into 0.
    if (cd.reading) p = read_position_lba();
    else if (cd.stat_reg & (STAT_READING | STAT_PLAYING)) p = cd.last.lba;
    else return k_pause_idle_delay;
    // At LBA 45000 this gives 425960 + 1124584 = 1550544 cycles at double speed and twice that,
    // 3101088, at single speed. The product needs 64 bits: from LBA 50416 on it would overflow a
    // signed 32-bit integer.
    int64_t d = (std::max<int64_t>(p, 0) * 42596) / 4500 + 1124584;
    if (!(cd.mode_reg & MODE_DOUBLE_SPEED)) d *= 2;
    return uint32_t(d);
}

// ---- small command helpers ----

void empty_cd_ring() { spu_cd_audio_reset(); }

// Stop, Pause and Init share this: nothing plays or reads afterwards.
void halt_drive() {
    // Clears only bit 7, the playing bit. The callers mask or replace the rest of the status
    // themselves before they answer.
    cd.stat_reg &= 0x7F;
    stop_reading();
    stop_cdda();
    reset_xa();
    empty_cd_ring();
}

// Replaces the whole status, not just the lid bits. Callers make sure that no interrupt is
// outstanding, since the answer overwrites the response FIFO and the interrupt type.
void arm_lid_irq() {
    cd.stat_reg = k_lid_stat;
    answer({k_lid_stat, k_lid_error}, INT5);
    cd.lid_irq_pending = 0;
}

// MSF of an absolute frame count, in BCD.
void msf_bcd(int32_t frames, uint8_t out[3]) {
    // 16650 frames give 3 minutes, 3150 / 75 = 42 seconds and 0 frames, stored as 03 42 00 in BCD.
    // Callers clamp negative positions to 0 first, because the remainders would otherwise be
    // negative.
    out[0] = to_bcd(frames / 4500);
    out[1] = to_bcd((frames % 4500) / 75);
    out[2] = to_bcd(frames % 75);
}

// ---- commands ----

void cmd_getstat() {
    if (!disc || cd.lid.open) cd.stat_reg |= STAT_SHELL_OPEN;
    else cd.stat_reg |= STAT_MOTOR;
    // The status is copied into the response before the latch is handled, so this answer still
    // carries the bit that is cleared below.
    answer({cd.stat_reg}, INT3, false);
    if (!cd.lid.open && cd.lid.shell_latch) {
        // The guest sees the shell-open bit exactly once after the lid closed.
        cd.lid.shell_latch = 0;
        // With the lid closed and a disc present the next GetStat no longer reports the bit;
        // without a disc the test at the top sets it again.
        cd.stat_reg &= uint8_t(~STAT_SHELL_OPEN);
    }
}

void cmd_setloc() {
    if (cd.param_count >= 3) {
        // Has to be read before the seek fields are overwritten, since the old target serves as
        // the head position when no sector has been read yet.
        const int32_t previous = cd.last.lba != -1 ? cd.last.lba : seek_target_lba();
        cd.setloc_pending = 1;
        cd.seek_min = uint8_t(from_bcd(cd.param_fifo[0]));
        cd.seek_sec = uint8_t(from_bcd(cd.param_fifo[1]));
        cd.seek_sect = uint8_t(from_bcd(cd.param_fifo[2]));
        cd.setloc_lba = seek_target_lba();
        // A distance of 16 sectors still counts as near, 17 as far. The direction does not matter.
        cd.setloc_seek_far = std::abs(int64_t(previous) - cd.setloc_lba) > k_seek_far_sectors ? 1 : 0;
        warm_route_on_setloc(cd.setloc_lba);
    }
    // With fewer than three parameters the old target stays in place, yet the command is still
    // acknowledged with INT3.
    answer({cd.stat_reg}, INT3, false);
}

// Playback and data reading exclude each other, so the read stream and the buffered audio go
// first. The first sector is due one single-speed sector period later; the status bits are left to
// cmd_play.
void start_cdda(int track, int32_t start) {
    stop_reading();
    empty_cd_ring();
    cd.cdda.playing = 1;
    cd.cdda.track = track;
    cd.cdda.lba = start;
    cd.cdda.delay = int32_t(k_sector_1x);
}

void cmd_play() {
    if (!has_disc()) return answer({uint8_t(cd.stat_reg | STAT_ERROR)}, INT5, false);
    const int tracks = iso_track_count(disc);
    // A missing parameter and track 0 mean the same: play from the Setloc position.
    const int t = cd.param_count >= 1 ? from_bcd(cd.param_fifo[0]) : 0;
    if (t != 0) {
        if (t > tracks || !iso_track_is_audio(disc, t))
            return answer({uint8_t(cd.stat_reg | STAT_ERROR), ERR_WRONG_TRACK}, INT5, false);
        start_cdda(t, int32_t(iso_track_start_lba(disc, t)));
    } else {
        // setloc_lba is -1 after start-up, in which case the seek fields supply the position; a
        // negative result becomes 0.
        const int32_t pos = std::max(cd.setloc_lba >= 0 ? cd.setloc_lba : seek_target_lba(), 0);
        int found = 0;
        // The last track whose pregap begins at or before the position wins, so a position inside
        // a pregap belongs to the track that follows it. With pregaps at 0 and 9850, position 9900
        // selects track 2.
        for (int k = 1; k <= tracks; ++k)
            if (int64_t(iso_track_pregap_lba(disc, k)) <= pos) found = k;
        if (found != 0 && iso_track_is_audio(disc, found)) start_cdda(found, pos);
        else stop_reading();
    }
    cd.cdda.data_end_pending = 0;
    // The mask 0x1D drops the motor, reading, seeking and playing bits and keeps the error and lid
    // bits; playing and motor are then set again.
    cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | STAT_PLAYING | STAT_MOTOR);
    answer({cd.stat_reg}, INT3, false);
}

void cmd_read(uint8_t code) {
    if (!has_disc()) return answer({uint8_t(cd.stat_reg | STAT_ERROR)}, INT5, false);
    // When this returns true the running stream carries on and cmd_read neither restarts it nor
    // forms an answer.
    if (read_continues_current_stream()) return;
    start_read_stream(code);
    answer({cd.stat_reg}, INT3, false);
}

void cmd_getlocl() {
    // The last sector's LBA counts from the data area and needs the lead-in added; the fallback is
    // built from minute, second and frame and is already absolute.
    int32_t pos = cd.last.lba != -1 ? cd.last.lba + k_lead_in : cd.read_min * 4500 + cd.read_sec * 75 + cd.read_sect;
    pos = std::max(pos, 0);
    uint8_t r[8];
    msf_bcd(pos, r);
    const SectorHeader& h = cd.last.header;
    // A stored mode of 0 is reported as Mode 2.
    r[3] = h.mode ? h.mode : 0x02;
    r[4] = h.file;
    r[5] = h.channel;
    r[6] = h.submode;
    r[7] = h.coding;
    answer_bytes(r, 8, INT3, false);
}

// Answers track, index, position within the track and absolute position. The sources are tried
// from the most current to the least: playing audio, the active read, the last sector read, the
// seek target. Outside playback the track stays 1 with start 0, so the relative position equals
// the LBA.
void cmd_getlocp() {
    int32_t pos, start = 0;
    int track = 1;
    if (cd.cdda.playing) {
        pos = cd.cdda.lba;
        track = cd.cdda.track;
        start = int32_t(iso_track_start_lba(disc, track));
    } else if (cd.reading) {
        pos = read_position_lba();
    } else if (cd.last.lba != -1) {
        pos = cd.last.lba;
    } else {
        pos = seek_target_lba();
    }
    uint8_t r[8];
    r[0] = to_bcd(track);
    r[1] = 0x01;
    // With a track start of 20000, position 20150 gives 150 frames, or 00:02:00. A position before
    // the start shows as 0 instead of counting down.
    msf_bcd(std::max(pos - start, 0), r + 2);
    msf_bcd(std::max(pos + k_lead_in, 0), r + 5);
    answer_bytes(r, 8, INT3, false);
}

void cmd_gettd() {
    if (!has_disc()) return answer({uint8_t(cd.stat_reg | STAT_ERROR), ERR_NO_DISC}, INT5, false);
    int32_t lba;
    const uint8_t p = cd.param_count >= 1 ? cd.param_fifo[0] : 0;
    // 0xAA is compared as a raw byte because it is not valid BCD. It, track 0 and a missing
    // parameter all ask for the end of the disc.
    if (cd.param_count == 0 || p == k_gettd_disc_end || from_bcd(p) == 0) lba = int32_t(iso_sector_count(disc));
    else lba = int32_t(iso_track_start_lba(disc, from_bcd(p)));  // an unknown track answers 0
    uint8_t msf[3];
    msf_bcd(std::max(lba + k_lead_in, 0), msf);
    // Only minute and second are returned; the frame is dropped.
    answer({cd.stat_reg, msf[0], msf[1]}, INT3, false);
}

void cmd_seek(uint8_t code) {
    if (!has_disc()) return answer({uint8_t(cd.stat_reg | STAT_ERROR | STAT_SEEK_ERROR)}, INT5, false);
    reset_xa();
    empty_cd_ring();
    stop_cdda();
    cd.stat_reg = uint8_t((cd.stat_reg & 0x7F) | STAT_SEEKING);
    answer({cd.stat_reg}, INT3, false);
    // The delay depends on the far flag of the last Setloc, which second_response clears when the
    // seek completes.
    schedule_second(code, seek_delay());
}

// Runs one command with the parameters in the FIFO: the command table.
void exec_command(uint8_t code) {
    // Taken before the handlers run, because param_count is reset at the end while the history and
    // the log still need the count.
    const int nparams = std::clamp(cd.param_count, 0, k_fifo_size);
    trace('C', 0, code, 0);
    event_ring_record_aux(EVT_ENQ, k_event_detail_command, code);
    if (cd.pending.active) {
        // A new command cancels a scheduled second response.
        cd.pending.active = 0;
        trace('X', 0, cd.pending.cmd, 0);
    }
    cd.response_read = 0;
    cd.response_count = 0;
    switch (code) {
    case CMD_GETSTAT: cmd_getstat(); break;
    case CMD_SETLOC: cmd_setloc(); break;
    case CMD_PLAY: cmd_play(); break;
    case CMD_READN:
    case CMD_READS: cmd_read(code); break;
    case CMD_MOTORON:
        if (cd.stat_reg & STAT_MOTOR) {
            answer({uint8_t(cd.stat_reg | STAT_ERROR), ERR_MOTOR_ON}, INT5, false);
        } else {
            answer({cd.stat_reg}, INT3, false);
            schedule_second(code, motor_delay());
        }
        break;
    case CMD_STOP:
        halt_drive();
        // Drops bits 5 to 7 (reading, seeking, playing) at once. The motor bit stays set until the
        // second answer.
        cd.stat_reg &= 0x1F;
        answer({cd.stat_reg}, INT3, false);
        schedule_second(code, motor_delay());
        break;
    case CMD_PAUSE: {
        const uint32_t delay = pause_delay();  // from where the head is before it stops
        halt_drive();
        // Clears reading and playing but leaves the seeking bit as it was.
        cd.stat_reg &= 0x5F;
        answer({cd.stat_reg}, INT3, false);
        schedule_second(code, delay);
        break;
    }
    case CMD_INIT:
        halt_drive();
        cd.stat_reg = has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
        answer({cd.stat_reg}, INT3, false);
        schedule_second(code, k_init_delay);
        break;
    case CMD_MUTE:
        cd.cd_muted = 1;
        answer({cd.stat_reg}, INT3, false);
        break;
    case CMD_DEMUTE:
        cd.cd_muted = 0;
        answer({cd.stat_reg}, INT3, false);
        break;
    case CMD_SETFILTER:
        if (nparams >= 2) {
            cd.filter_file = cd.param_fifo[0];
            cd.filter_channel = cd.param_fifo[1];
            // A new filter starts a new stream: the file, channel and coding lock and the ADPCM
            // history of the old one must not carry over.
            reset_xa();
        }
        answer({cd.stat_reg}, INT3, false);
        break;
    case CMD_SETMODE:
        if (nparams >= 1) {
            cd.mode_reg = cd.param_fifo[0];
            // Switching XA playback off also discards audio that is already buffered, so it does
            // not play on.
            if (!(cd.mode_reg & MODE_XA_ADPCM)) {
                reset_xa();
                empty_cd_ring();
            }
        }
        answer({cd.stat_reg}, INT3, false);
        break;
    case CMD_GETPARAM:
        answer({cd.stat_reg, cd.mode_reg, 0x00, cd.filter_file, cd.filter_channel}, INT3, false);
        break;
    case CMD_GETLOCL: cmd_getlocl(); break;
    case CMD_GETLOCP: cmd_getlocp(); break;
    case CMD_GETTN:
        answer({cd.stat_reg, 0x01, to_bcd(std::max(iso_track_count(disc), 1))}, INT3, false);
        break;
    case CMD_GETTD: cmd_gettd(); break;
    case CMD_SEEKL:
    case CMD_SEEKP: cmd_seek(code); break;
    case CMD_TEST:
        if (nparams >= 1 && cd.param_fifo[0] == k_test_version)
            answer_bytes(k_firmware_version, 4, INT3, false);
        else
            answer({cd.stat_reg}, INT3, false);
        break;
    case CMD_GETID:
        answer({cd.stat_reg}, INT3, false);
        schedule_second(code, k_getid_delay);
        break;
    case CMD_READTOC:
        answer({cd.stat_reg}, INT3, false);
        schedule_second(code, k_readtoc_delay);
        break;
    default: answer({uint8_t(cd.stat_reg | STAT_ERROR)}, INT5, false); break;
    }
    // Resets the count only; the bytes stay in the array for the two logging calls below.
    cd.param_count = 0;
    // The handlers answer without firing, so the raise is attempted once here, after the command
    // has finished changing state. A freshly armed interrupt is not due yet and is raised by a
    // later attempt.
    fire_irq();
    command_history('C', code, cd.param_fifo, nparams);
    log_command("ISSUE", code, cd.param_fifo, nparams);
}

// The second answers of the slow commands.
void second_response(uint8_t code) {
    switch (code) {
    case CMD_MOTORON:
        cd.stat_reg |= STAT_MOTOR;
        answer({cd.stat_reg}, INT2);
        break;
    case CMD_STOP:
        // Unlike the first answer's mask, 0x1D also clears the motor bit: the disc has now
        // stopped.
        cd.stat_reg &= 0x1D;
        answer({cd.stat_reg}, INT2);
        break;
    case CMD_PAUSE:
        cd.stat_reg &= 0xDF;
        answer({cd.stat_reg}, INT2);
        break;
    case CMD_INIT:
    case CMD_READTOC: answer({cd.stat_reg}, INT2); break;
    case CMD_SEEKL:
    case CMD_SEEKP:
        // The Setloc is used up, so another seek without a new Setloc takes the near delay.
        cd.setloc_seek_far = 0;
        cd.setloc_pending = 0;
        cd.stat_reg = uint8_t((cd.stat_reg & ~STAT_SEEKING) | STAT_READING);
        answer({cd.stat_reg}, INT2);
        break;
    case CMD_GETID:
        // The disc is checked when the answer is due, not when the command was issued, so a lid
        // opened in between yields the error answer.
        if (!has_disc()) {
            answer({uint8_t(cd.stat_reg | STAT_ID_ERROR), ERR_NO_DISC}, INT5);
        } else {
            const uint8_t* g = k_getid_region;
            answer({cd.stat_reg, 0x00, 0x20, 0x00, g[0], g[1], g[2], g[3]}, INT2);
        }
        break;
    default: break;  // no second answer
    }
}

void command_write(uint8_t code) {
    if (cd.irq_flag == 0) return exec_command(code);
    // An interrupt is outstanding: the command waits for the acknowledge; a later one replaces it.
    QueuedCommand& q = cd.queued_cmd;
    // The parameters are copied and the FIFO emptied so that the guest can start filling it for
    // its next command. The whole array is copied; `count` tells how many bytes are valid.
    q.cmd = code;
    q.count = std::clamp(cd.param_count, 0, k_fifo_size);
    std::memcpy(q.params, cd.param_fifo, sizeof q.params);
    q.queued = 1;
    cd.param_count = 0;
    trace('Q', 0, code, 0);
    command_history('Q', code, q.params, q.count);
    log_command("QUEUE", code, q.params, q.count);
}

void acknowledge(uint8_t value) {
    const uint8_t old = cd.irq_flag;
    // Writing a 1 clears that bit. Type 3 goes away with 0x07 or 0x1F, but writing 0x01 leaves 2
    // and the interrupt stays outstanding.
    cd.irq_flag &= uint8_t(~(value & 0x1F));
    // Acts only on the change from outstanding to clear; acknowledging when nothing was
    // outstanding does not touch the latch.
    if ((old & 0x1F) && !(cd.irq_flag & 0x1F)) {
        cd.intc_request_latched = 0;
        if (cd.lid_irq_pending) arm_lid_irq();
    }
    if (value & k_ack_clear_params) cd.param_count = 0;
    // A data-ready that was held back gets its time from the first acknowledge; later ones do not
    // push it further out.
    if (cd.pending_dataready && cd.pending_present_due == 0)
        cd.pending_present_due = now() + k_dataready_retry_delay;
    // The order sets the priority: lid error, due second answer, queued command. Each answer sets
    // irq_flag, which holds the following ones back until the next acknowledge. A second answer
    // that is not due yet does not hold back the queued command, and exec_command then cancels it.
    if (cd.pending.active && now() >= cd.pending.due_cycle) {
        if (cd.irq_flag != 0) return;
        process_pending();
    }
    if (cd.queued_cmd.queued && cd.irq_flag == 0) run_queued_command();
}

// Bits 0-1 are the bank, 3 parameter FIFO empty, 4 parameter FIFO not full, 5 response waiting, 6
// sector data readable, 7 command queued. An idle controller in bank 0 reads 0x18.
uint8_t status_byte() {
    RingSlot& s = current_slot();
    uint8_t v = cd.index_reg & 3;
    if (cd.param_count == 0) v |= 0x08;
    if (cd.param_count < k_fifo_size) v |= 0x10;
    if (cd.response_read < cd.response_count) v |= 0x20;
    if ((cd.request_reg & REQUEST_DATA) && s.unread()) v |= 0x40;
    else if (!s.unread() && cd.ring_read != cd.ring_write) ++counters.ring_starved;
    if (cd.queued_cmd.queued) v |= 0x80;
    return v;
}

uint8_t data_byte() {
    RingSlot& s = current_slot();
    // Each read consumes a byte of the current slot. Without the data request or unread bytes the
    // result is 0 and the position does not move.
    if ((cd.request_reg & REQUEST_DATA) && s.unread()) return s.data[s.read_pos++];
    if (!s.unread() && cd.ring_read != cd.ring_write) ++counters.ring_starved;
    return 0;
}

uint8_t register_read(uint32_t addr) {
    switch (addr) {
    case k_reg_status: return status_byte();
    case k_reg_1:
        return cd.response_read < cd.response_count ? cd.response_fifo[cd.response_read++] : 0;
    case k_reg_2: return data_byte();
    // Odd banks read the interrupt type with the three upper bits set, so INT3 reads as 0xE3; even
    // banks read the enable mask.
    case k_reg_3: return (cd.index_reg & 1) ? uint8_t(cd.irq_flag | 0xE0) : cd.irq_enable;
    default: return 0;
    }
}

void register_write(uint32_t addr, uint8_t v) {
    const int bank = cd.index_reg & 3;
    switch (addr) {
    case k_reg_status: cd.index_reg = v & 3; break;
    case k_reg_1:
        if (bank == 0) command_write(v);
        else if (bank == 3) cd.cd_pending_vol[3] = v;  // right to right
        break;
    case k_reg_2:
        if (bank == 0) {
            // Bytes beyond the FIFO size are dropped and do not overwrite earlier ones.
            if (cd.param_count < k_fifo_size) cd.param_fifo[cd.param_count++] = v;
        } else if (bank == 1) {
            // Enabling a type does not raise anything here; an interrupt that was held back is
            // presented at a later service.
            cd.irq_enable = v & 0x1F;
        } else if (bank == 2) {
            cd.cd_pending_vol[0] = v;  // left to left
        } else {
            cd.cd_pending_vol[2] = v;  // right to left
        }
        break;
    case k_reg_3:
        if (bank == 0) {
            cd.request_reg = v;
            // Dropping the request rewinds the sector, so the guest can read it again.
            if (!(v & REQUEST_DATA)) current_slot().read_pos = 0;
        } else if (bank == 1) {
            acknowledge(v);
        } else if (bank == 2) {
            cd.cd_pending_vol[1] = v;  // left to right
        } else if (v & k_apply_volume) {
            // The four volumes are collected one register at a time and take effect together, so
            // the mix is not heard half changed.
            std::memcpy(cd.cd_decode_vol, cd.cd_pending_vol, 4);
        }
        break;
    default: break;
    }
}

}  // namespace

// ---- shared operations ----

bool has_disc() { return disc != nullptr && !cd.lid.open; }

// Replaces the response instead of appending to it: unread bytes of the previous answer are gone.
// The FIFO is filled before the interrupt is armed for it.
void answer_bytes(const uint8_t* bytes, int n, uint8_t type, bool fire) {
    n = std::clamp(n, 0, k_fifo_size);  // a byte pushed onto a full response FIFO is dropped
    std::memcpy(cd.response_fifo, bytes, size_t(n));
    cd.response_count = n;
    cd.response_read = 0;
    arm_irq(type, fire);
}

void answer(std::initializer_list<uint8_t> bytes, uint8_t type, bool fire) {
    answer_bytes(bytes.begin(), int(bytes.size()), type, fire);
}

void fire_irq() { raise_if_due(true); }
void present_irq() { raise_if_due(false); }

void process_pending() {
    if (!cd.pending.active || now() < cd.pending.due_cycle || cd.irq_flag != 0) return;
    psx_devices_note_change();
    // Clears the slot before answering; its cmd field stays readable for the two uses below.
    cd.pending.active = 0;
    cd.pending.due_cycle = 0;
    cd.response_read = 0;
    cd.response_count = 0;
    second_response(cd.pending.cmd);
    log_command("DONE", cd.pending.cmd, cd.param_fifo, 0);
}

void run_queued_command() {
    psx_devices_note_change();
    QueuedCommand& q = cd.queued_cmd;
    // `q` refers to the slot itself, so the code must be taken out before the slot is cleared.
    // Clearing it before execution also drops the queued bit from the status byte.
    const uint8_t code = q.cmd;
    cd.param_count = std::clamp(q.count, 0, k_fifo_size);
    std::memcpy(cd.param_fifo, q.params, sizeof cd.param_fifo);
    q = QueuedCommand{};
    exec_command(code);
}

void process_lid_state() {
    if (cd.lid_irq_pending) {
        // The lid cannot close before its error answer has been armed; otherwise the guest could
        // miss the opening.
        if (cd.irq_flag != 0) return;
        arm_lid_irq();
    }
    if (cd.lid.open && now() >= cd.lid.close_due) {
        psx_devices_note_change();
        cd.lid.open = 0;
        cd.lid.close_due = 0;
        // Keeps bits 1 to 4 and drops error, reading, seeking and playing. The lid bit is set even
        // with a disc, so that the next GetStat can report the opening and then clear it.
        cd.stat_reg = uint8_t((cd.stat_reg & 0x1E) | (disc ? (STAT_SHELL_OPEN | STAT_MOTOR) : STAT_SHELL_OPEN));
        trace('w', 0, disc ? 1 : 0, 0);
    }
}

// Also discards a data-ready still waiting for an acknowledge, so no INT1 of the ended stream
// follows. The read position and the last sector are kept for GetLocL and GetLocP.
void stop_reading() {
    cd.reading = 0;
    cd.read_cmd = 0;
    cd.read_delay = 0;
    cd.next_due = 0;
    clear_deferred_dataready();
}

// Leaves cdda.lba alone; GetLocP uses it only while `playing` is set.
void stop_cdda() {
    cd.cdda.playing = 0;
    cd.cdda.track = 0;
    cd.cdda.delay = 0;
    cd.cdda.data_end_pending = 0;
}

// 0xFF marks file, channel and coding as not yet chosen; the zeroed history restarts the ADPCM
// prediction from silence.
void reset_xa() {
    cd.xa.file = cd.xa.channel = cd.xa.coding = 0xFF;
    cd.xa.hist_l[0] = cd.xa.hist_l[1] = 0;
    cd.xa.hist_r[0] = cd.xa.hist_r[1] = 0;
    cd.xa.active = 0;
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

void cdrom_init(const char* path) {
    psx_devices_note_change();
    Controller& c = cd;
    c.param_count = 0;
    c.response_count = 0;
    c.response_read = 0;
    std::memset(c.param_fifo, 0, sizeof c.param_fifo);
    std::memset(c.response_fifo, 0, sizeof c.response_fifo);
    reset_read_state();
    g_disc_speed_divisor = 1;
    c.lid = Lid{};
    c.lid_irq_pending = 0;
    c.index_reg = 0;
    c.request_reg = 0;
    c.irq_enable = 0x1F;
    c.irq_flag = 0;
    c.intc_request_latched = 0;
    c.irq_generation = 0;
    c.intc_latched_generation = 0;
    c.irq_present_due = 0;
    c.stat_reg &= 0x7F;
    stop_cdda();
    c.cdda.lba = 0;
    c.cdda.sectors_played = 0;
    c.mode_reg = 0;
    c.filter_file = c.filter_channel = 0;
    c.cd_muted = 0;
    reset_xa();
    spu_cd_audio_reset();
    c.queued_cmd = QueuedCommand{};
    c.pending = SecondResponse{};
    c.seek_min = c.seek_sec = c.seek_sect = 0;
    c.setloc_lba = -1;
    c.setloc_seek_far = 0;
    warm_routes_reset();
    clear_sector_history_ring();
    // A null path resets the controller but keeps the disc that is open.
    if (path) {
        if (disc) iso_close(disc);
        disc = iso_open(path);
    }
    // Has to follow both the lid reset and the opening, because has_disc depends on the two.
    c.stat_reg = has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    trace('N', 0, disc ? 1 : 0, 0);
}

int cdrom_has_disc(void) { return has_disc() ? 1 : 0; }

uint32_t cdrom_read(uint32_t addr) {
    if (!k_window.contains(addr)) return 0;
    const uint8_t v = register_read(addr);
    // Reading can consume a response or data byte, so the value is fetched once and that copy is
    // traced.
    trace('R', addr, v, 1);
    return v;
}

void cdrom_write(uint32_t addr, uint32_t value) {
    if (!k_window.contains(addr)) return;
    const uint8_t v = uint8_t(value);
    // Traced before it takes effect, so the write appears ahead of the entries its command
    // produces.
    trace('W', addr, v, 1);
    register_write(addr, v);
    // A write may have armed an interrupt or scheduled an answer: bring the next service in.
    psx_devices_reschedule();
}

// Acts out opening and closing the lid with the same image. The handle stays open, but has_disc
// answers false until process_lid_state closes the lid.
void debug_force_cd_reinsert(void) {
    stop_reading();
    stop_cdda();
    reset_xa();
    spu_cd_audio_reset();
    cd.stat_reg = k_lid_stat;
    clear_deferred_dataready();
    cd.lid.open = 1;
    cd.lid.shell_latch = 1;
    cd.lid.close_due = now() + k_lid_open_cycles;
    cd.lid_irq_pending = 1;
    trace('O', 0, k_lid_open_cycles, 0);
    // With an interrupt still outstanding the lid error stays pending, and acknowledge or
    // process_lid_state arms it later.
    if (cd.irq_flag == 0) arm_lid_irq();
    psx_devices_reschedule();
}

}  // extern "C"
