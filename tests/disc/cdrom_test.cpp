// The CD-ROM controller driven through its registers as a guest drives it: the command and
// response protocol with its interrupt timing, the FIFOs, the acknowledge rules, the TOC and
// position commands with and without a disc, and the lid.
#include "cdrom_harness.h"

#include <cstring>

namespace {

using namespace cdtest;

// Each test sets up a drive, writes commands to the register ports and checks the flag, status
// bits, response bytes and the cycle at which the interrupt arrives. command() only writes the
// command, while exec() also returns its first interrupt, so a command that answers twice is
// followed by await(). Tests of timing take now() right after command(), and expected times count
// from there. i_stat is the interrupt latch, which a test clears itself when it acknowledges by
// hand.
class Cdrom : public CdromTest {};

TEST_F(Cdrom, GetstatAnswersAfterTheFixedPresentationDelay) {
    mount(disc("vxtest/vxtest.cue"));
    command(GETSTAT);
    const uint64_t armed = now();
    EXPECT_EQ(flag(), 3) << "the flag is visible at once";
    // Stops one cycle short of the delay, so the run(1) after it pins the exact edge: 4,999 cycles
    // give no interrupt, 5,000 do.
    run_to(armed + 4999);
    EXPECT_FALSE(irq()) << "IRQ 2 no earlier than 5,000 cycles after arming";
    run(1);
    EXPECT_TRUE(irq());
    EXPECT_EQ(status() & 0x20, 0x20) << "response bytes pending";
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    EXPECT_EQ(rd(REG1), 0) << "reading past the response gives 0";
}

TEST_F(Cdrom, StatusRegisterFifoBits) {
    EXPECT_EQ(status(), 0x18) << "bank 0, parameter FIFO empty and not full";
    bank(3);
    EXPECT_EQ(status() & 3, 3);
    bank(0);
    // Twenty writes overrun the 16-entry FIFO by four. Bit 3 (0x08) means empty and bit 4 (0x10)
    // means there is still room, so a full FIFO shows both clear.
    for (int i = 0; i < 20; ++i) wr(REG2, uint8_t(i));
    EXPECT_EQ(status() & 0x18, 0x00) << "16 parameters: neither empty nor free";
    // Setloc takes the first three; the 17th and later bytes were dropped.
    wr(REG1, SETLOC);
    EXPECT_EQ(status() & 0x08, 0x08) << "a command empties the parameter FIFO";
}

TEST_F(Cdrom, EmptyDrive) {
    EXPECT_EQ(cdrom_has_disc(), 0);
    struct Case {
        uint8_t cmd;
        std::vector<uint8_t> params;
        int type;
        std::vector<uint8_t> resp;
    };
    // With no disc the stat byte is 0x10. An error adds bit 0, giving 0x11, and a seek also adds
    // bit 2: 0x10 | 0x04 | 0x01 = 0x15. GetTN still succeeds and reports tracks 1 to 1.
    const Case cases[] = {
        {GETSTAT, {}, 3, {0x10}},
        {GETTN, {}, 3, {0x10, 0x01, 0x01}},
        {GETTD, {0x01}, 5, {0x11, 0x80}},
        {READN, {}, 5, {0x11}},
        {PLAY, {}, 5, {0x11}},
        {SEEKL, {}, 5, {0x15}},
    };
    for (const Case& c : cases) {
        const Irq r = exec(c.cmd, c.params);
        EXPECT_EQ(r.type, c.type) << "command 0x" << std::hex << int(c.cmd);
        EXPECT_EQ(r.response, c.resp) << "command 0x" << std::hex << int(c.cmd);
    }
    // GetID answers twice even here: INT3 first, then INT5 in place of the INT2 that a disc gives.
    EXPECT_EQ(exec(GETID).type, 3);
    const Irq id = await();
    EXPECT_EQ(id.type, 5);
    EXPECT_EQ(id.response, std::vector<uint8_t>({0x18, 0x80}));
}

TEST_F(Cdrom, TocAndPositionCommandsWithADisc) {
    mount(disc("vxtest/vxtest.cue"));
    const std::vector<uint8_t> bin = vxtest::read_file(disc("vxtest/vxtest.bin"));
    const int data_sectors = int(bin.size() / kRaw);
    EXPECT_EQ(exec(GETTN).response, std::vector<uint8_t>({0x02, 0x01, 0x02}));
    // Track 1 starts at 00:02; the disc end and track 2 follow the data track and a 2 s pregap.
    EXPECT_EQ(exec(GETTD, {0x01}).response, std::vector<uint8_t>({0x02, 0x00, 0x02}));
    // One 150 is the two seconds before LBA 0, the other the pregap. With 600 data sectors, track
    // 2 would start at frame 900; 900 / 75 = 12 seconds, so the answer would be 00:12 in BCD.
    // GetTD drops the odd frames.
    const int t2 = data_sectors + 150 + 150;
    EXPECT_EQ(exec(GETTD, {0x02}).response, std::vector<uint8_t>({0x02, bcd(t2 / 4500), bcd((t2 / 75) % 60)}));
    const Irq end = exec(GETTD, {0xAA});
    EXPECT_EQ(exec(GETTD, {0x00}).response, end.response) << "0x00 and 0xAA both name the disc end";
    EXPECT_EQ(exec(GETTD, {0x09}).response, std::vector<uint8_t>({0x02, 0x00, 0x02})) << "an unknown track: 00:02";

    EXPECT_EQ(exec(GETID).type, 3);
    const Irq id = await();
    EXPECT_EQ(id.type, 2);
    EXPECT_EQ(id.response, std::vector<uint8_t>({0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));

    EXPECT_EQ(exec(TEST, {0x20}).response, std::vector<uint8_t>({0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(exec(0x1F).response, std::vector<uint8_t>({0x03})) << "undefined command: stat | 1";
    EXPECT_EQ(exec(0x00).type, 5);

    exec(SETMODE, {0x80});
    exec(SETFILTER, {0x01, 0x02});
    EXPECT_EQ(exec(GETPARAM).response, std::vector<uint8_t>({0x02, 0x80, 0x00, 0x01, 0x02}));

    // Before any sector was read, GetlocL and GetlocP report the seek target.
    exec(SETLOC, msf_of(16));
    const Irq locp = exec(GETLOCP);
    // Track 1, index 1, then the position in the track and the position on the disc, in BCD. LBA
    // 16 is 00:00:16 in the track and, 150 frames later, 00:02:16 on the disc.
    EXPECT_EQ(locp.response, std::vector<uint8_t>({0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}));
}

TEST_F(Cdrom, CommandWrittenWhileAnInterruptIsOutstandingIsQueued) {
    mount(disc("vxtest/vxtest.cue"));
    command(GETSTAT);
    command(GETTN);
    EXPECT_EQ(status() & 0x80, 0x80) << "bit 7 while a command is queued";
    // Twice the presentation delay passes, yet flag and response are still Getstat's: time alone
    // does not start the queued command.
    run(10000);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), std::vector<uint8_t>({0x02}));
    i_stat = 0;
    ack(0x07);
    EXPECT_EQ(status() & 0x80, 0) << "the acknowledge runs the queued command";
    const Irq tn = await();
    EXPECT_EQ(tn.response, std::vector<uint8_t>({0x02, 0x01, 0x02}));
}

TEST_F(Cdrom, AcknowledgeRules) {
    mount(disc("vxtest/vxtest.cue"));
    command(GETSTAT);
    run(5000);
    ASSERT_TRUE(irq());
    i_stat = 0;
    bank(0);
    wr(REG2, 0x11);
    wr(REG2, 0x22);
    command(PAUSE);  // queued behind the unacknowledged INT3
    ack(0x01);       // leaves bits 1..2 of type 3 set
    // Writing a 1 clears that flag bit: 3 & ~1 = 2. What is left is not zero, so the interrupt
    // still counts as outstanding.
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(status() & 0x80, 0x80) << "a partial acknowledge does not release the queued command";
    run(20000);
    EXPECT_FALSE(irq()) << "nor the latch";
    bank(0);
    wr(REG2, 0x33);
    // 2 & ~6 = 0 clears the rest of the flag and releases Pause, whose own INT3 shows at once. Bit
    // 6 drops the 0x33 that was written after Pause had been queued.
    ack(0x06 | 0x40);  // clears the flag and empties the parameter FIFO
    EXPECT_EQ(status() & 0x08, 0x08) << "parameter FIFO empty";
    EXPECT_EQ(flag(), 3) << "the queued Pause answered";
}

TEST_F(Cdrom, MaskedInterruptStaysOutstandingUntilEnabled) {
    mount(disc("vxtest/vxtest.cue"));
    enable(0);
    command(GETSTAT);
    run(100000);
    EXPECT_FALSE(irq());
    EXPECT_EQ(flag(), 3) << "the flag is visible in the register";
    bank(1);
    // The upper three bits read as ones: 0xE0 | 3 = 0xE3.
    EXPECT_EQ(rd(REG3), 0xE3);
    // The 5,000-cycle delay ran out long ago behind the closed mask, so one cycle is enough once
    // it opens.
    enable(0x1F);
    run(1);
    EXPECT_TRUE(irq()) << "raised at the next service once enabled";
}

TEST_F(Cdrom, NewCommandCancelsTheSecondResponse) {
    mount(disc("vxtest/vxtest.cue"));
    exec(SETLOC, msf_of(16));
    exec(READN);
    command(PAUSE);  // about 2.5 million cycles from a reading head at single speed
    command(GETSTAT);
    EXPECT_EQ(await().type, 3);
    EXPECT_EQ(await().type, 3) << "Getstat runs at the acknowledge";
    // This waits about eight times as long as Pause would need; type 0 means that no interrupt
    // came.
    const Irq none = await(20000000);
    EXPECT_EQ(none.type, 0) << "Pause's INT2 never comes";
}

TEST_F(Cdrom, MotorOnStopInit) {
    mount(disc("vxtest/vxtest.cue"));
    const Irq on = exec(MOTORON);
    EXPECT_EQ(on.type, 5);
    EXPECT_EQ(on.response, std::vector<uint8_t>({0x03, 0x20})) << "motor already on";
    command(STOP);
    const uint64_t t = now();
    await();
    Irq stopped = await();
    EXPECT_EQ(stopped.type, 2);
    // The second answer is armed when the motor delay ends and then takes the usual presentation
    // delay, t + 35,000 in all.
    EXPECT_EQ(stopped.cycle, t + 30000 + 5000) << "motor delay 30,000 at drive speed";
    EXPECT_EQ(stopped.response, std::vector<uint8_t>({0x00}));
    // From standstill the first answer still shows the motor bit clear (0x00), and the second
    // shows it set (0x02).
    command(MOTORON);
    EXPECT_EQ(await().response, std::vector<uint8_t>({0x00}));
    EXPECT_EQ(await().response, std::vector<uint8_t>({0x02}));
    command(INIT);
    const uint64_t i = now();
    await();
    const Irq init = await();
    EXPECT_EQ(init.type, 2);
    EXPECT_EQ(init.cycle, i + 131072 + 5000);
}

TEST_F(Cdrom, SeekTimingNearAndFar) {
    mount(disc("vxtest/vxtest.cue"));
    struct Case {
        int lba;
        uint32_t delay;
    };
    // The first target is measured from 00:00:00 (LBA -150): far. Then 10 sectors on: near, whose
    // second answer waits for the first one's acknowledge at 5,000 cycles.
    uint8_t stat = 0x02;
    for (const Case c : {Case{20, 1806336}, Case{30, 2048}, Case{100, 1806336}}) {
        exec(SETLOC, msf_of(c.lba));
        command(SEEKL);
        const uint64_t t = now();
        const Irq first = await();
        // The first seek answers 0x02 | 0x40 = 0x42. Later ones answer 0x22 | 0x40 = 0x62, because
        // bit 0x20 stays set after a completed seek; stat carries that into the next round.
        EXPECT_EQ(first.response, std::vector<uint8_t>({uint8_t(stat | 0x40)})) << "seeking";
        const Irq done = await();
        EXPECT_EQ(done.type, 2);
        // For LBA 20 this is t + 1,806,336 + 5,000. For LBA 30 the 2,048 cycles are over before
        // the first answer is presented, so max() takes 5,000 and INT2 comes at t + 10,000.
        EXPECT_EQ(done.cycle, t + std::max<uint32_t>(c.delay, 5000) + 5000) << "LBA " << c.lba;
        EXPECT_EQ(done.response, std::vector<uint8_t>({0x22})) << "a completed seek leaves the reading bit";
        stat = 0x22;
    }
}

TEST_F(Cdrom, LidOpenAndClose) {
    mount(disc("vxtest/vxtest.cue"));
    debug_force_cd_reinsert();
    const Irq lid = await();
    EXPECT_EQ(lid.type, 5);
    EXPECT_EQ(lid.response, std::vector<uint8_t>({0x11, 0x08}));
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(exec(READN).type, 5) << "no disc while the lid is open";
    // The lid closes this many cycles after it opened. await() and exec() have already used some
    // of them, so the run ends past that point.
    run(67737600);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(exec(GETSTAT).response, std::vector<uint8_t>({0x12})) << "shell-open shown once after closing";
    EXPECT_EQ(exec(GETSTAT).response, std::vector<uint8_t>({0x02}));
}

TEST_F(Cdrom, LidInterruptWaitsForTheAcknowledge) {
    mount(disc("vxtest/vxtest.cue"));
    command(GETSTAT);
    // The lid opens while Getstat's INT3 is outstanding. The flag has to stay 3, or the guest
    // would lose that answer.
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 3);
    run(5000);
    i_stat = 0;
    response();
    ack();
    EXPECT_EQ(flag(), 5) << "the lid interrupt is armed at the acknowledge";
    EXPECT_EQ(response(), std::vector<uint8_t>({0x11, 0x08}));
}

TEST_F(Cdrom, NoServiceWantedWithoutTheCdromInterruptInTheMask) {
    mount(disc("vxtest/vxtest.cue"));
    exec(SETLOC, msf_of(16));
    command(READN);
    // The argument is the interrupt mask, and 0xFFFFFFFF as a result means that there is no
    // interrupt to wait for.
    EXPECT_NE(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
}

TEST_F(Cdrom, DiagnosticRings) {
    mount(disc("vxtest/vxtest.cue"));
    const CdromTraceRecord* ring = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 1u) << "init leaves one record";
    EXPECT_EQ(ring[0].kind, 'N');
    EXPECT_EQ(ring[0].value, 1u);
    exec(GETSTAT);
    const CdromCommandRecord* cmds = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 1u);
    EXPECT_EQ(cmds[0].kind, 'C');
    EXPECT_EQ(cmds[0].command, GETSTAT);
    // 65,536 accesses later the sequence keeps counting and slot 0 holds record 65,536.
    const uint64_t before = cdrom_debug_get_trace(nullptr);
    // Sequence numbers start at 0 and the ring has 65,536 slots. If before is 10, the loop makes
    // 65,527 reads, 65,537 records in all; the last one, number 65,536, wraps to slot 0.
    for (uint64_t i = before; i <= 65536; ++i) status();
    EXPECT_GE(cdrom_debug_get_trace(&ring), 65537u);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[0].kind, 'R');
    CdromDebugState st;
    ASSERT_EQ(cdrom_debug_snapshot(&st), &st);
    EXPECT_EQ(st.disc_present, 1);
    EXPECT_EQ(st.irq_enable, 0x1F);
    EXPECT_EQ(cdrom_debug_snapshot(nullptr), nullptr);
}

}  // namespace
