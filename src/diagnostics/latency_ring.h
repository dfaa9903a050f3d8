// Latency ring: per presented frame, host counter stamps from input sampling to the buffer swap,
// turned into statistics and a timeline for the debug server. 4,096 frames are kept.
#pragma once
#include <cstdint>

struct latency_sample {
    uint64_t input;       // when the frame's input was taken (0: never reached)
    uint64_t paced;       // after pacing
    uint64_t swap_begin;  // around the buffer swap
    uint64_t swap_end;
    uint64_t seq;         // frame number
};

enum latency_mark : int { LATENCY_MARK_PACED = 1, LATENCY_MARK_SWAP_BEGIN = 2, LATENCY_MARK_SWAP_END = 3 };

extern "C" {
// Opens the next frame's sample stamped with the host counter now; returns the counter value.
uint64_t latency_ring_frame_begin(void);
void latency_ring_mark(int mark);
void latency_ring_restamp_input(void);
// The same with a counter value the caller took (SDL performance-counter units).
void latency_ring_frame_begin_at(uint64_t counter);
void latency_ring_mark_at(int mark, uint64_t counter);
void latency_ring_restamp_input_at(uint64_t counter);

void latency_ring_set_backend(const char* name);  // first 15 characters; null ignored
void latency_ring_set_present_mode(int mode);
void latency_ring_reset(void);
uint64_t latency_ring_frames(void);

// Statistics over the last `window` frames (240 for <= 0); returns the length of the text.
int latency_ring_summary_json(char* buf, int size, int window);
// Timeline of the last `count` frames (120 for <= 0); returns the length of the text.
int latency_ring_dump_json(char* buf, int size, int count);
}
