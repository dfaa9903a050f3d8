// The intro ordering-table hints' untagged table, in a process of its own: the hints are never
// cleared and a tagged table takes precedence in the answer, so the untagged one can be seen only
// before any tagged table was noted (the widescreen tests note one).
#include <gtest/gtest.h>

#include "renderer_gl/widescreen.h"

namespace {

constexpr uint32_t kTagCode = 0x45444F43u, kTagGlow = 0x574F4C47u, kTagOther = 0x454D414Eu;

// A tagged note of a refused address leaves the untagged table alone; an accepted address with an
// unknown tag is noted as the untagged table only.
TEST(IntroOtHints, UntaggedTableBeforeAnyTaggedOne) {
    ASSERT_EQ(psx_zq_wood_batch_ot(), 0u) << "nothing noted yet in this process";
    psx_zq_note_wood_batch_ot(0x800F0200u);
    ASSERT_EQ(psx_zq_wood_batch_ot(), 0x800F0200u);
    struct Refused {
        uint32_t addr, tag;
    } refused[] = {
        {0x800F8000u, kTagCode},   // past the window
        {0x800EFFFCu, kTagGlow},   // before it
        {0x800F0102u, kTagOther},  // not word-aligned
    };
    for (const Refused& r : refused) {
        psx_zq_note_wood_batch_ot_tagged(r.addr, r.tag);
        EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0200u) << std::hex << r.addr;
    }
    psx_zq_note_wood_batch_ot_tagged(0x800F0300u, kTagOther);
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0300u);
    psx_zq_note_wood_batch_ot(0x800F0400u);
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0400u) << "no tagged table was noted";
}

}  // namespace
