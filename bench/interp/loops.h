/* The interpreter benchmark's guest loops, written once in C and compiled twice: for the guest by
   the mipsel cross compiler (guest_loops.c, run in the interpreter) and for the host (the bench
   itself, run natively), so that both do the same work and return the same checksum.

   Each loop stands for one kind of game inner loop: register arithmetic with a load and a store
   per pass (the first benchmark's loop, kept as it was), loads of words, halves and bytes, stores
   of the three widths, short blocks ending in data-dependent branches, and vertex transforms on
   the GTE. The GTE loop reaches the coprocessor through GTE_PUT, GTE_CTC, GTE_CMD and GTE_GET,
   which the includer defines: coprocessor instructions on the guest, the runtime's GTE entry
   points on the host (what translated code calls). C and C++. */
#ifndef BENCH_LOOPS_H
#define BENCH_LOOPS_H

typedef unsigned int lp_u32;
typedef int lp_s32;
typedef unsigned short lp_u16;
typedef short lp_s16;
typedef unsigned char lp_u8;
typedef signed char lp_s8;

#define LOOP_WORDS 1024u
#define LOOP_BRANCH_START 27u

enum { LOOP_ALU, LOOP_LOAD, LOOP_STORE, LOOP_BRANCH, LOOP_GTE, LOOP_COUNT };

/* The data every loop works on, one array per width (no access through another type). */
struct loop_data {
    lp_u32 words[LOOP_WORDS];
    lp_u16 halves[LOOP_WORDS];
    lp_u8 bytes[LOOP_WORDS];
};

static void loop_fill(struct loop_data* d) {
    lp_u32 i;
    for (i = 0; i < LOOP_WORDS; ++i) {
        const lp_u32 v = i * 2654435761u;
        d->words[i] = v;
        d->halves[i] = (lp_u16)(v >> 7);
        d->bytes[i] = (lp_u8)(v >> 13);
    }
}

/* Integer arithmetic, branches, a load and a store per pass: a hash over the buffer. */
static lp_u32 loop_alu(struct loop_data* d) {
    lp_u32 hash = 0x811C9DC5u;
    int round, i;
    for (round = 0; round < 40; ++round) {
        for (i = 0; i < 1024; ++i) {
            lp_u32 v = d->words[i];
            hash ^= v;
            hash *= 16777619u;
            if (hash & 0x80000000u) hash = (hash << 1) | 1;
            else hash >>= 3;
            d->words[(i + 7) & 1023] = v + hash;
        }
    }
    return hash;
}

/* Mostly loads: four words, two signed and unsigned halves and two bytes per pass, folded with a
   little arithmetic. */
static lp_u32 loop_load(const struct loop_data* d) {
    lp_u32 acc = 1, round, i;
    for (round = 0; round < 160; ++round) {
        for (i = 0; i < LOOP_WORDS; i += 4) {
            const lp_u32 a = d->words[i], b = d->words[i + 1], c = d->words[i + 2], e = d->words[i + 3];
            const lp_u32 h = (lp_u32)(lp_s32)(lp_s16)d->halves[i] + d->halves[i + 1];
            const lp_u32 y = (lp_u32)(lp_s32)(lp_s8)d->bytes[i + 2] + d->bytes[i + 3];
            acc += (a ^ b) + (c - e);
            acc ^= h + (y << 3) + round;
        }
        acc = (acc << 7) | (acc >> 25);
    }
    return acc;
}

/* Mostly stores: four words, two halves and two bytes per pass from a running value. */
static lp_u32 loop_store(struct loop_data* d) {
    lp_u32 x = 12345, round, i, sum = 0;
    for (round = 0; round < 160; ++round) {
        for (i = 0; i < LOOP_WORDS; i += 4) {
            x = x * 5 + round;
            d->words[i] = x;
            d->words[i + 1] = x ^ i;
            d->words[i + 2] = x + i;
            d->words[i + 3] = ~x;
            d->halves[i] = (lp_u16)x;
            d->halves[i + 1] = (lp_u16)(x >> 16);
            d->bytes[i] = (lp_u8)x;
            d->bytes[i + 1] = (lp_u8)(x >> 8);
        }
        sum += d->words[round] + d->halves[round] + d->bytes[round];
    }
    return sum + x;
}

/* Short blocks ending in data-dependent branches: a Collatz walk that restarts at 1 and a
   three-way choice on its bits. */
static lp_u32 loop_branch(lp_u32 start) {
    lp_u32 x = start, n = 0, i;
    for (i = 0; i < 120000; ++i) {
        if (x & 1) x = x * 3 + 1;
        else x >>= 1;
        if (x == 1) x = i + 27;
        if (x & 4) n += 3;
        else if (x & 8) n ^= x;
        else n -= 1;
    }
    return n ^ x;
}

/* Vertex transforms: three vertices per pass through RTPT, the winding through NCLIP, and for
   front faces the average depth through AVSZ3 and the screen coordinates read back. */
static lp_u32 loop_gte(const struct loop_data* d) {
    lp_u32 sum = 0, i;
    GTE_CTC(0, 0x00000FA0u); /* rotation: a scaled identity with a small twist */
    GTE_CTC(1, 0x00000000u);
    GTE_CTC(2, 0x0FA00000u);
    GTE_CTC(3, 0x00000100u);
    GTE_CTC(4, 0x00000FA0u);
    GTE_CTC(5, 0); /* translation */
    GTE_CTC(6, 0);
    GTE_CTC(7, 0x1000);
    GTE_CTC(24, 160u << 16); /* screen offset and projection distance */
    GTE_CTC(25, 120u << 16);
    GTE_CTC(26, 200);
    GTE_CTC(29, 0x155); /* ZSF3 */
    for (i = 0; i < 12000; ++i) {
        const lp_u32* v = d->words + 6 * (i & 127);
        GTE_PUT(0, v[0] & 0x03FF03FFu);
        GTE_PUT(1, v[1] & 0x03FFu);
        GTE_PUT(2, v[2] & 0x03FF03FFu);
        GTE_PUT(3, v[3] & 0x03FFu);
        GTE_PUT(4, v[4] & 0x03FF03FFu);
        GTE_PUT(5, v[5] & 0x03FFu);
        GTE_CMD(0x0280030); /* RTPT */
        GTE_CMD(0x1400006); /* NCLIP */
        {
            const lp_u32 m = GTE_GET(24);
            if ((lp_s32)m > 0) {
                GTE_CMD(0x158002D); /* AVSZ3 */
                sum += GTE_GET(7);
                sum ^= GTE_GET(12) + GTE_GET(13) + GTE_GET(14);
            } else {
                sum += m;
            }
        }
    }
    return sum;
}

#endif
