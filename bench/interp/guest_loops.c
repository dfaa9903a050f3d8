/* The benchmark's guest program: runs the loop whose number the host left in mailbox word 3 over
   freshly filled data and puts its checksum in mailbox word 2. */
#include "vxtest.h"

#define GTE_PUT(r, v) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define GTE_CTC(r, v) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define GTE_CMD(c) __asm__ volatile("c2 " #c)
#define GTE_GET(r)                                             \
    ({                                                         \
        lp_u32 x_;                                             \
        __asm__ volatile("mfc2 %0, $" #r : "=r"(x_));          \
        x_;                                                    \
    })
#include "loops.h"

/* Data on pages of its own, as a game keeps its code and data apart. */
static struct loop_data s_data __attribute__((aligned(4096)));

int main(void) {
    lp_u32 r = 0;
    loop_fill(&s_data);
    switch (VX_MAILBOX[3]) {
        case LOOP_ALU: r = loop_alu(&s_data); break;
        case LOOP_LOAD: r = loop_load(&s_data); break;
        case LOOP_STORE: r = loop_store(&s_data); break;
        case LOOP_BRANCH: r = loop_branch(LOOP_BRANCH_START + VX_MAILBOX[4]); break;
        case LOOP_GTE: r = loop_gte(&s_data); break;
    }
    VX_MAILBOX[2] = r;
    return 0;
}
