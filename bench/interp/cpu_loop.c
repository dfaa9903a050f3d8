/* A CPU-bound guest program: integer arithmetic, branches, loads and stores in a tight loop, the
   mix of a game's inner loops without devices. The checksum goes to mailbox word 2. */
#include "vxtest.h"

/* Data on pages of its own, as a game keeps its code and data apart. */
static u32 s_buf[1024] __attribute__((aligned(4096)));

int main(void) {
    u32 hash = 0x811C9DC5u;
    int round, i;
    for (i = 0; i < 1024; ++i) s_buf[i] = (u32)i * 2654435761u;
    for (round = 0; round < 40; ++round) {
        for (i = 0; i < 1024; ++i) {
            u32 v = s_buf[i];
            hash ^= v;
            hash *= 16777619u;
            if (hash & 0x80000000u) hash = (hash << 1) | 1;
            else hash >>= 3;
            s_buf[(i + 7) & 1023] = v + hash;
        }
    }
    VX_MAILBOX[2] = hash;
    return 0;
}
