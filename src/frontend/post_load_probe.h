// The post-load probe (PSX_POST_LOAD_PROBE beginning with "1"): after each savestate load, traces
// the next 300 vblanks on standard error, one line each, with where the guest is (PC, return
// address, interrupt-check and function addresses), what it did since the load (GP0 words, stores,
// interpreted code, interrupt checks, overlay call skips, idle skips, vsync-query horizons), the
// display, the CD-ROM and the presentation. Vblanks without a GP0 word are stalls: the addresses
// seen during a stall are summarised when drawing resumes and at the end. It exists to find out
// why a game freezes or goes black right after a load. Main thread only.
#pragma once

// A savestate load: arms the probe when switched on (prints the armed line), else makes sure it is
// off.
void post_load_probe_arm();
// End of a tick: probes this vblank while armed. turbo: load acceleration engaged this tick;
// presented: the tick presented a frame or a blank.
void post_load_probe_on_vblank(int turbo, int presented);
// 1 while vblanks remain to be probed.
int post_load_probe_active();
// Forgets the switch's answer and disarms (tests).
void post_load_probe_reset();
