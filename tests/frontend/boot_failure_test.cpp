// The shipped BIOS's boot failure as the host reads it from the two guest RAM words: only both
// words agreeing count as a failure, so a program that writes one of them never ends a run.
#include <gtest/gtest.h>

#include "frontend/boot_failure.h"

namespace {

TEST(BootFailure, BothWordsMustReportTheSameFailure) {
    struct Case {
        uint32_t boot_word, mailbox_word;
        const char* text;  // "" no failure
    } cases[] = {
        {0x103u, 0xB0070003u, "NO SYSTEM.CNF (code 03)"},
        {0x101u, 0xB0070001u, "NO DISC (code 01)"},
        {0x107u, 0xB0070007u, "DISC READ ERROR (code 07)"},
        {0x1FFu, 0xB00700FFu, "UNKNOWN FAILURE (code FF)"},
        // A boot that started a program (from ROM, from the disc), or has not finished yet.
        {1u, 0xB0070001u, ""},
        {2u, 0u, ""},
        {0u, 0u, ""},
        // One word alone, or the two naming different codes.
        {0x103u, 0u, ""},
        {0u, 0xB0070003u, ""},
        {0x103u, 0xB0070002u, ""},
        {0x100u, 0xB0070000u, ""},  // the flag without a code
        {0x203u, 0xB0070003u, ""},  // other bits than the failure flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.boot_word << " " << c.mailbox_word);
        EXPECT_EQ(boot_failure_text(c.boot_word, c.mailbox_word), c.text);
    }
}

}  // namespace
